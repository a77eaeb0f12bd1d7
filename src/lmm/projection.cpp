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
// the row order of L. The steps work in the workspace's working basis
// (engine.h: X~_w, y~_w, RZX_w, RX_w) and map the joint mode back.
#include "engine.h"
#include <voru/dense.h>
#include <voru/errors.h>
#include <R_ext/BLAS.h>
#include <math.h>
#include <string.h>

// c_beta := RX_w^{-T} (X~_w'y~_w - RZX_w'c_u) in the workspace's
// fixedEffectProjection, from the c_u of the factorisations' joint solve;
// when the common scale cannot be profiled also fixedEffectRightHandSide
// := X~'y~ - RZX'c_u, which the Newton steps on sigma solve again with each
// new RX.
void calculateFixedEffectProjection(const ModelView* view, LMMCache* cache) {
    const int p = view->p, q = view->q;
    const double* cu = cache->randomEffectProjection;
    double* cbeta = cache->fixedEffectProjection;
    if (p == 0)
        return;

    // X~_w'y~_w from the workspace, then minus RZX_w'c_u.
    memcpy(cbeta, cache->designResponseProduct, (size_t)p * sizeof(double));
    multiplyMatrixByVectorWithUpdate(cache->jointProducts, q, p, 1, cu, -1.0, cbeta);
    if (view->commonScale != COMMON_SCALE_PROFILED)
        memcpy(cache->fixedEffectRightHandSide, cbeta, (size_t)p * sizeof(double));
    const int one = 1;
    F77_CALL(dtrsv)
    ("U", "T", "N", &p, cache->basis->denseFactor, &p, cbeta, &one FCONE FCONE FCONE);
}

void solveJointMode(const ModelView* view, const LMMCache* cache, double* u) {
    const int p = view->p, q = view->q;
    double* beta = cache->basis->fixedEffects;
    if (q > 0)
        memcpy(u, cache->randomEffectProjection, (size_t)q * sizeof(double));
    if (p > 0) {
        memcpy(beta, cache->fixedEffectProjection, (size_t)p * sizeof(double));
        const int one = 1;
        F77_CALL(dtrsv)
        ("U", "N", "N", &p, cache->basis->denseFactor, &p, beta, &one FCONE FCONE FCONE);
        multiplyMatrixByVectorWithUpdate(cache->jointProducts, q, p, 0, beta, -1.0, u);
    }
    solveSparseCholeskySystem(CHOLMOD_Lt, &view->l, u, 1, u);
}

// ||y~_w - X~_w beta_w - A~'P'u_w||^2 and ||u_w||^2 at the joint mode u_w (q,
// row order of L) and basis->fixedEffects: the penalised residual sum of
// squares from the residual itself, accurate where the difference of the
// projections' squares cancels.
static void sumResidualSquares(const ModelView* view, const LMMCache* cache, const double* u,
                               double* residualSquares, double* effectSquares) {
    const int n = view->n, p = view->p, q = view->q;
    const WorkingBasis* basis = cache->basis;
    double* effects = basis->permutedEffects;
    double squares = 0.0;
    for (int i = 0; i < q; ++i) {
        effects[view->perm ? view->perm[i] : i] = u[i];
        squares += u[i] * u[i];
    }
    *effectSquares = squares;
    const int* mp = (const int*)view->m.p;
    const int* mi = (const int*)view->m.i;
    const double* mx = (const double*)view->m.x;
    const double* beta = basis->fixedEffects;
    double residual = 0.0;
    for (int i = 0; i < n; ++i) {
        double r = basis->response[i];
        for (int j = 0; j < p; ++j)
            r -= basis->design[i + (size_t)j * n] * beta[j];
        for (int k = mp[i]; k < mp[i + 1]; ++k)
            r -= mx[k] * effects[mi[k]];
        residual += r * r;
    }
    *residualSquares = residual;
}

// Below this share of ||y~_w||^2 the difference of the squares has lost
// more than three digits to cancellation and pwrss is formed from the
// residual at the joint mode instead.
static const double reliableShare = 1e-3;

// deviance[pwrss] := 2^{2e} pwrss_w, pwrss_w = ||y~_w||^2 - (||c_beta||^2 +
// ||c_u||^2) (each sum accumulated in ascending order; the workspace keeps
// pwrss_w and ||c_u||^2), or, where that difference cancels, the sum of
// squares of the residual and of the random effects at the joint mode
// (which is then solved for; "u" and "fixef" are not written). A negative
// value is an error (a NaN passes).
void calculatePenalizedWeightedResidualSumOfSquaresFromProjections(const ModelView* view,
                                                                   LMMCache* cache) {
    const int p = view->p, q = view->q;
    WorkingBasis* basis = cache->basis;
    const double responseSquares = basis->responseSumOfSquares;
    double fixedSquares = 0.0, randomSquares = 0.0;
    for (int i = 0; i < q; ++i)
        randomSquares += cache->randomEffectProjection[i] * cache->randomEffectProjection[i];
    cache->randomEffectProjectionSumOfSquares = randomSquares;
    for (int j = 0; j < p; ++j)
        fixedSquares += cache->fixedEffectProjection[j] * cache->fixedEffectProjection[j];

    double pwrss = responseSquares - (fixedSquares + randomSquares);
    if (pwrss < reliableShare * responseSquares) {
        double residualSquares, effectSquares;
        solveJointMode(view, cache, cache->productScratch);
        sumResidualSquares(view, cache, cache->productScratch, &residualSquares, &effectSquares);
        pwrss = residualSquares + effectSquares;
    }
    basis->pwrss = pwrss;
    view->deviance[pwrss_POS] = ldexp(pwrss, 2 * basis->exponent);
    if (pwrss < 0.0)
        voru_error("Calculated PWRSS for a LMM is negative");
}

// "fixef" := beta = 2^e S beta_w + t_y e_k and "u" := 2^e u_w, the joint
// mode mapped to the user's basis (beta_w = RX_w^{-1} c_beta, u_w = L^{-T}
// (c_u - RZX_w beta_w); u in the row order of L, no permutation applied).
void rotateProjections(const ModelView* view, LMMCache* cache) {
    const int p = view->p, q = view->q;
    const WorkingBasis* basis = cache->basis;
    double* u = view->u;
    solveJointMode(view, cache, u);
    const double* betaW = basis->fixedEffects;
    double* beta = view->fixef;
    const int e = basis->exponent, k = basis->interceptColumn;
    if (e != 0)
        for (int i = 0; i < q; ++i)
            u[i] = ldexp(u[i], e);
    for (int j = 0; j < p; ++j)
        beta[j] = e != 0 ? ldexp(betaW[j], e) : betaW[j];
    if (k >= 0) {
        double shifted = 0.0;
        for (int j = k + 1; j < p; ++j)
            shifted += basis->columnShifts[j] * beta[j];
        beta[k] = (beta[k] - shifted) + basis->responseShift;
    }
}
