// The optimisation vector: its layout by covariance-prior type, its bounds,
// its mapping to and from the model, and the common-scale questions.
#ifndef VORU_OPTIM_H
#define VORU_OPTIM_H

#include <R.h>
#include <Rinternals.h>

// Selector of getNumParametersForParameterization: the prior
// parameterisation (the optimisation vector) or the SD-correlation form
// (the convergence vector).
enum ParameterizationSelector {
    PARAMETERIZATION_SD_CORRELATION = 1,
    PARAMETERIZATION_PRIOR = 5
};

int getNumParametersForParameterization(SEXP model, int selector);
int getNumCovarianceParametersForPrior(int type, int q);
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
int canProfileCommonScale(SEXP model);
int commonScaleRequiresOptimization(SEXP model);

// Prior objects as the library reads them; a missing prior (NULL slot or
// empty "type") reads as type none.
int getPriorType(SEXP prior);
int getPriorFamily(SEXP prior, int index);
int getPriorScale(SEXP prior, int index);
// A missing family or scale element reads as -1 (no family, no scale).
// The model's prior slots: the slot's value (the null object when absent),
// a term's covariance prior (null when missing), a prior's hyperparameters
// (NULL and count 0 when empty), and the point-prior test on the common
// scale (type direct, family point).
SEXP getModelPriorSlot(SEXP model, SEXP symbol);
SEXP getCovariancePrior(SEXP model, int term);
const double* getPriorHyperparameters(SEXP prior, int* length);
int isCommonScalePointPrior(SEXP model);

#endif
