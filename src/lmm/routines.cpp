// Registered routines of the linear mixed-model engine: each checks the
// model's slots, creates a workspace for its one evaluation, evaluates and
// releases the workspace before returning a small host value.
#include "engine.h"
#include <voru/errors.h>
#include <voru/glmm.h>
#include <voru/model.h>

// Deviance at the current parameters: the REML criterion when
// dims[useREML] is nonzero, else ML, with the common scale profiled,
// optimised or held; for generalised and nonlinear models the Laplace or
// adaptive-quadrature deviance.
extern "C" SEXP vida_get_dev(SEXP x)
{
    if (!isLinearModel(x)) return Rf_ScalarReal(calculateGeneralizedDeviance(x));
    checkLinearModel(x);
    LMMCache* cache = createLMMCache(x);
    const double deviance = lmmCalculateDeviance(x, cache);
    deleteLMMCache(cache);
    return Rf_ScalarReal(deviance);
}

// The same criterion without treating the common scale (sigma as held).
extern "C" SEXP vida_approximate_dev(SEXP x)
{
    if (!isLinearModel(x)) voru_error("Approximate deviance not defined for glmm or nlmm.");
    checkLinearModel(x);
    LMMCache* cache = createLMMCache(x);
    const double deviance = lmmApproximateDeviance(x, cache);
    deleteLMMCache(cache);
    return Rf_ScalarReal(deviance);
}

// c(d/d sigma, d^2/d sigma^2) of nn log sigma^2 + pwrss(sigma)/sigma^2
// (+ logDetRX2(sigma) with REML) at the sigma the model holds, after
// refactoring and projecting; sigma, "u" and "fixef" are not changed.
extern "C" SEXP vida_getDerivatives(SEXP x)
{
    checkLinearModel(x);
    LMMCache* cache = createLMMCache(x);
    prepareLinearModelEvaluation(x, cache);
    double gradient, curvature;
    calculateCommonScaleDerivatives(x, cache->fixedEffectProjection, &gradient, &curvature);
    deleteLMMCache(cache);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(result)[0] = -2.0 * gradient;
    REAL(result)[1] = -2.0 * curvature;
    UNPROTECT(1);
    return result;
}
