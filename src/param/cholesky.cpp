// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the Cholesky form: the lower-triangular L with
// Sigma = L L', a q x q column-major matrix whose strict upper triangle is
// written as exact zeros.
#include <voru/parameters.h>
#include "routes.h"
#include <string.h>

// Copies the covariance into the output and factors it there; the input is
// left unchanged.
void convertCovarianceToCholesky(const double* covariance, int q, double* cholesky) {
    memcpy(cholesky, covariance, (size_t)q * q * sizeof(double));
    factorCovarianceInPlace(cholesky, q);
    for (int j = 1; j < q; ++j)
        for (int i = 0; i < j; ++i)
            cholesky[i + j * q] = 0.0;
}

// The Cholesky factor of a covariance in scratch.
static void choleskyOfScratch(double* covariance, int q, double* cholesky) {
    convertCovarianceToCholesky(covariance, q, cholesky);
}

void convertSDCorrelationToCholesky(const double* sdCorrelation, int q, double* cholesky) {
    convertThroughCovariance(convertSDCorrelationToCovariance, sdCorrelation, q, choleskyOfScratch,
                             cholesky);
}

void convertSpectralToCholesky(const double* spectral, int q, double* cholesky) {
    convertThroughCovariance(convertSpectralToCovariance, spectral, q, choleskyOfScratch, cholesky);
}

// L = T S: L(j, j) = s_j, L(i, j) = t(i, j) s_j.
void convertSTToCholesky(const double* st, int q, double* cholesky) {
    const double* t = st + q;
    for (int j = 0; j < q; ++j) {
        for (int i = 0; i < j; ++i)
            cholesky[i + j * q] = 0.0;
        cholesky[j + j * q] = st[j];
        for (int i = j + 1; i < q; ++i)
            cholesky[i + j * q] = *t++ * st[j];
    }
}

// D C D into scratch (q = 1: d_0^2 s'_0^2), then factored.
void convertPriorCorrelationToCholesky(const double* priorCorrelation, int q, double* cholesky) {
    convertThroughCovariance(convertPriorCorrelationToCovariance, priorCorrelation, q,
                             choleskyOfScratch, cholesky);
}
