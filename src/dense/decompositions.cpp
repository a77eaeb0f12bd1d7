// SPDX-License-Identifier: GPL-2.0-or-later
// Symmetric eigen-decomposition (descending order) and dense Cholesky
// factorisation, both returning LAPACK's info for the caller to report.
#include <voru/dense.h>
#include <voru/errors.h>
#include <R.h>
#include <R_ext/Lapack.h>

// Swaps the n-vectors x and y through the caller's scratch vector.
static void swapColumns(double* x, double* y, int n, double* scratch) {
    for (int i = 0; i < n; ++i)
        scratch[i] = x[i];
    for (int i = 0; i < n; ++i)
        x[i] = y[i];
    for (int i = 0; i < n; ++i)
        y[i] = scratch[i];
}

// Eigenvalues (n) and eigenvectors (n x n, as columns) of the symmetric
// n x n matrix A through dsyevr (all eigenpairs, lower triangle read),
// reordered so that the eigenvalues descend. A is destroyed. Positivity is
// not checked and the signs of the vectors are LAPACK's. Returns dsyevr's
// info: on a nonzero value the outputs are undefined.
int getSpectralDecompositionOfPositiveDefiniteMatrix(double* a, int n, double* eigenvalues,
                                                     double* eigenvectors) {
    const int leading = n > 0 ? n : 1;
    const double vl = 0.0, vu = 0.0, abstol = 0.0;
    const int il = 0, iu = 0;
    int found = 0, info = 0;

    void* vmax = vmaxget();
    int* isuppz = (int*)R_alloc(2 * (size_t)leading, sizeof(int));

    // Workspace query: LAPACK returns the optimal sizes in work[0] and
    // iwork[0].
    double workSize = 0.0;
    int iworkSize = 0, lwork = -1, liwork = -1;
    F77_CALL(dsyevr)
    ("V", "A", "L", &n, a, &leading, &vl, &vu, &il, &iu, &abstol, &found, eigenvalues, eigenvectors,
     &leading, isuppz, &workSize, &lwork, &iworkSize, &liwork, &info FCONE FCONE FCONE);
    if (info != 0) {
        vmaxset(vmax);
        return info;
    }

    lwork = (int)(workSize + 0.5);
    liwork = iworkSize;
    double* work = (double*)R_alloc(lwork > 0 ? lwork : 1, sizeof(double));
    int* iwork = (int*)R_alloc(liwork > 0 ? liwork : 1, sizeof(int));
    F77_CALL(dsyevr)
    ("V", "A", "L", &n, a, &leading, &vl, &vu, &il, &iu, &abstol, &found, eigenvalues, eigenvectors,
     &leading, isuppz, work, &lwork, iwork, &liwork, &info FCONE FCONE FCONE);
    if (info != 0) {
        vmaxset(vmax);
        return info;
    }

    // LAPACK's order is ascending: reverse values and vector columns.
    double* column = (double*)R_alloc(leading, sizeof(double));
    for (int i = 0; i < n / 2; ++i) {
        const int j = n - 1 - i;
        const double value = eigenvalues[i];
        eigenvalues[i] = eigenvalues[j];
        eigenvalues[j] = value;
        swapColumns(eigenvectors + (size_t)i * n, eigenvectors + (size_t)j * n, n, column);
    }
    vmaxset(vmax);
    return 0;
}

// Cholesky factorisation of the n x n matrix A in place through dpotrf:
// triangle 0 gives A = U'U in the upper triangle, any other value but 2
// gives A = L L' in the lower one; the other triangle is not touched.
// Triangle type 2 has no meaning here and is an error. Returns dpotrf's
// info (k > 0: the leading minor of order k is not positive definite).
int getDenseCholeskyDecomposition(double* a, int n, int triangleType) {
    if (triangleType == TRIANGLE_BOTH)
        voru_error("\"Both\" specified as triangle type for a cholesky decomposition.");
    const int leading = n > 0 ? n : 1;
    int info = 0;
    F77_CALL(dpotrf)(triangleType == TRIANGLE_UPPER ? "U" : "L", &n, a, &leading, &info FCONE);
    return info;
}
