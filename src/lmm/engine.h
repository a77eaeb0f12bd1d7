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

// The working basis. Data far from zero make the normal-equation steps
// cancel: X~'X~ - RZX'RZX loses about log10(shift^2 / spread^2) digits
// for a covariate with a large mean, ||y~||^2 - ||c_u||^2 - ||c_beta||^2
// as many for a response with one, and ||y~||^2 overflows or underflows
// for a response near the ends of the double range. Without a
// fixed-effect prior the criteria do not depend on the basis of the fixed
// effects, so the steps work with
//   X~_w = X~ S,   S = I - sum_{j > k} t_j e_k e_j',
//   y~_w = 2^-e (y~ - t_y X~[, k]),
// where k is the first column of "X" that is constant (the intercept) and
// t_j, t_y are the weighted least-squares coefficients of X[, j] and
// y - offset on X[, k]: the columns after k and the response are centred
// on it (before the weights are applied). A column or response whose mean
// is within ten times its spread keeps t = 0 (it would lose less than two
// digits), so data of ordinary location are computed as they stand.
// det S = 1, so logDetRX2 is unchanged; the power of two 2^-e (taken only
// when the response's size is beyond 2^+-256) is exact. The slots receive
// the results in the user's basis:
//   fixef = 2^e S beta_w + t_y e_k,  u = 2^e u_w,
//   RZX = RZX_w S^{-1},  RX = RX_w S^{-1}  (S^{-1} = I + sum t_j e_k e_j',
//   so RX stays upper triangular),  pwrss = 2^{2e} pwrss_w.
// With a fixed-effect prior (which penalises beta itself, not beta_w), or
// without a constant column and with a response of ordinary size, the
// working basis is the user's: design and response are the sources below,
// denseFactor is "RX" itself, and nothing is mapped.
struct WorkingBasis {
    int identity;                  // the working basis is the user's (k < 0, e = 0)
    int interceptColumn;           // k, or -1
    int exponent;                  // e
    double* columnShifts;          // p: t_j, 0 for j <= k
    double responseShift;          // t_y
    const double* design;          // n x p: X~_w
    const double* response;        // n: y~_w
    double responseSumOfSquares;   // ||y~_w||^2
    double largestResponse;        // max_i |y~_i| of the user's response
    double largestCentredResponse; // max_i |y~_w,i| before the power of two
    double* denseFactor;           // p x p: RX_w ("RX" itself when identity)
    double* fixedEffects;          // p: beta_w
    double pwrss;                  // pwrss of y~_w (the projections' or the residual's)
    double* permutedEffects;       // q: scratch of the residual sums
    double *ownDesign, *ownResponse, *ownDenseFactor; // taken once, when first needed
};

// Design source X~ (weightedDesign with weights, else "X") and response
// source y~ (weightedResponse with weights or an offset, else "y") of the
// user's basis; the steps read the working basis's design and response.
static inline const double* getDesignSource(const ModelView* view, const LMMCache* cache) {
    return view->sqrtXWt ? cache->weightedDesign : view->x;
}
static inline const double* getResponseSource(const ModelView* view, const LMMCache* cache) {
    return (view->sqrtXWt || view->offset) ? cache->weightedResponse : view->y;
}

// Chooses the working basis for the view's prior and fills its design and
// response from the sources (cache.cpp). Arrays it needs are taken from
// the transient allocator the first time: call it where nothing releases
// transient memory before the workspace is deleted.
void formWorkingBasis(const ModelView* view, LMMCache* cache);

// beta_w := RX_w^{-1} c_beta into basis->fixedEffects and u_w := L^{-T}
// (c_u - RZX_w beta_w) into `u` (q, row order of L): the joint mode in
// the working basis (projection.cpp).
void solveJointMode(const ModelView* view, const LMMCache* cache, double* u);

// The weighted response and its sum of squares; the cross-products X~'X~
// and X~'y~ (weights.cpp).
void formWeightedResponse(const ModelView* view, LMMCache* cache);
void formDesignCrossproducts(const ModelView* view, LMMCache* cache);

// RZX and c_u with one sparse solve (factorization.cpp).
void updateOffDiagonalBlockAndRandomEffectProjection(const ModelView* view, LMMCache* cache);

// Raises the dense-block messages for a nonzero dpotrf info.
void raiseDenseBlockFactorizationError(int info);

#endif
