// SPDX-License-Identifier: GPL-2.0-or-later
// Dense column-major kernels over BLAS and LAPACK. Element (i, j) of a
// matrix with m rows is at i + j*m. Triangle type: 0 upper, 1 lower,
// 2 both (lower computed, then mirrored). Kernels that wrap a LAPACK driver
// return its info unchanged; callers raise the messages.
#ifndef VORU_DENSE_H
#define VORU_DENSE_H

#include <R.h>
#include <Rinternals.h>

// The kernels take this as a plain int, so the compiler does not reject a value outside 0 to 2.
enum TriangleType { TRIANGLE_UPPER = 0, TRIANGLE_LOWER = 1, TRIANGLE_BOTH = 2 };

// colsA must equal rowsB, and c needs rowsA * colsB doubles: a 2 x 3 matrix times a 3 x 4 one
// fills 8.
void multiplyMatrices(const double* a, int rowsA, int colsA, const double* b, int rowsB, int colsB,
                      double* c);
void multiplyMatricesWithTranspose(const double* a, int rowsA, int colsA, int transposeA,
                                   const double* b, int rowsB, int colsB, int transposeB,
                                   double* c);
// c is square, but its order depends on the side that is transposed: cols for A'A, rows for AA'.
void singleMatrixCrossproduct(const double* a, int rows, int cols, double* c, int transpose,
                              int triangleType);
void singleTriangularMatrixCrossproduct(const double* t, int n, int transpose, int triangleType,
                                        double* r);
void singleMatrixCrossproductWithUpdate(const double* a, int rows, int cols, double alpha,
                                        double* c, int transpose, int triangleType);
// x holds cols values and y rows values; with the transpose these lengths swap.
void multiplyMatrixByVector(const double* a, int rows, int cols, int transpose, const double* x,
                            double* y);
void multiplyMatrixByVectorWithUpdate(const double* a, int rows, int cols, int transpose,
                                      const double* x, double alpha, double* y);
void transposeMatrix(const double* a, int rows, int cols, double* b);

int getSpectralDecompositionOfPositiveDefiniteMatrix(double* a, int n, double* eigenvalues,
                                                     double* eigenvectors);
// By LAPACK's convention 0 means success and a positive k that the leading minor of order k is not
// positive definite.
int getDenseCholeskyDecomposition(double* a, int n, int triangleType);
// The sign travels separately because a negative determinant has no real logarithm.
double getLogDeterminant(const double* a, int n, int* sign);
double getLogDeterminantOfTriangularMatrix(const double* t, int n, int* sign);
double getLogDeterminantOfPositiveDefiniteMatrix(const double* a, int n);

// Neither a nor b is const here, so a caller that needs them afterwards keeps copies.
int solveSystem(double* a, int n, double* b, int numRHS, double* x);
int solveSymmetricSystem(double* a, int n, double* b, int numRHS);

// No status is returned, so the caller must ensure that no diagonal entry is zero.
void invertLowerTriangularMatrix(const double* l, int n, double* x);
void invertUnitLowerTriangularMatrix(const double* l, int n, double* x);
void invertUpperTriangularMatrix(const double* u, int n, double* x);
void invertUnitUpperTriangularMatrix(const double* u, int n, double* x);

void getCayleyTransform(const double* p, int n, double* q);
// An orthogonal q with eigenvalue -1 is not the Cayley transform of any skew-symmetric p.
void getInverseCayleyTransform(const double* q, int n, double* p);

// length counts doubles, so two n x n matrices need n * n.
int allApproximatelyEqual(const double* a, const double* b, int length, double tolerance);
int allApproximatelyAbsolutelyEqual(const double* a, const double* b, int length, double tolerance);
int allEqual(const double* a, const double* b, int length);

void printMatrix(const double* a, int rows, int cols);

#endif
