// SPDX-License-Identifier: GPL-2.0-or-later
// General dense products: matrix-matrix (with optional transposition),
// matrix-vector and explicit transposition. Column-major storage; the
// leading dimension of every operand is its row count.
#include <voru/dense.h>
#include <R.h>
#include <R_ext/BLAS.h>
#include <math.h>

// Leading dimension handed to BLAS: the row count, raised to 1 for an
// empty operand (BLAS rejects a leading dimension of 0 even when it never
// reads the array).
static inline int leadingDimension(int rows) {
    return rows > 0 ? rows : 1;
}

static int containsNaN(const double* a, int length) {
    for (int i = 0; i < length; ++i)
        if (ISNAN(a[i]))
            return 1;
    return 0;
}

// C (m x n) := op(A) op(B), shared by both product kernels.
//
// An empty dimension gives the zero matrix without calling BLAS. With a
// NaN in either operand the product is the plain triple loop: optimised
// BLAS may skip terms whose other factor is zero (or take shortcuts over
// zero blocks), which would hide the NaN; the loop forms every term, so a
// NaN reaches every entry it touches. Infinities do not divert: they are
// ordinary IEEE values for BLAS.
static void multiplyGeneral(const double* a, int rowsA, int colsA, int transposeA, const double* b,
                            int rowsB, int colsB, int transposeB, double* c) {
    const int m = transposeA ? colsA : rowsA;
    const int k = transposeA ? rowsA : colsA;
    const int n = transposeB ? rowsB : colsB;

    if (rowsA < 1 || colsA < 1 || rowsB < 1 || colsB < 1) {
        if (m > 0 && n > 0)
            for (int i = 0; i < m * n; ++i)
                c[i] = 0.0;
        return;
    }

    if (containsNaN(a, rowsA * colsA) || containsNaN(b, rowsB * colsB)) {
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < n; ++j) {
                double sum = 0.0;
                for (int l = 0; l < k; ++l) {
                    const double opA = transposeA ? a[l + i * rowsA] : a[i + l * rowsA];
                    const double opB = transposeB ? b[j + l * rowsB] : b[l + j * rowsB];
                    sum += opA * opB;
                }
                c[i + j * m] = sum;
            }
        }
        return;
    }

    const double one = 1.0, zero = 0.0;
    F77_CALL(dgemm)
    (transposeA ? "T" : "N", transposeB ? "T" : "N", &m, &n, &k, &one, a, &rowsA, b, &rowsB, &zero,
     c, &m FCONE FCONE);
}

// C (rowsA x colsB) := A B. The inner dimension is colsA; rowsB is only
// B's leading dimension. C must not overlap A or B.
void multiplyMatrices(const double* a, int rowsA, int colsA, const double* b, int rowsB, int colsB,
                      double* c) {
    multiplyGeneral(a, rowsA, colsA, 0, b, rowsB, colsB, 0, c);
}

// C := op(A) op(B), op(X) = X' when the flag is nonzero. C has the row
// count of op(A) and the column count of op(B).
void multiplyMatricesWithTranspose(const double* a, int rowsA, int colsA, int transposeA,
                                   const double* b, int rowsB, int colsB, int transposeB,
                                   double* c) {
    multiplyGeneral(a, rowsA, colsA, transposeA != 0, b, rowsB, colsB, transposeB != 0, c);
}

// y := alpha op(A) x + beta y through dgemv with unit strides.
static void multiplyByVector(const double* a, int rows, int cols, int transpose, const double* x,
                             double alpha, double beta, double* y) {
    const int lda = leadingDimension(rows);
    const int increment = 1;
    F77_CALL(dgemv)
    (transpose ? "T" : "N", &rows, &cols, &alpha, a, &lda, x, &increment, &beta, y,
     &increment FCONE);
}

// y := op(A) x; y has the row count of op(A).
void multiplyMatrixByVector(const double* a, int rows, int cols, int transpose, const double* x,
                            double* y) {
    multiplyByVector(a, rows, cols, transpose, x, 1.0, 0.0, y);
}

// y := alpha op(A) x + y.
void multiplyMatrixByVectorWithUpdate(const double* a, int rows, int cols, int transpose,
                                      const double* x, double alpha, double* y) {
    multiplyByVector(a, rows, cols, transpose, x, alpha, 1.0, y);
}

// B (cols x rows) := A', element by element; nothing for an empty A.
void transposeMatrix(const double* a, int rows, int cols, double* b) {
    if (rows < 1 || cols < 1)
        return;
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            b[j + i * cols] = a[i + j * rows];
}
