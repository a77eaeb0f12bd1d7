// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the ST form: the scales s_0 ... s_{q-1}, then the
// strictly lower entries t(i, j) of the unit lower-triangular T in packed
// order, with Sigma = T S S T'.
#include <voru/parameters.h>
#include "routes.h"

// Factors the covariance in place (its lower triangle and diagonal are left
// holding L) and reads the ST vector off L = T S.
void convertCovarianceToST(double* covariance, int q, double* st) {
    factorCovarianceInPlace(covariance, q);
    convertCholeskyToST(covariance, q, st);
}

void convertSDCorrelationToST(const double* sdCorrelation, int q, double* st) {
    convertThroughCovariance(convertSDCorrelationToCovariance, sdCorrelation, q,
                             convertCovarianceToST, st);
}

void convertSpectralToST(const double* spectral, int q, double* st) {
    convertThroughCovariance(convertSpectralToCovariance, spectral, q, convertCovarianceToST, st);
}

// L = T S: s_j = L(j, j) and t(i, j) = L(i, j) / s_j (lower triangle read).
void convertCholeskyToST(const double* cholesky, int q, double* st) {
    double* t = st + q;
    for (int j = 0; j < q; ++j)
        st[j] = cholesky[j + j * q];
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            *t++ = cholesky[i + j * q] / st[j];
}

// Sigma = D T' S'^2 T'' D = (D T' D^{-1})(D S')^2 (D T' D^{-1})': so
// s_j = d_j s'_j and t(i, j) = t'(i, j) d_i / d_j, whatever the split
// between d and s'.
void convertPriorCorrelationToST(const double* priorCorrelation, int q, double* st) {
    const double* d = priorCorrelation;
    const double* sPrime = priorCorrelation + q;
    const double* tPrime = priorCorrelation + 2 * q;
    double* t = st + q;
    for (int j = 0; j < q; ++j)
        st[j] = d[j] * sPrime[j];
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            *t++ = *tPrime++ * d[i] / d[j];
}

// copySTMatrixToVector(matrix, q, vector): packs a q x q ST matrix: the
// diagonal first, then the strict lower triangle column by column. The upper
// triangle is not read.
void copySTMatrixToVector(const double* matrix, int q, double* vector) {
    for (int j = 0; j < q; ++j)
        vector[j] = matrix[j * (q + 1)];
    int k = q;
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            vector[k++] = matrix[i + j * q];
}

// copySTVectorToMatrix(vector, q, matrix): the inverse packing; the upper
// triangle of matrix keeps its values.
void copySTVectorToMatrix(const double* vector, int q, double* matrix) {
    for (int j = 0; j < q; ++j)
        matrix[j * (q + 1)] = vector[j];
    int k = q;
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            matrix[i + j * q] = vector[k++];
}
