// SPDX-License-Identifier: GPL-2.0-or-later
// The optimisation vector: its layout by covariance-prior type, its bounds,
// its mapping to and from the model, and the common-scale questions.
#ifndef VORU_OPTIM_H
#define VORU_OPTIM_H

#include <R.h>
#include <Rinternals.h>
#include <voru/parameters.h>

// Selector of getNumParametersForParameterization: the prior
// parameterisation (the optimisation vector) or the SD-correlation form
// (the convergence vector).
enum ParameterizationSelector { PARAMETERIZATION_SD_CORRELATION = 1, PARAMETERIZATION_PRIOR = 5 };

int getNumParametersForParameterization(SEXP model, int selector);
void setBoxConstraints(SEXP model, double* bounds);
void setCovarianceConstraints(SEXP prior, double* bounds, int q);
void initializeOptimizationParameters(SEXP model, double* x);
void updateRegressionWithParameters(SEXP model, const double* x);
int isAtBoundary(SEXP model, const double* x);
void convertOptimizationParametersToConvergence(SEXP model, const double* x, double* convergence);
void convertPriorToSDCorrelation(SEXP model, const double* x, double* convergence);
int parametersIncludeUnmodeledCoefs(SEXP model);
int parametersIncludeCommonScale(SEXP model);
// The two yes/no readings of the common scale's treatment
// (getCommonScaleTreatment, voru/priors.h).
int canProfileCommonScale(SEXP model);
int commonScaleRequiresOptimization(SEXP model);

#endif
