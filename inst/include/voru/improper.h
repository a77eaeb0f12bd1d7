// Improper limits of the gamma and Wishart covariance priors.
//
// A gamma prior with rate 0 and a Wishart prior whose stored inverse scale
// is the zero matrix have no normalising constant; the penalty uses their
// kernels, which are finite for every positive standard deviation and
// every positive-definite covariance matrix:
//   gamma(shape, rate 0) at x > 0:       -2 (shape - 1) log x
//   Wishart(df, S^-1 = 0) at X (q x q):  -(df - q - 1) log det X
// These are the least informative priors that still push a standard
// deviation away from 0 (shape > 1) and a covariance matrix away from
// singularity (df > q + 1).
#ifndef VORU_IMPROPER_H
#define VORU_IMPROPER_H

// 1 when all q*q entries of the stored inverse scale are 0.
int isZeroInverseScale(const double* scaleInverse, int q);
// -2 (shape - 1) log x: the kernel of the rate-0 gamma prior.
double getImproperGammaDeviance(double x, double shape);
// The Wishart prior's deviance at the covariance X from its stored
// hyperparameters h (df, log det S, S^-1): the kernel
// -(df - q - 1) log det X when S^-1 is zero, else -2 log dwish2.
double getWishartPriorDeviance(const double* x, int q, const double* h);

#endif
