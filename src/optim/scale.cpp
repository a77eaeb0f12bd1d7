// SPDX-License-Identifier: GPL-2.0-or-later
// The model-level questions about the common scale: is it part of the
// optimisation vector (never), can it be profiled out of the linear-model
// criterion, or must it be optimised by the linear-model engine.
//
// The common scale is fixed by a point prior; otherwise a linear model
// profiles it when the fixed effects carry no prior or a prior scaled by the
// common scale, and optimises it when their prior has an absolute scale.
// Generalised and nonlinear models have no scale to profile or optimise here.
#include <voru/optim.h>
#include <voru/priors.h>
#include <voru/model.h>

// parametersIncludeUnmodeledCoefs(model): the fixed effects are entries of
// the optimisation vector, true for generalised and nonlinear models.
int parametersIncludeUnmodeledCoefs(SEXP model) {
    return isLinearModel(model) ? 0 : 1;
}

// parametersIncludeCommonScale(model): the common scale is never an entry
// of the optimisation vector.
int parametersIncludeCommonScale(SEXP) {
    return 0;
}

// canProfileCommonScale(model): 1 when the linear-model criterion may be
// minimised over the common scale in closed form.
int canProfileCommonScale(SEXP model) {
    return getCommonScaleTreatment(model) == COMMON_SCALE_PROFILED;
}

// commonScaleRequiresOptimization(model): 1 when the linear-model engine has
// to optimise the common scale numerically (absolute-scale fixed-effect
// prior).
int commonScaleRequiresOptimization(SEXP model) {
    return getCommonScaleTreatment(model) == COMMON_SCALE_OPTIMIZED;
}
