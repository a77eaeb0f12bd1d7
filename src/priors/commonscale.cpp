// SPDX-License-Identifier: GPL-2.0-or-later
// The treatment of the common scale, as the priors decide it: a point prior
// holds it; otherwise a linear model profiles it when the fixed effects
// carry no prior or a direct prior on the "common" scale, and optimises it
// (Newton steps in the linear engine) when their prior has any other scale
// or another type. Generalised and nonlinear models have no scale to
// profile or optimise there.
#include <voru/priors.h>
#include <voru/model.h>

int getCommonScaleTreatment(SEXP model) {
    if (!isLinearModel(model))
        return COMMON_SCALE_PROFILED;
    if (isCommonScalePointPrior(model))
        return COMMON_SCALE_HELD;
    SEXP prior = getModelPriorSlot(model, voru_unmodeledCoefficientPriorSym);
    switch (getPriorType(prior)) {
    case PRIOR_TYPE_NONE:
        return COMMON_SCALE_PROFILED;
    case PRIOR_TYPE_DIRECT:
        return getPriorScale(prior, 0) == PRIOR_SCALE_COMMON ? COMMON_SCALE_PROFILED
                                                             : COMMON_SCALE_OPTIMIZED;
    default:
        return COMMON_SCALE_OPTIMIZED;
    }
}
