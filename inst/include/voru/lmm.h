// The linear mixed-model engine: its workspace, the per-term structure of
// the random effects, the sparse design rotation and the evaluation steps.
#ifndef VORU_LMM_H
#define VORU_LMM_H

#include <voru/chm.h>

// Workspace of the linear engine. The record and its six arrays come from
// R's transient allocator, so an error raised during an evaluation cannot
// leak them; deleteLMMCache releases them on the normal path.
struct LMMCache {
    double* weightedDesign;           // n x p, X with row i times w_i
    double* weightedResponse;         // n, (y_i - offset_i) * w_i
    double* fixedEffectRightHandSide; // p, before the triangular solve
    double* downdatedCrossproduct;    // p x p, before the prior is added
    double* fixedEffectProjection;    // p, c_beta
    double* randomEffectProjection;   // q, c_u
    double responseSumOfSquares;
    double randomEffectProjectionSumOfSquares;
    void* allocatorMark; // R_alloc mark taken on creation (vmaxget)
};

struct TermStructure {
    int* numColumns; // nt entries: nc_i
    int* numLevels;  // nt entries: nlev_i
    int maxNumColumns;
};

LMMCache* createLMMCache(SEXP model);
void deleteLMMCache(LMMCache* cache);

void rotateSparseDesignMatrix(SEXP model);
void getSparseContentAndStructure(SEXP st, const int* gp, double** stValues,
                                  TermStructure* structure);
int getFactorForSparseRow(int row, int numTerms, const int* gp);
void applyPermutation(double* destination, const double* source, const int* permutation,
                      int length);
void multiplyWithPermutation(double* destination, const int* permutation,
                             const cholmod_sparse* m, const double* source, int k);

// Checks the slots that the engine reads (types, lengths, dimensions, the
// sparse index arrays and the factor) and raises an R error on a malformed
// linear model. Registered routines call it before their first evaluation.
void checkLinearModel(SEXP model);

// Weights and factorisations.
void updateWeights(SEXP model, LMMCache* cache);
void updateWeightedSparseDesign(SEXP model);
void updateWeightedDenseDesign(SEXP model, LMMCache* cache);
void updateAugmentedDesignMatrixFactorizations(SEXP model, LMMCache* cache);
void updateSparseFactor(SEXP model);
void updateOffDiagonalBlock(SEXP model, LMMCache* cache);
void updateDenseBlockFactor(SEXP model, LMMCache* cache);
void addGaussianContributionToDenseBlock(SEXP model, double* block);

// Projections, deviance and the common scale.
void calculateProjections(SEXP model, LMMCache* cache);
void calculatePenalizedWeightedResidualSumOfSquaresFromProjections(SEXP model, LMMCache* cache);
void rotateProjections(SEXP model, LMMCache* cache);
void updateDeviance(SEXP model);
void profileCommonScale(SEXP model);
double lmmCalculateDeviance(SEXP model, LMMCache* cache);
double lmmApproximateDeviance(SEXP model, LMMCache* cache);
void calculateCommonScaleDerivatives(SEXP model, const double* fixedEffectProjection,
                                     double* gradient, double* curvature);
double performOneStepOfNewtonsMethodForCommonScale(SEXP model, LMMCache* cache);
void calculateProjectionsForSingleArgumentAnova(SEXP model, double* randomEffectProjection,
                                                double* fixedEffectProjection);

extern "C" {
// Exported entry point (not registered): list(c_u, c_beta).
SEXP mer_update_projection(SEXP x);
}

#endif
