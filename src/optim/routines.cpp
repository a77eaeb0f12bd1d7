// SPDX-License-Identifier: GPL-2.0-or-later
// Registered routines of the optimiser: the fit, the deviance at the
// current parameters and the prior penalty there. Each checks the model
// and decodes it once, then calls the driver's steps.
#include "driver.h"
#include <voru/optim.h>
#include <voru/priors.h>
#include <voru/view.h>

// Fits the model in place (fitModel, driver.cpp).
extern "C" SEXP mer_optimize(SEXP model) {
    fitModel(model);
    return R_NilValue;
}

// Deviance at the current parameters: the REML criterion when
// dims[useREML] is nonzero, else ML, with the common scale profiled,
// optimised or held; for generalised and nonlinear models the Laplace or
// adaptive-quadrature deviance (conditional means out of range raise the
// range message).
extern "C" SEXP vida_get_dev(SEXP x) {
    checkModelClass(x);
    void* vmax = vmaxget();
    FitView fit;
    decodeModelEngine(x, 0, &fit);
    const double deviance = calculateModelDeviance(&fit);
    if (fit.cache != NULL)
        deleteLMMCache(fit.cache);
    vmaxset(vmax);
    return Rf_ScalarReal(deviance);
}

// The prior penalty at the model's current ST matrices and fixed effects.
// Filling the optimisation vector applies a point prior on the common
// scale to the deviance slot.
extern "C" SEXP vida_calculatePriorPenalty(SEXP model) {
    checkModelForPriorPenalty(model);
    const void* vmax = vmaxget();
    FitLayout layout;
    decodeFitLayout(model, &layout);
    double* parameters = (double*)R_alloc(layout.nv > 0 ? layout.nv : 1, sizeof(double));
    initializeOptimizationParameters(&layout, parameters);
    double penalty = calculatePriorPenalty(&layout, parameters);
    vmaxset(vmax);
    return Rf_ScalarReal(penalty);
}
