// SPDX-License-Identifier: GPL-2.0-or-later
// The Cholesky factorisation through which every conversion out of a
// covariance into the ST, Cholesky and prior-correlation forms passes, and
// the route through a covariance in scratch.
#include "routes.h"
#include <voru/dense.h>
#include <voru/errors.h>
#include <R.h>

// Sigma = L L' in place (lower triangle), through dpotrf. Its info is
// turned into the message here: positive info is the order of the first
// leading minor that is not positive definite.
void factorCovarianceInPlace(double* covariance, int q) {
    const int info = getDenseCholeskyDecomposition(covariance, q, TRIANGLE_LOWER);
    if (info > 0)
        voru_error("error in call to LAPACK routine 'dpotrf': leading minor of order %d is not "
                   "positive definite.",
                   info);
    if (info < 0)
        voru_error("error in call to LAPACK routine 'dpotrf': argument %d illegal", -info);
}

void convertThroughCovariance(void (*toCovariance)(const double*, int, double*),
                              const double* input, int q,
                              void (*fromCovariance)(double*, int, double*), double* output) {
    void* vmax = vmaxget();
    double* covariance = (double*)R_alloc((size_t)q * q, sizeof(double));
    toCovariance(input, q, covariance);
    fromCovariance(covariance, q, output);
    vmaxset(vmax);
}
