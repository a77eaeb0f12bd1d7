// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the prior-correlation form: scales d_0 ... d_{q-1},
// then an ST vector (s', t'), with Sigma = D C D and C = T' S'^2 T''. The
// split between D and C is not unique; these conversions choose
// d_j = s'_j = sqrt(s_j).
#include <voru/parameters.h>
#include "routes.h"
#include <R.h>
#include <math.h>

// d_j = s'_j = sqrt(s_j) and T' = D^{-1} T D, t'(i, j) = t(i, j) d_j / d_i:
// then D T' S'^2 T'' D = T (D S')^2 T' = T S^2 T'.
void convertSTToPriorCorrelation(const double* st, int q, double* priorCorrelation) {
    double* d = priorCorrelation;
    double* sPrime = priorCorrelation + q;
    double* tPrime = priorCorrelation + 2 * q;
    const double* t = st + q;
    for (int j = 0; j < q; ++j) {
        const double root = sqrt(st[j]);
        d[j] = root;
        sPrime[j] = root;
    }
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            *tPrime++ = *t++ * d[j] / d[i];
}

// The ST vector of `input` by `toST` into a scratch of q(q+1)/2, then the
// prior-correlation form. `toST` may use its input as workspace.
static void convertThroughST(void (*toST)(const double*, int, double*), const double* input, int q,
                             double* priorCorrelation) {
    void* vmax = vmaxget();
    double* st = (double*)R_alloc((size_t)q * (q + 1) / 2, sizeof(double));
    toST(input, q, st);
    convertSTToPriorCorrelation(st, q, priorCorrelation);
    vmaxset(vmax);
}

void convertSpectralToPriorCorrelation(const double* spectral, int q, double* priorCorrelation) {
    convertThroughST(convertSpectralToST, spectral, q, priorCorrelation);
}

void convertSDCorrelationToPriorCorrelation(const double* sdCorrelation, int q,
                                            double* priorCorrelation) {
    convertThroughST(convertSDCorrelationToST, sdCorrelation, q, priorCorrelation);
}

void convertCholeskyToPriorCorrelation(const double* cholesky, int q, double* priorCorrelation) {
    convertThroughST(convertCholeskyToST, cholesky, q, priorCorrelation);
}

// The covariance is factored in place (its lower triangle is left holding
// L), the ST vector read off L, then converted.
void convertCovarianceToPriorCorrelation(double* covariance, int q, double* priorCorrelation) {
    void* vmax = vmaxget();
    double* st = (double*)R_alloc((size_t)q * (q + 1) / 2, sizeof(double));
    convertCovarianceToST(covariance, q, st);
    convertSTToPriorCorrelation(st, q, priorCorrelation);
    vmaxset(vmax);
}
