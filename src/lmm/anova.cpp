// SPDX-License-Identifier: GPL-2.0-or-later
// Projections of the response for the analysis-of-variance table of one
// fitted linear mixed model: c_u and c_beta for the factors that the last
// evaluation left in the model, without refactoring.
#include "engine.h"

// randomEffectProjection (q) := c_u, fixedEffectProjection (p) := c_beta
// for the model's current "L", "RZX" and "RX"; rewrites "Cx" (with
// weights) and deviance[pwrss]. The workspace's projections are pointed at
// the destinations for the duration of the call.
void calculateProjectionsForSingleArgumentAnova(ModelView* view, double* randomEffectProjection,
                                                double* fixedEffectProjection) {
    LMMCache* cache = createLMMCache(view);
    double* ownRandom = cache->randomEffectProjection;
    double* ownFixed = cache->fixedEffectProjection;
    cache->randomEffectProjection = randomEffectProjection;
    cache->fixedEffectProjection = fixedEffectProjection;

    updateWeightedSparseDesign(view);
    updateWeightedDenseDesign(view, cache);
    calculateProjections(view, cache);
    calculatePenalizedWeightedResidualSumOfSquaresFromProjections(view, cache);

    cache->randomEffectProjection = ownRandom;
    cache->fixedEffectProjection = ownFixed;
    deleteLMMCache(cache);
}

// Exported entry point (not registered): list(c_u, c_beta) of a linear
// model, numeric vectors of lengths q and p.
extern "C" SEXP mer_update_projection(SEXP x) {
    ModelView view;
    decodeLinearModelView(x, "the projections are defined for linear mixed models only", &view);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, view.q));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, view.p));
    calculateProjectionsForSingleArgumentAnova(&view, REAL(VECTOR_ELT(result, 0)),
                                               REAL(VECTOR_ELT(result, 1)));
    UNPROTECT(1);
    return result;
}
