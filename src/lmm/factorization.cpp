// SPDX-License-Identifier: GPL-2.0-or-later
// Blocked Cholesky factorisation of the augmented normal equations of the
// linear mixed model,
//
//   [ A~A~' + I   A~X~        ]   [ L     0  ] [ L'  RZX ]
//   [ X~'A~'      X~'X~ + Om  ] = [ RZX'  RX'] [ 0   RX  ]   (rows of L permuted by P)
//
// with L L' = P (A~A~' + I) P' (sparse, refactored numerically on the
// factor's own symbolic structure), RZX = L^{-1} P A~ X~ (q x p) and
// RX'RX = X~'X~ - RZX'RZX + Omega (p x p, upper triangular). The steps are
// the shared least-squares steps; this file adds the fixed-effect prior's
// precision and the engine's own messages.
#include "engine.h"
#include <voru/errors.h>
#include <voru/dense.h>
#include <string.h>

void raiseDenseBlockFactorizationError(int info) {
    if (info > 0)
        voru_error("Leading minor %d of downdated X'X is not positive definite.", info);
    if (info < 0)
        voru_error("Illegal argument %d to cholesky decomposition (dpotrf).", -info);
}

// updateSparseFactor, updateOffDiagonalBlockAndRandomEffectProjection,
// updateDenseBlockFactor, in this order (each reads what the previous one
// wrote): the steps of every evaluation.
void updateAugmentedDesignMatrixFactorizations(ModelView* view, LMMCache* cache) {
    updateSparseFactor(view);
    updateOffDiagonalBlockAndRandomEffectProjection(view, cache);
    updateDenseBlockFactor(view, cache);
}

// "L" := the LL' factor of P (A~A~' + 1.0 I) P' in place (the factor's own
// permutation and structure), deviance[logDetL2] := log det(L)^2.
void updateSparseFactor(ModelView* view) {
    view->deviance[logDetL2_POS] = refactorSparseSystem(&view->m, view->crossproduct, &view->l);
}

// target (rows x p) := source S^{-1}: column j > k gains t_j times column k
// (only the first `rows` entries of each column, rows <= the leading
// dimension ld of both). The identity basis copies.
static void mapToUserBasis(const WorkingBasis* basis, const double* source, int rows, int ld, int p,
                           double* target) {
    const int k = basis->interceptColumn;
    for (int j = 0; j < p; ++j) {
        const double* column = source + (size_t)j * ld;
        double* out = target + (size_t)j * ld;
        const double t = basis->columnShifts[j];
        if (k >= 0 && j > k) {
            const double* base = source + (size_t)k * ld;
            for (int i = 0; i < rows; ++i)
                out[i] = column[i] + t * base[i];
        } else {
            memcpy(out, column, (size_t)rows * sizeof(double));
        }
    }
}

// RZX_w := L^{-1} P A~ X~_w and the workspace's c_u := L^{-1} P A~ y~_w with
// one sparse triangular solve of p + 1 right-hand sides [P A~ X~_w | P A~
// y~_w]: the factor is traversed once. RZX_w stays in the workspace's
// jointProducts; "RZX" receives RZX_w S^{-1}, the block of the user's X~.
void updateOffDiagonalBlockAndRandomEffectProjection(const ModelView* view, LMMCache* cache) {
    const int p = view->p, q = view->q;
    const WorkingBasis* basis = cache->basis;
    double* products = cache->jointProducts;
    double* randomPart = products + (size_t)q * p;
    if (p > 0)
        multiplyWithPermutationInto(products, view->perm, &view->m, basis->design, p,
                                    cache->productScratch);
    multiplyWithPermutationInto(randomPart, view->perm, &view->m, basis->response, 1,
                                cache->productScratch);
    solveSparseCholeskySystem(CHOLMOD_L, &view->l, products, p + 1, products);
    if (p > 0 && q > 0)
        mapToUserBasis(basis, products, q, q, p, view->rzx);
    if (q > 0)
        memcpy(cache->randomEffectProjection, randomPart, (size_t)q * sizeof(double));
}

// RX_w (p x p) := the upper Cholesky factor of X~_w'X~_w - RZX_w'RZX_w +
// Omega, formed on the upper triangle, deviance[logDetRX2] := 2 sum_j log
// RX_w(j, j) (= that of RX: det S = 1). "RX" receives RX_w S^{-1} on its
// upper triangle (its strict lower triangle keeps its values). When the
// common scale cannot be profiled, the downdated cross-product before
// Omega is saved in the workspace: the Newton steps on sigma refactor it
// with sigma^2 Omega for each new sigma (the basis is then the user's).
void updateDenseBlockFactor(const ModelView* view, LMMCache* cache) {
    const int p = view->p;
    const WorkingBasis* basis = cache->basis;
    double* rx = basis->denseFactor;
    // X~_w'X~_w from the workspace, then the downdate by RZX_w'RZX_w.
    for (int j = 0; j < p; ++j)
        memcpy(rx + (size_t)j * p, cache->designCrossproduct + (size_t)j * p,
               (size_t)(j + 1) * sizeof(double));
    singleMatrixCrossproductWithUpdate(cache->jointProducts, view->q, p, -1.0, rx, 0,
                                       TRIANGLE_UPPER);
    if (view->commonScale != COMMON_SCALE_PROFILED && p > 0)
        memcpy(cache->downdatedCrossproduct, rx, (size_t)p * p * sizeof(double));
    addGaussianContributionToDenseBlock(view, rx);
    raiseDenseBlockFactorizationError(factorDenseBlock(rx, p, view->deviance + logDetRX2_POS));
    if (basis->identity)
        return;
    // The upper triangle column by column: rows 0 .. j of column j.
    const int k = basis->interceptColumn;
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i)
            view->rx[i + (size_t)j * p] =
                rx[i + (size_t)j * p] +
                (k >= 0 && j > k && i <= k ? basis->columnShifts[j] * rx[i + (size_t)k * p] : 0.0);
}

// block (p x p, column-major) gains Omega (times sigma^2 on the "absolute"
// scale) on its upper triangle; the strict lower triangle is not touched.
// sigma is the common scale the model holds (getCommonScaleEntry). Without
// a direct normal prior the block is unchanged.
void addGaussianContributionToDenseBlock(const ModelView* view, double* block) {
    const FixedEffectPrior* prior = &view->fixefPrior;
    if (prior->form == FIXED_PRIOR_NONE)
        return;
    const int p = view->p;
    const double sigma = *getCommonScaleEntry(view);
    const double multiplier = prior->absolute ? sigma * sigma : 1.0;

    switch (prior->form) {
    case FIXED_PRIOR_SPHERICAL: {
        const double d = prior->h[1] * prior->h[1] * multiplier;
        for (int j = 0; j < p; ++j)
            block[j + (size_t)j * p] += d;
        break;
    }
    case FIXED_PRIOR_DIAGONAL:
        for (int j = 0; j < p; ++j)
            block[j + (size_t)j * p] += prior->h[1 + j] * prior->h[1 + j] * multiplier;
        break;
    default:
        for (int j = 0; j < p; ++j)
            for (int i = 0; i <= j; ++i)
                block[i + (size_t)j * p] += prior->precision[i + (size_t)j * p] * multiplier;
        break;
    }
}
