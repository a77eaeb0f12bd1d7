// SPDX-License-Identifier: GPL-2.0-or-later
// Symmetric cross-products A A' and A'A, the general one through dsyrk and
// the triangular one T T' / T'T with a full, exactly symmetric result.
#include <voru/dense.h>
#include <R.h>
#include <R_ext/BLAS.h>

// Copies the strict lower triangle of the n x n matrix C into its upper
// triangle: C(i, j) := C(j, i) for i < j.
static void mirrorLowerTriangle(double* c, int n) {
    for (int j = 1; j < n; ++j)
        for (int i = 0; i < j; ++i)
            c[i + j * n] = c[j + i * n];
}

// C := alpha A A' + beta C (transpose nonzero; C is rows x rows) or
// alpha A'A + beta C (transpose zero; C is cols x cols) on the named
// triangle. Type 0 writes the upper triangle, 2 computes the lower and
// mirrors it, any other value writes the lower. The triangle that is not
// written keeps its contents.
static void crossproduct(const double* a, int rows, int cols, double alpha, double beta, double* c,
                         int transpose, int triangleType) {
    const int n = transpose ? rows : cols;
    const int k = transpose ? cols : rows;
    // dsyrk requires a leading dimension of at least 1 even when A is empty.
    const int lda = rows > 0 ? rows : 1;
    const int ldc = n > 0 ? n : 1;
    F77_CALL(dsyrk)
    (triangleType == TRIANGLE_UPPER ? "U" : "L", transpose ? "N" : "T", &n, &k, &alpha, a, &lda,
     &beta, c, &ldc FCONE FCONE);
    if (triangleType == TRIANGLE_BOTH)
        mirrorLowerTriangle(c, n);
}

void singleMatrixCrossproduct(const double* a, int rows, int cols, double* c, int transpose,
                              int triangleType) {
    crossproduct(a, rows, cols, 1.0, 0.0, c, transpose, triangleType);
}

void singleMatrixCrossproductWithUpdate(const double* a, int rows, int cols, double alpha,
                                        double* c, int transpose, int triangleType) {
    crossproduct(a, rows, cols, alpha, 1.0, c, transpose, triangleType);
}

// R := L L' for lower triangular L; reads only the lower triangle of L.
// (L L')(j, i) = sum over k <= min(i, j) of L(j, k) L(i, k). The diagonal
// sum starts from the diagonal term and runs towards column 0.
static void lowerTimesTranspose(const double* l, int n, double* r) {
    for (int i = 0; i < n; ++i) {
        const double lii = l[i + i * n];
        double diagonal = lii * lii;
        for (int k = i - 1; k >= 0; --k)
            diagonal += l[i + k * n] * l[i + k * n];
        r[i + i * n] = diagonal;
        for (int j = i + 1; j < n; ++j) {
            double value = lii * l[j + i * n];
            for (int k = 0; k < i; ++k)
                value += l[j + k * n] * l[i + k * n];
            r[j + i * n] = value;
            r[i + j * n] = value;
        }
    }
}

// R := U'U for upper triangular U; reads only the upper triangle of U.
// (U'U)(i, j) = sum over k <= min(i, j) of U(k, i) U(k, j).
static void transposeTimesUpper(const double* u, int n, double* r) {
    for (int i = 0; i < n; ++i) {
        const double uii = u[i + i * n];
        double diagonal = uii * uii;
        for (int k = i - 1; k >= 0; --k)
            diagonal += u[k + i * n] * u[k + i * n];
        r[i + i * n] = diagonal;
        for (int j = i + 1; j < n; ++j) {
            double value = uii * u[i + j * n];
            for (int k = 0; k < i; ++k)
                value += u[k + i * n] * u[k + j * n];
            r[i + j * n] = value;
            r[j + i * n] = value;
        }
    }
}

// R (n x n, full and exactly symmetric) := T T' (transpose 1) or T'T
// (transpose 0) for T triangular as triangleType names it (0 upper,
// 1 lower). The unnamed triangle of T must hold zeros: the two dtrmm cases
// copy the whole array. R must not overlap T.
void singleTriangularMatrixCrossproduct(const double* t, int n, int transpose, int triangleType,
                                        double* r) {
    if (n < 1)
        return;
    if (transpose == 1 && triangleType == TRIANGLE_LOWER) {
        lowerTimesTranspose(t, n, r);
        return;
    }
    if (transpose == 0 && triangleType == TRIANGLE_UPPER) {
        transposeTimesUpper(t, n, r);
        return;
    }

    for (int i = 0; i < n * n; ++i)
        r[i] = t[i];
    const double one = 1.0;
    if (transpose == 0 && triangleType == TRIANGLE_LOWER) {
        // R := L'R = L'L.
        F77_CALL(dtrmm)("L", "L", "T", "N", &n, &n, &one, t, &n, r, &n FCONE FCONE FCONE FCONE);
    } else {
        // R := R U' = U U' (also every other combination of flag values).
        F77_CALL(dtrmm)("R", "U", "T", "N", &n, &n, &one, t, &n, r, &n FCONE FCONE FCONE FCONE);
    }
    mirrorLowerTriangle(r, n);
}
