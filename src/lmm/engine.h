// SPDX-License-Identifier: GPL-2.0-or-later
// Internal helpers of the linear mixed-model engine: the response and
// design sources, the common-scale entry and the messages of its steps.
//
// Symbols used in the comments of the engine's files:
//   A~ = the rotated random-effects design "A" with column j times w_j
//        (q x n; its values are "Cx" when the model is weighted), the
//        view's factored matrix M,
//   X~ = the weighted fixed-effects design (n x p), y~ the weighted response,
//   L L' = P (A~ A~' + I) P', RZX = L^{-1} P A~ X~,
//   RX'RX = X~'X~ - RZX'RZX + Omega, Omega the fixed-effect prior precision.
#ifndef VORU_LMM_ENGINE_H
#define VORU_LMM_ENGINE_H

#include <voru/lmm.h>

// The common scale that the fixed-effect prior reads and the Newton step
// writes: deviance entry sigmaREML when dims[useREML] is nonzero, else
// sigmaML.
static inline double* getCommonScaleEntry(const ModelView* view) {
    return view->deviance + (view->useREML ? sigmaREML_POS : sigmaML_POS);
}

// Design source X~ (weightedDesign with weights, else "X") and response
// source y~ (weightedResponse with weights or an offset, else "y").
static inline const double* getDesignSource(const ModelView* view, const LMMCache* cache) {
    return view->sqrtXWt ? cache->weightedDesign : view->x;
}
static inline const double* getResponseSource(const ModelView* view, const LMMCache* cache) {
    return (view->sqrtXWt || view->offset) ? cache->weightedResponse : view->y;
}

// The weighted response and its sum of squares; the cross-products X~'X~
// and X~'y~ (weights.cpp).
void formWeightedResponse(const ModelView* view, LMMCache* cache);
void formDesignCrossproducts(const ModelView* view, LMMCache* cache);

// RZX and c_u with one sparse solve (factorization.cpp); c_beta from the
// workspace's c_u (projection.cpp).
void updateOffDiagonalBlockAndRandomEffectProjection(const ModelView* view, LMMCache* cache);
void calculateFixedEffectProjection(const ModelView* view, LMMCache* cache);

// Raises the dense-block messages for a nonzero dpotrf info.
void raiseDenseBlockFactorizationError(int info);

#endif
