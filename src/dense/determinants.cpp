// SPDX-License-Identifier: GPL-2.0-or-later
// Log-determinants: general (through LU), triangular (from the diagonal)
// and positive definite (through Cholesky).
#include <voru/dense.h>
#include <voru/errors.h>
#include <R.h>
#include <R_ext/Lapack.h>
#include <math.h>

// log |det A| of the n x n matrix A through dgetrf on a copy; *sign gets
// the sign of det A. det A = (-1)^(number of row interchanges) prod U(i, i).
// An exactly zero pivot U(k, k) gives -Inf with sign +1, or NaN when A's
// own diagonal entry (k, k) is NaN. A is not modified.
double getLogDeterminant(const double* a, int n, int* sign) {
    *sign = 1;
    if (n < 1)
        return 0.0;

    void* vmax = vmaxget();
    const size_t size = (size_t)n * n;
    double* lu = (double*)R_alloc(size, sizeof(double));
    int* pivots = (int*)R_alloc(n, sizeof(int));
    for (size_t i = 0; i < size; ++i)
        lu[i] = a[i];

    int info = 0;
    F77_CALL(dgetrf)(&n, &n, lu, &n, pivots, &info);
    if (info < 0)
        voru_error("error taking LU decomposition, argument %d is illegal", -info);
    if (info > 0) {
        const double diagonal = a[(size_t)(info - 1) * (n + 1)];
        vmaxset(vmax);
        return ISNAN(diagonal) ? R_NaN : R_NegInf;
    }

    for (int i = 0; i < n; ++i)
        if (pivots[i] != i + 1)
            *sign = -*sign;
    double result = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = lu[(size_t)i * (n + 1)];
        if (d < 0.0) {
            result += log(-d);
            *sign = -*sign;
        } else {
            result += log(d);
        }
    }
    vmaxset(vmax);
    return result;
}

// Sum of log |T(i, i)| over the diagonal of the n x n matrix T; *sign gets
// the product of the diagonal's signs. Only the diagonal is read.
double getLogDeterminantOfTriangularMatrix(const double* t, int n, int* sign) {
    *sign = 1;
    double result = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = t[(size_t)i * (n + 1)];
        if (d < 0.0) {
            result += log(-d);
            *sign = -*sign;
        } else {
            result += log(d);
        }
    }
    return result;
}

// log det A = 2 sum log L(i, i) for the symmetric positive definite n x n
// matrix A = L L' (dpotrf, lower triangle, on a copy). A matrix that is not
// positive definite gives -Inf. A is not modified.
double getLogDeterminantOfPositiveDefiniteMatrix(const double* a, int n) {
    if (n < 1)
        return 0.0;

    void* vmax = vmaxget();
    const size_t size = (size_t)n * n;
    double* factor = (double*)R_alloc(size, sizeof(double));
    for (size_t i = 0; i < size; ++i)
        factor[i] = a[i];

    int info = 0;
    F77_CALL(dpotrf)("L", &n, factor, &n, &info FCONE);
    if (info < 0)
        voru_error("error taking cholesky factorization, argument %d is invalid", -info);
    if (info > 0) {
        vmaxset(vmax);
        return R_NegInf;
    }

    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += log(fabs(factor[(size_t)i * (n + 1)]));
    vmaxset(vmax);
    return 2.0 * sum;
}
