// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions of one random-effects term's covariance among its forms.
// Every routine takes (input, q, output); the two scaled routines take a
// further factor c. The output must not overlap the input.
//   covariance / inverse / Cholesky: q*q column-major matrices
//   ST, SD-correlation, spectral: packed vectors of q(q+1)/2
//   prior correlation: q scales d, then an ST vector (q(q+3)/2 values)
#ifndef VORU_PARAMETERS_H
#define VORU_PARAMETERS_H

void convertSDCorrelationToCovariance(const double* sdCorrelation, int q, double* covariance);
void convertSpectralToCovariance(const double* spectral, int q, double* covariance);
void convertSTToCovariance(const double* st, int q, double* covariance);
void convertSTToCovarianceWithScale(const double* st, int q, double* covariance, double c);
void convertCholeskyToCovariance(const double* cholesky, int q, double* covariance);
void convertPriorCorrelationToCovariance(const double* priorCorrelation, int q, double* covariance);
void convertSTToCovarianceInverse(const double* st, int q, double* covarianceInverse);
void convertSTToCovarianceInverseWithScale(const double* st, int q, double* covarianceInverse,
                                           double c);

void convertCovarianceToSDCorrelation(const double* covariance, int q, double* sdCorrelation);
void convertSpectralToSDCorrelation(const double* spectral, int q, double* sdCorrelation);
void convertSTToSDCorrelation(const double* st, int q, double* sdCorrelation);
void convertCholeskyToSDCorrelation(const double* cholesky, int q, double* sdCorrelation);
void convertPriorCorrelationToSDCorrelation(const double* priorCorrelation, int q,
                                            double* sdCorrelation);

// Uses its input as workspace.
void convertCovarianceToSpectral(double* covariance, int q, double* spectral);
void convertSDCorrelationToSpectral(const double* sdCorrelation, int q, double* spectral);
void convertSTToSpectral(const double* st, int q, double* spectral);
// The same covariance with the eigenvector signs that put the rotation
// closest to the identity: the optimiser's starting block.
void convertSTToSpectralNearIdentity(const double* st, int q, double* spectral);
void convertCholeskyToSpectral(const double* cholesky, int q, double* spectral);
void convertPriorCorrelationToSpectral(const double* priorCorrelation, int q, double* spectral);

// Uses its input as workspace (its lower Cholesky factor is left there).
void convertCovarianceToST(double* covariance, int q, double* st);
void convertSDCorrelationToST(const double* sdCorrelation, int q, double* st);
void convertSpectralToST(const double* spectral, int q, double* st);
void convertCholeskyToST(const double* cholesky, int q, double* st);
void convertPriorCorrelationToST(const double* priorCorrelation, int q, double* st);

void convertCovarianceToCholesky(const double* covariance, int q, double* cholesky);
void convertSDCorrelationToCholesky(const double* sdCorrelation, int q, double* cholesky);
void convertSpectralToCholesky(const double* spectral, int q, double* cholesky);
void convertSTToCholesky(const double* st, int q, double* cholesky);
void convertPriorCorrelationToCholesky(const double* priorCorrelation, int q, double* cholesky);

// Uses its input as workspace (its lower Cholesky factor is left there).
void convertCovarianceToPriorCorrelation(double* covariance, int q, double* priorCorrelation);
void convertSDCorrelationToPriorCorrelation(const double* sdCorrelation, int q,
                                            double* priorCorrelation);
void convertSpectralToPriorCorrelation(const double* spectral, int q, double* priorCorrelation);
void convertSTToPriorCorrelation(const double* st, int q, double* priorCorrelation);
void convertCholeskyToPriorCorrelation(const double* cholesky, int q, double* priorCorrelation);

// The packing of one term's q x q ST matrix (S on the diagonal, T strictly
// below it) as a packed ST vector: entry j < q is element (j, j), then the
// elements strictly below the diagonal column by column. The upper
// triangle is never read or written.
void copySTMatrixToVector(const double* matrix, int q, double* vector);
void copySTVectorToMatrix(const double* vector, int q, double* matrix);

#endif
