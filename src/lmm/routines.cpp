// SPDX-License-Identifier: GPL-2.0-or-later
// Registered routines of the linear mixed-model engine: each decodes the
// model once, creates a workspace for its one evaluation, evaluates and
// releases the workspace before returning a small host value. (The
// deviance of every kind, vida_get_dev, is the optimiser's routine.)
#include "engine.h"
#include <voru/errors.h>

// The same criterion without treating the common scale (sigma as held).
extern "C" SEXP vida_approximate_dev(SEXP x) {
    ModelView view;
    decodeLinearModelView(x, "Approximate deviance not defined for glmm or nlmm.", &view);
    LMMCache* cache = createLMMCache(&view);
    const double deviance = lmmApproximateDeviance(&view, cache);
    deleteLMMCache(cache);
    return Rf_ScalarReal(deviance);
}

// c(d/d sigma, d^2/d sigma^2) of nn log sigma^2 + pwrss(sigma)/sigma^2
// (+ logDetRX2(sigma) with REML) at the sigma the model holds, after
// refactoring and projecting; sigma, "u" and "fixef" are not changed.
// A generalised or nonlinear model is refused before anything is written:
// the linear preparation would overwrite its factor and fixed-effect blocks.
extern "C" SEXP vida_getDerivatives(SEXP x) {
    ModelView view;
    decodeLinearModelView(
        x, "Common-scale derivatives not defined for glmm or nlmm (slot muEta or V is not empty).",
        &view);
    LMMCache* cache = createLMMCache(&view);
    prepareLinearModelEvaluation(&view, cache);
    double gradient, curvature;
    calculateCommonScaleDerivatives(&view, cache->fixedEffectProjection, &gradient, &curvature);
    deleteLMMCache(cache);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(result)[0] = -2.0 * gradient;
    REAL(result)[1] = -2.0 * curvature;
    UNPROTECT(1);
    return result;
}
