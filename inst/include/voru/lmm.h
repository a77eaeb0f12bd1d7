// SPDX-License-Identifier: GPL-2.0-or-later
// The linear mixed-model engine: its workspace and the evaluation steps of
// the ML and REML criteria, all on a decoded model view (voru/view.h) and
// the shared least-squares steps (voru/lsq.h).
#ifndef VORU_LMM_H
#define VORU_LMM_H

#include <voru/lsq.h>

// Workspace of the linear engine. The record and its arrays come from R's
// transient allocator, so an error raised during an evaluation cannot leak
// them; deleteLMMCache releases them on the normal path.
//
// The weighted design and response and their cross-products depend only on
// "X", "y", "offset" and "sqrtXWt", which no evaluation changes: they are
// formed on creation (and again by updateWeightedDenseDesign), not in every
// evaluation, and a workspace serves the evaluations of one model whose
// slots keep those values.
struct LMMCache {
    double* weightedDesign;           // n x p, X with row i times w_i
    double* weightedResponse;         // n, (y_i - offset_i) * w_i
    double* fixedEffectRightHandSide; // p, before the triangular solve
    double* downdatedCrossproduct;    // p x p, before the prior is added
    double* fixedEffectProjection;    // p, c_beta
    double* randomEffectProjection;   // q, c_u
    double responseSumOfSquares;
    double randomEffectProjectionSumOfSquares;
    void* allocatorMark;           // R_alloc mark taken on creation (vmaxget)
    double* designCrossproduct;    // p x p, X~'X~ on the upper triangle
    double* designResponseProduct; // p, X~'y~
    double* productScratch;        // q max(p, 1): sparse products' scratch
    double* jointProducts;         // q (p + 1): [P M X~ | P M y~], solved in place
    struct WorkingBasis* basis;    // the basis the steps work in (src/lmm/engine.h)
};

LMMCache* createLMMCache(const ModelView* view);
void deleteLMMCache(LMMCache* cache);

// Weights and factorisations.
void updateWeights(ModelView* view, LMMCache* cache);
void updateWeightedSparseDesign(ModelView* view);
void updateWeightedDenseDesign(const ModelView* view, LMMCache* cache);
void updateAugmentedDesignMatrixFactorizations(ModelView* view, LMMCache* cache);
void updateSparseFactor(ModelView* view);
void updateDenseBlockFactor(const ModelView* view, LMMCache* cache);
void addGaussianContributionToDenseBlock(const ModelView* view, double* block);

// Projections, deviance and the common scale. c_u comes with RZX from
// the factorisations' one sparse solve; calculateFixedEffectProjection
// forms c_beta from it.
void calculateFixedEffectProjection(const ModelView* view, LMMCache* cache);
void calculatePenalizedWeightedResidualSumOfSquaresFromProjections(const ModelView* view,
                                                                   LMMCache* cache);
void rotateProjections(const ModelView* view, LMMCache* cache);
void updateDeviance(const ModelView* view, const LMMCache* cache);
void profileCommonScale(const ModelView* view, const LMMCache* cache);
// Rotation, weights, the three factorisations, the projections and pwrss:
// everything of an evaluation that does not depend on sigma.
void prepareLinearModelEvaluation(ModelView* view, LMMCache* cache);
double lmmCalculateDeviance(ModelView* view, LMMCache* cache);
double lmmApproximateDeviance(ModelView* view, LMMCache* cache);
void calculateCommonScaleDerivatives(const ModelView* view, const double* fixedEffectProjection,
                                     double* gradient, double* curvature);
double performOneStepOfNewtonsMethodForCommonScale(const ModelView* view, LMMCache* cache);
void calculateProjectionsForSingleArgumentAnova(ModelView* view, double* randomEffectProjection,
                                                double* fixedEffectProjection);

extern "C" {
// Exported entry point (not registered): list(c_u, c_beta).
SEXP mer_update_projection(SEXP x);
}

#endif
