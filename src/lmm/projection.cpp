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
#include <voru/model.h>
#include <voru/optim.h>
#include <R_ext/BLAS.h>
#include <string.h>

// Fills the workspace's randomEffectProjection (c_u) and
// fixedEffectProjection (c_beta); when the common scale cannot be profiled
// also fixedEffectRightHandSide := X~'y~ - RZX'c_u, which the Newton steps
// on sigma solve again with each new RX.
void calculateProjections(SEXP model, LMMCache* cache)
{
    const int* dims = DIMS_SLOT(model);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS];
    const double* response = getResponseSource(model, cache);
    double* cu = cache->randomEffectProjection;
    double* cbeta = cache->fixedEffectProjection;

    cholmod_sparse aHeader;
    cholmod_factor lHeader;
    const cholmod_sparse* a = viewWeightedDesign(model, &aHeader);
    const cholmod_factor* factor = viewFactor(model, &lHeader);
    multiplyWithPermutation(cu, (const int*)factor->Perm, a, response, 1);
    solveSparseCholeskySystem(CHOLMOD_L, factor, cu, 1, cu);
    if (p == 0) return;

    multiplyMatrixByVector(getDesignSource(model, cache), n, p, 1, response, cbeta);
    multiplyMatrixByVectorWithUpdate(REAL(R_do_slot(model, zev4_RZXSym)), q, p, 1, cu, -1.0,
                                     cbeta);
    if (!canProfileCommonScale(model))
        memcpy(cache->fixedEffectRightHandSide, cbeta, (size_t)p * sizeof(double));
    const int one = 1;
    F77_CALL(dtrsv)("U", "T", "N", &p, REAL(R_do_slot(model, zev4_RXSym)), &p, cbeta, &one
                    FCONE FCONE FCONE);
}

// deviance[pwrss] := ||y~||^2 - (||c_beta||^2 + ||c_u||^2), each sum
// accumulated in ascending order; the workspace keeps ||c_u||^2. A negative
// value is an error (a NaN passes).
void calculatePenalizedWeightedResidualSumOfSquaresFromProjections(SEXP model, LMMCache* cache)
{
    const int* dims = DIMS_SLOT(model);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS];
    const double* response = getResponseSource(model, cache);
    double responseSquares = 0.0, fixedSquares = 0.0, randomSquares = 0.0;
    for (int i = 0; i < q; ++i)
        randomSquares += cache->randomEffectProjection[i] * cache->randomEffectProjection[i];
    cache->randomEffectProjectionSumOfSquares = randomSquares;
    for (int i = 0; i < n; ++i) responseSquares += response[i] * response[i];
    for (int j = 0; j < p; ++j)
        fixedSquares += cache->fixedEffectProjection[j] * cache->fixedEffectProjection[j];

    const double pwrss = responseSquares - (fixedSquares + randomSquares);
    DEV_SLOT(model)[pwrss_POS] = pwrss;
    if (pwrss < 0.0) voru_error("Calculated PWRSS for a LMM is negative");
}

// "fixef" := beta = RX^{-1} c_beta and "u" := L^{-T} (c_u - RZX beta), u in
// the row order of L (no permutation is applied).
void rotateProjections(SEXP model, LMMCache* cache)
{
    const int* dims = DIMS_SLOT(model);
    const int p = dims[p_POS], q = dims[q_POS];
    double* u = REAL(R_do_slot(model, zev4_uSym));
    double* beta = REAL(R_do_slot(model, zev4_fixefSym));
    if (q > 0) memcpy(u, cache->randomEffectProjection, (size_t)q * sizeof(double));
    if (p > 0) {
        memcpy(beta, cache->fixedEffectProjection, (size_t)p * sizeof(double));
        const int one = 1;
        F77_CALL(dtrsv)("U", "N", "N", &p, REAL(R_do_slot(model, zev4_RXSym)), &p, beta, &one
                        FCONE FCONE FCONE);
        multiplyMatrixByVectorWithUpdate(REAL(R_do_slot(model, zev4_RZXSym)), q, p, 0, beta, -1.0,
                                         u);
    }
    cholmod_factor lHeader;
    solveSparseCholeskySystem(CHOLMOD_Lt, viewFactor(model, &lHeader), u, 1, u);
}
