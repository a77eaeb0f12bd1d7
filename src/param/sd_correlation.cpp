// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the SD-correlation form: the standard deviations
// sd_0 ... sd_{q-1}, then the correlations rho(i, j) in packed order.
#include <voru/parameters.h>
#include <voru/dense.h>
#include "routes.h"
#include <R.h>
#include <math.h>

// sd_j = sqrt(Sigma(j, j)), rho(i, j) = Sigma(i, j) / (sd_j sd_i); only the
// lower triangle and the diagonal are read. A negative variance gives NaN
// without an error.
void convertCovarianceToSDCorrelation(const double* covariance, int q, double* sdCorrelation) {
    double* sd = sdCorrelation;
    double* rho = sdCorrelation + q;
    for (int j = 0; j < q; ++j)
        sd[j] = sqrt(covariance[j + j * q]);
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            *rho++ = covariance[i + j * q] / (sd[j] * sd[i]);
}

// The standard deviations and correlations of a covariance in scratch.
static void sdCorrelationOfScratch(double* covariance, int q, double* sdCorrelation) {
    convertCovarianceToSDCorrelation(covariance, q, sdCorrelation);
}

void convertSpectralToSDCorrelation(const double* spectral, int q, double* sdCorrelation) {
    convertThroughCovariance(convertSpectralToCovariance, spectral, q, sdCorrelationOfScratch,
                             sdCorrelation);
}

void convertSTToSDCorrelation(const double* st, int q, double* sdCorrelation) {
    convertThroughCovariance(convertSTToCovariance, st, q, sdCorrelationOfScratch, sdCorrelation);
}

// L L' into scratch (only the lower triangle of L is read), then as above.
void convertCholeskyToSDCorrelation(const double* cholesky, int q, double* sdCorrelation) {
    convertThroughCovariance(convertCholeskyToCovariance, cholesky, q, sdCorrelationOfScratch,
                             sdCorrelation);
}

// With Sigma = D C D the scales cancel from the correlations:
// sd_j = sqrt(C(j, j)) d_j, rho(i, j) = C(i, j) / sqrt(C(i, i) C(j, j)),
// C = T' S' S' T'' from the embedded ST vector.
void convertPriorCorrelationToSDCorrelation(const double* priorCorrelation, int q,
                                            double* sdCorrelation) {
    void* vmax = vmaxget();
    double* c = (double*)R_alloc((size_t)q * q, sizeof(double));
    convertSTToCovariance(priorCorrelation + q, q, c);
    const double* d = priorCorrelation;
    double* rho = sdCorrelation + q;
    for (int j = 0; j < q; ++j)
        sdCorrelation[j] = sqrt(c[j + j * q]) * d[j];
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            *rho++ = c[i + j * q] / sqrt(c[i + i * q] * c[j + j * q]);
    vmaxset(vmax);
}
