// SPDX-License-Identifier: GPL-2.0-or-later
// Steps shared by the covariance conversions: the checked Cholesky
// factorisation and the route through a covariance held in scratch.
#ifndef VORU_PARAM_ROUTES_H
#define VORU_PARAM_ROUTES_H

// Factors the q x q covariance in place, Sigma = L L' with L in the lower
// triangle (the strict upper triangle is not touched). A matrix that is not
// positive definite, or an illegal argument, is an R error naming dpotrf.
void factorCovarianceInPlace(double* covariance, int q);

// Writes the covariance of `input` into a q x q scratch with `toCovariance`,
// then converts the scratch into `output` with `fromCovariance`, which may
// use the scratch as workspace. The scratch is released on return.
void convertThroughCovariance(void (*toCovariance)(const double*, int, double*),
                              const double* input, int q,
                              void (*fromCovariance)(double*, int, double*), double* output);

#endif
