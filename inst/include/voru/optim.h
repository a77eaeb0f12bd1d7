// SPDX-License-Identifier: GPL-2.0-or-later
// The optimisation vector: its layout by covariance-prior type, its bounds,
// its mapping to and from the model, and the common-scale questions.
#ifndef VORU_OPTIM_H
#define VORU_OPTIM_H

#include <R.h>
#include <Rinternals.h>

// Selector of getNumParametersForParameterization: the prior
// parameterisation (the optimisation vector) or the SD-correlation form
// (the convergence vector).
enum ParameterizationSelector { PARAMETERIZATION_SD_CORRELATION = 1, PARAMETERIZATION_PRIOR = 5 };

int getNumParametersForParameterization(SEXP model, int selector);
void setBoxConstraints(SEXP model, double* bounds);
void setCovarianceConstraints(SEXP prior, double* bounds, int q);
void initializeOptimizationParameters(SEXP model, double* x);
void updateRegressionWithParameters(SEXP model, const double* x);
void copySTVectorToMatrix(const double* vector, int q, double* matrix);
void copySTMatrixToVector(const double* matrix, int q, double* vector);
int isAtBoundary(SEXP model, const double* x);
void convertOptimizationParametersToConvergence(SEXP model, const double* x, double* convergence);
void convertPriorToSDCorrelation(SEXP model, const double* x, double* convergence);
int parametersIncludeUnmodeledCoefs(SEXP model);
int parametersIncludeCommonScale(SEXP model);
// The treatment of the common scale (CommonScaleTreatment of voru/view.h):
// held under a point prior, optimised when a direct fixed-effect prior has
// a scale other than "common" (or the prior has another type), profiled
// otherwise and for every generalised or nonlinear model. The two
// questions below are its two yes/no readings.
int getCommonScaleTreatment(SEXP model);
int canProfileCommonScale(SEXP model);
int commonScaleRequiresOptimization(SEXP model);

#endif
