// SPDX-License-Identifier: GPL-2.0-or-later
// Linear solves: general (expert driver with equilibration) and symmetric
// positive definite.
#include <voru/dense.h>
#include <voru/errors.h>
#include <R.h>
#include <R_ext/Lapack.h>

// X (n x numRHS) := A^{-1} B through dgesvx with fact 'E': A is
// equilibrated when that helps, copied into the factor AF, factored and
// solved with iterative refinement. A and B may be left in their
// equilibrated forms and are scratch to the caller. Returns dgesvx's info:
// 1..n, U(info, info) is exactly zero and no solution was computed; n + 1,
// the reciprocal condition estimate is below machine precision (X is
// computed nevertheless).
int solveSystem(double* a, int n, double* b, int numRHS, double* x) {
    const int leading = n > 0 ? n : 1;
    void* vmax = vmaxget();
    double* factor = (double*)R_alloc((size_t)leading * leading, sizeof(double));
    int* pivots = (int*)R_alloc(leading, sizeof(int));
    double* rowScale = (double*)R_alloc(leading, sizeof(double));
    double* columnScale = (double*)R_alloc(leading, sizeof(double));
    const int rhsCount = numRHS > 0 ? numRHS : 1;
    double* forwardError = (double*)R_alloc(rhsCount, sizeof(double));
    double* backwardError = (double*)R_alloc(rhsCount, sizeof(double));
    double* work = (double*)R_alloc(4 * (size_t)leading, sizeof(double));
    int* iwork = (int*)R_alloc(leading, sizeof(int));

    char equilibration = 'N';
    double reciprocalCondition = 0.0;
    int info = 0;
    F77_CALL(dgesvx)
    ("E", "N", &n, &numRHS, a, &leading, factor, &leading, pivots, &equilibration, rowScale,
     columnScale, b, &leading, x, &leading, &reciprocalCondition, forwardError, backwardError, work,
     iwork, &info FCONE FCONE FCONE);
    vmaxset(vmax);
    return info;
}

// Solves A X = B for symmetric positive definite A through dposv with the
// lower triangle: A's lower triangle is overwritten by its Cholesky factor
// and B (n x numRHS) by the solution. Returns dposv's info.
int solveSymmetricSystem(double* a, int n, double* b, int numRHS) {
    const int leading = n > 0 ? n : 1;
    int info = 0;
    F77_CALL(dposv)("L", &n, &numRHS, a, &leading, b, &leading, &info FCONE);
    return info;
}
