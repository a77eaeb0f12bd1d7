// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the spectral form: the eigenvalues lambda_0 ...
// lambda_{q-1} of Sigma, then the Cayley parameters p(i, j) in packed order
// of the skew-symmetric P with eigenvector matrix E = (I - P)(I + P)^{-1}.
#include <voru/parameters.h>
#include <voru/dense.h>
#include <voru/errors.h>
#include "routes.h"
#include <R.h>

// Eigen-decomposition of the covariance (lower triangle read, the input
// destroyed): eigenvalues descending, eigenvectors as columns. The Cayley
// map reaches only rotations, so when det E = -1 the last two eigenpairs
// change places, leaving the two smallest eigenvalues in ascending order.
// Then P = (I - E)(I + E)^{-1}, whose strict lower triangle is stored; its
// upper triangle is the negative up to rounding. The signs the eigen-solver
// gives the vectors determine P; every choice maps back to the same Sigma.
// Scratch: the eigenvalues, E and P.
void convertCovarianceToSpectral(double* covariance, int q, double* spectral) {
    if (q == 1) {
        spectral[0] = covariance[0];
        return;
    }
    void* vmax = vmaxget();
    const size_t size = (size_t)q * q;
    double* lambda = (double*)R_alloc(q, sizeof(double));
    double* e = (double*)R_alloc(size, sizeof(double));
    double* p = (double*)R_alloc(size, sizeof(double));

    const int info = getSpectralDecompositionOfPositiveDefiniteMatrix(covariance, q, lambda, e);
    if (info > 0)
        voru_error("%d eigenvectors failed to converge, check IFAIL array.", info);
    if (info < 0)
        voru_error("error in call to LAPACK routine 'dsyevx': argument %d illegal", -info);

    int sign = 0;
    getLogDeterminant(e, q, &sign);
    if (sign < 0) {
        const int last = q - 1, previous = q - 2;
        const double value = lambda[previous];
        lambda[previous] = lambda[last];
        lambda[last] = value;
        for (int i = 0; i < q; ++i) {
            const double entry = e[i + previous * q];
            e[i + previous * q] = e[i + last * q];
            e[i + last * q] = entry;
        }
    }
    getInverseCayleyTransform(e, q, p);

    for (int j = 0; j < q; ++j)
        spectral[j] = lambda[j];
    double* parameter = spectral + q;
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            *parameter++ = p[i + j * q];
    vmaxset(vmax);
}

void convertSDCorrelationToSpectral(const double* sdCorrelation, int q, double* spectral) {
    convertThroughCovariance(convertSDCorrelationToCovariance, sdCorrelation, q,
                             convertCovarianceToSpectral, spectral);
}

void convertSTToSpectral(const double* st, int q, double* spectral) {
    convertThroughCovariance(convertSTToCovariance, st, q, convertCovarianceToSpectral, spectral);
}

void convertCholeskyToSpectral(const double* cholesky, int q, double* spectral) {
    convertThroughCovariance(convertCholeskyToCovariance, cholesky, q, convertCovarianceToSpectral,
                             spectral);
}

// D C D into scratch (q = 1: d_0^2 s'_0^2), then the spectral form.
void convertPriorCorrelationToSpectral(const double* priorCorrelation, int q, double* spectral) {
    convertThroughCovariance(convertPriorCorrelationToCovariance, priorCorrelation, q,
                             convertCovarianceToSpectral, spectral);
}
