// SPDX-License-Identifier: GPL-2.0-or-later
// Explicit inverses of triangular matrices by substitution, column by
// column. No pivot is checked: a zero diagonal gives infinities or NaN by
// IEEE arithmetic. X must not overlap the input. n <= 0 writes nothing.
#include <voru/dense.h>

// X := L^{-1} for lower triangular L (lower triangle read). Column j of X
// solves L x = e_j by forward substitution from row j downwards:
// x_j = 1 / L(j, j), x_i = -(sum over j <= k < i of L(i, k) x_k) / L(i, i).
// The strict upper triangle of X is zeroed.
void invertLowerTriangularMatrix(const double* l, int n, double* x) {
    for (int j = 0; j < n; ++j) {
        double* column = x + (size_t)j * n;
        for (int i = 0; i < j; ++i)
            column[i] = 0.0;
        column[j] = 1.0 / l[j + (size_t)j * n];
        for (int i = j + 1; i < n; ++i) {
            double value = -l[i + (size_t)j * n] * column[j];
            for (int k = j + 1; k < i; ++k)
                value -= l[i + (size_t)k * n] * column[k];
            column[i] = value / l[i + (size_t)i * n];
        }
    }
}

// X := L^{-1} for L with an implicit unit diagonal (the diagonal of L is
// never read); the diagonal of X is 1.
void invertUnitLowerTriangularMatrix(const double* l, int n, double* x) {
    for (int j = 0; j < n; ++j) {
        double* column = x + (size_t)j * n;
        for (int i = 0; i < j; ++i)
            column[i] = 0.0;
        column[j] = 1.0;
        for (int i = j + 1; i < n; ++i) {
            double value = -l[i + (size_t)j * n];
            for (int k = j + 1; k < i; ++k)
                value -= l[i + (size_t)k * n] * column[k];
            column[i] = value;
        }
    }
}

// X := U^{-1} for upper triangular U (upper triangle read). Columns from
// the last to the first; column j solves U x = e_j by back substitution
// from row j upwards. The strict lower triangle of X is zeroed.
void invertUpperTriangularMatrix(const double* u, int n, double* x) {
    for (int j = n - 1; j >= 0; --j) {
        double* column = x + (size_t)j * n;
        for (int i = j + 1; i < n; ++i)
            column[i] = 0.0;
        column[j] = 1.0 / u[j + (size_t)j * n];
        for (int i = j - 1; i >= 0; --i) {
            double value = -u[i + (size_t)j * n] * column[j];
            for (int k = j - 1; k > i; --k)
                value -= column[k] * u[i + (size_t)k * n];
            column[i] = value / u[i + (size_t)i * n];
        }
    }
}

// X := U^{-1} for U with an implicit unit diagonal (never read).
void invertUnitUpperTriangularMatrix(const double* u, int n, double* x) {
    for (int j = n - 1; j >= 0; --j) {
        double* column = x + (size_t)j * n;
        for (int i = j + 1; i < n; ++i)
            column[i] = 0.0;
        column[j] = 1.0;
        for (int i = j - 1; i >= 0; --i) {
            double value = -u[i + (size_t)j * n];
            for (int k = j - 1; k > i; --k)
                value -= column[k] * u[i + (size_t)k * n];
            column[i] = value;
        }
    }
}
