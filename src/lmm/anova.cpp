// Projections of the response for the analysis-of-variance table of one
// fitted linear mixed model: c_u and c_beta for the factors that the last
// evaluation left in the model, without refactoring.
#include "engine.h"
#include <voru/model.h>

// randomEffectProjection (q) := c_u, fixedEffectProjection (p) := c_beta
// for the model's current "L", "RZX" and "RX"; rewrites "Cx" (with
// weights) and deviance[pwrss]. The workspace's projections are pointed at
// the destinations for the duration of the call.
void calculateProjectionsForSingleArgumentAnova(SEXP model, double* randomEffectProjection,
                                                double* fixedEffectProjection)
{
    LMMCache* cache = createLMMCache(model);
    double* ownRandom = cache->randomEffectProjection;
    double* ownFixed = cache->fixedEffectProjection;
    cache->randomEffectProjection = randomEffectProjection;
    cache->fixedEffectProjection = fixedEffectProjection;

    updateWeightedSparseDesign(model);
    updateWeightedDenseDesign(model, cache);
    calculateProjections(model, cache);
    calculatePenalizedWeightedResidualSumOfSquaresFromProjections(model, cache);

    cache->randomEffectProjection = ownRandom;
    cache->fixedEffectProjection = ownFixed;
    deleteLMMCache(cache);
}

// Exported entry point (not registered): list(c_u, c_beta) of a linear
// model, numeric vectors of lengths q and p.
extern "C" SEXP mer_update_projection(SEXP x)
{
    checkLinearModel(x);
    const int* dims = DIMS_SLOT(x);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, dims[q_POS]));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, dims[p_POS]));
    calculateProjectionsForSingleArgumentAnova(x, REAL(VECTOR_ELT(result, 0)),
                                               REAL(VECTOR_ELT(result, 1)));
    UNPROTECT(1);
    return result;
}
