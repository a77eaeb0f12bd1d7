// Blocked Cholesky factorisation of the augmented normal equations of the
// linear mixed model,
//
//   [ A~A~' + I   A~X~        ]   [ L     0  ] [ L'  RZX ]
//   [ X~'A~'      X~'X~ + Om  ] = [ RZX'  RX'] [ 0   RX  ]   (rows of L permuted by P)
//
// with L L' = P (A~A~' + I) P' (sparse, refactored numerically on the
// factor's own symbolic structure), RZX = L^{-1} P A~ X~ (q x p) and
// RX'RX = X~'X~ - RZX'RZX + Omega (p x p, upper triangular).
#include "engine.h"
#include <voru/core.h>
#include <voru/dense.h>
#include <voru/errors.h>
#include <voru/model.h>
#include <voru/optim.h>
#include <math.h>
#include <string.h>

// updateSparseFactor, updateOffDiagonalBlock, updateDenseBlockFactor, in
// this order (each reads what the previous one wrote).
void updateAugmentedDesignMatrixFactorizations(SEXP model, LMMCache* cache)
{
    updateSparseFactor(model);
    updateOffDiagonalBlock(model, cache);
    updateDenseBlockFactor(model, cache);
}

// "L" := the LL' factor of P (A~A~' + 1.0 I) P' in place (the factor's own
// permutation and structure), deviance[logDetL2] := log det(L)^2.
void updateSparseFactor(SEXP model)
{
    cholmod_sparse aHeader;
    cholmod_factor lHeader;
    cholmod_sparse* a = viewWeightedDesign(model, &aHeader);
    cholmod_factor* factor = viewFactor(model, &lHeader);
    checkFactorFitsPattern(a, factor);
    double beta[2] = {1.0, 0.0};
    if (!M_cholmod_factorize_p(a, beta, NULL, 0, factor, &cholmodCommon))
        voru_error("cholmod_factorize_p failed: status %d, minor %d from ncol %d",
                   cholmodCommon.status, (int)factor->minor, (int)factor->n);
    DEV_SLOT(model)[logDetL2_POS] = M_chm_factor_ldetL2(factor);
}

// "RZX" (q x p) := L^{-1} P A~ X~: the permuted product, then one sparse
// triangular solve with p right-hand sides, in place.
void updateOffDiagonalBlock(SEXP model, LMMCache* cache)
{
    const int p = DIMS_SLOT(model)[p_POS];
    if (p == 0) return;
    double* rzx = REAL(R_do_slot(model, zev4_RZXSym));
    cholmod_sparse aHeader;
    cholmod_factor lHeader;
    const cholmod_sparse* a = viewWeightedDesign(model, &aHeader);
    const cholmod_factor* factor = viewFactor(model, &lHeader);
    multiplyWithPermutation(rzx, (const int*)factor->Perm, a, getDesignSource(model, cache), p);
    solveSparseCholeskySystem(CHOLMOD_L, factor, rzx, p, rzx);
}

// "RX" (p x p) := the upper Cholesky factor of X~'X~ - RZX'RZX + Omega,
// formed on the upper triangle (the strict lower triangle keeps its
// values), deviance[logDetRX2] := 2 sum_j log RX(j, j). When the common
// scale cannot be profiled, the downdated cross-product before Omega is
// saved in the workspace: the Newton steps on sigma refactor it with
// sigma^2 Omega for each new sigma.
void updateDenseBlockFactor(SEXP model, LMMCache* cache)
{
    const int* dims = DIMS_SLOT(model);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS];
    double* rx = REAL(R_do_slot(model, zev4_RXSym));
    const double* rzx = REAL(R_do_slot(model, zev4_RZXSym));

    singleMatrixCrossproduct(getDesignSource(model, cache), n, p, rx, 0, TRIANGLE_UPPER);
    singleMatrixCrossproductWithUpdate(rzx, q, p, -1.0, rx, 0, TRIANGLE_UPPER);
    if (!canProfileCommonScale(model) && p > 0)
        memcpy(cache->downdatedCrossproduct, rx, (size_t)p * p * sizeof(double));
    addGaussianContributionToDenseBlock(model, rx);
    raiseDenseBlockFactorizationError(getDenseCholeskyDecomposition(rx, p, TRIANGLE_UPPER));

    double logDeterminant = 0.0;
    for (int j = 0; j < p; ++j) logDeterminant += 2.0 * log(rx[j + (size_t)j * p]);
    DEV_SLOT(model)[logDetRX2_POS] = logDeterminant;
}
