// SPDX-License-Identifier: GPL-2.0-or-later
// Projections of the response for the analysis-of-variance table of one
// fitted linear mixed model: c_u and c_beta at the model's "ST".
#include "engine.h"
#include <math.h>

// randomEffectProjection (q) := c_u = L^{-1} P A~ y~ and
// fixedEffectProjection (p) := c_beta = RX^{-T} (X~'y~ - RZX'c_u) of the
// user's response at the model's current "ST", by the steps of every
// evaluation (prepareLinearModelEvaluation: "A", "Cx", "L", "RZX", "RX",
// the log-determinants and deviance[pwrss] are rewritten; "u", "fixef" and
// the criteria are not). The projections of the working basis map back
// linearly: y~ = 2^e y~_w + t_y X~[, k], and the projections of X~[, k] are
// column k of RZX_w and of RX_w, so
//   c_u = 2^e c_u,w + t_y RZX_w[, k],   c_beta = 2^e c_beta,w + t_y RX_w[, k].
void calculateProjectionsForSingleArgumentAnova(ModelView* view, double* randomEffectProjection,
                                                double* fixedEffectProjection) {
    const int p = view->p, q = view->q;
    LMMCache* cache = createLMMCache(view);
    prepareLinearModelEvaluation(view, cache);
    const WorkingBasis* basis = cache->basis;
    const int e = basis->exponent, k = basis->interceptColumn;
    const double t = basis->responseShift;
    for (int i = 0; i < q; ++i) {
        const double value = ldexp(cache->randomEffectProjection[i], e);
        randomEffectProjection[i] =
            k >= 0 ? value + t * cache->jointProducts[i + (size_t)k * q] : value;
    }
    for (int j = 0; j < p; ++j) {
        const double value = ldexp(cache->fixedEffectProjection[j], e);
        fixedEffectProjection[j] =
            k >= 0 && j <= k ? value + t * basis->denseFactor[j + (size_t)k * p] : value;
    }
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
