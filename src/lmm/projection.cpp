// SPDX-License-Identifier: GPL-2.0-or-later
// Projections of the response onto the factored augmented system and the
// joint mode of the fixed and spherical random effects.
//
// With the blocked factor of factorization.cpp, the penalised least-squares
// problem  min ||y~ - A~'u - X~ beta||^2 + ||u||^2 + beta' Omega beta  has
//   c_u    = L^{-1} P A~ y~                      (q)
//   c_beta = RX^{-T} (X~'y~ - RZX' c_u)          (p)
//   pwrss  = ||y~||^2 - ||c_u||^2 - ||c_beta||^2
// and the solution beta = RX^{-1} c_beta, u = L^{-T} (c_u - RZX beta), u in
// the row order of L.
#include "engine.h"
#include <voru/dense.h>
#include <voru/errors.h>
#include <R_ext/BLAS.h>
#include <string.h>

// Fills the workspace's randomEffectProjection (c_u) and
// fixedEffectProjection (c_beta); when the common scale cannot be profiled
// also fixedEffectRightHandSide := X~'y~ - RZX'c_u, which the Newton steps
// on sigma solve again with each new RX.
void calculateProjections(const ModelView* view, LMMCache* cache) {
    projectOntoRandomEffects(view, getResponseSource(view, cache), cache->randomEffectProjection,
                             cache->productScratch);
    calculateFixedEffectProjection(view, cache);
}

// The fixed-effect part of calculateProjections, from the workspace's c_u.
void calculateFixedEffectProjection(const ModelView* view, LMMCache* cache) {
    const int p = view->p, q = view->q;
    const double* cu = cache->randomEffectProjection;
    double* cbeta = cache->fixedEffectProjection;
    if (p == 0)
        return;

    // X~'y~ from the workspace, then minus RZX'c_u.
    memcpy(cbeta, cache->designResponseProduct, (size_t)p * sizeof(double));
    multiplyMatrixByVectorWithUpdate(view->rzx, q, p, 1, cu, -1.0, cbeta);
    if (view->commonScale != COMMON_SCALE_PROFILED)
        memcpy(cache->fixedEffectRightHandSide, cbeta, (size_t)p * sizeof(double));
    const int one = 1;
    F77_CALL(dtrsv)("U", "T", "N", &p, view->rx, &p, cbeta, &one FCONE FCONE FCONE);
}

// deviance[pwrss] := ||y~||^2 - (||c_beta||^2 + ||c_u||^2), each sum
// accumulated in ascending order; the workspace keeps ||c_u||^2. A negative
// value is an error (a NaN passes).
void calculatePenalizedWeightedResidualSumOfSquaresFromProjections(const ModelView* view,
                                                                   LMMCache* cache) {
    const int p = view->p, q = view->q;
    // ||y~||^2 was summed in ascending order with the response source.
    const double responseSquares = cache->responseSumOfSquares;
    double fixedSquares = 0.0, randomSquares = 0.0;
    for (int i = 0; i < q; ++i)
        randomSquares += cache->randomEffectProjection[i] * cache->randomEffectProjection[i];
    cache->randomEffectProjectionSumOfSquares = randomSquares;
    for (int j = 0; j < p; ++j)
        fixedSquares += cache->fixedEffectProjection[j] * cache->fixedEffectProjection[j];

    const double pwrss = responseSquares - (fixedSquares + randomSquares);
    view->deviance[pwrss_POS] = pwrss;
    if (pwrss < 0.0)
        voru_error("Calculated PWRSS for a LMM is negative");
}

// "fixef" := beta = RX^{-1} c_beta and "u" := L^{-T} (c_u - RZX beta), u in
// the row order of L (no permutation is applied).
void rotateProjections(const ModelView* view, LMMCache* cache) {
    const int p = view->p, q = view->q;
    double* u = view->u;
    double* beta = view->fixef;
    if (q > 0)
        memcpy(u, cache->randomEffectProjection, (size_t)q * sizeof(double));
    if (p > 0) {
        memcpy(beta, cache->fixedEffectProjection, (size_t)p * sizeof(double));
        const int one = 1;
        F77_CALL(dtrsv)("U", "N", "N", &p, view->rx, &p, beta, &one FCONE FCONE FCONE);
        multiplyMatrixByVectorWithUpdate(view->rzx, q, p, 0, beta, -1.0, u);
    }
    solveSparseCholeskySystem(CHOLMOD_Lt, &view->l, u, 1, u);
}
