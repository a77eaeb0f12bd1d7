// Weighted designs of the linear engine. With square-root weights w_j
// ("sqrtXWt"), observation j enters the least-squares problem as
// w_j (y_j - offset_j) = w_j (x_j' beta + a_j' u) + noise, so both designs
// and the response have observation j (a column of A, a row of X) scaled
// by w_j. Without weights the designs are used as they stand.
#include "engine.h"
#include <voru/model.h>

// updateWeightedSparseDesign, then updateWeightedDenseDesign.
void updateWeights(SEXP model, LMMCache* cache)
{
    updateWeightedSparseDesign(model);
    updateWeightedDenseDesign(model, cache);
}

// With weights: Cx[k] := A.x[k] * w_j for every stored entry k of column j
// of A (q x n). Overwrites "Cx"; nothing happens without weights.
void updateWeightedSparseDesign(SEXP model)
{
    const double* w = SLOT_REAL_NULL(model, zev4_sqrtXWtSym);
    if (w == NULL) return;
    cholmod_sparse header;
    const cholmod_sparse* a =
        M_as_cholmod_sparse(&header, R_do_slot(model, zev4_ASym), (Rboolean)TRUE, (Rboolean)FALSE);
    double* weighted = SLOT_REAL_NULL(model, zev4_CxSym);
    if (weighted == NULL) raiseMissingWeightedDesign();
    const int n = (int)a->ncol;
    const int* columnStart = (const int*)a->p;
    const double* values = (const double*)a->x;
    for (int j = 0; j < n; ++j)
        for (int k = columnStart[j]; k < columnStart[j + 1]; ++k) weighted[k] = values[k] * w[j];
}

// weightedResponse[i] := (y_i - offset_i), times w_i with weights; with
// weights also weightedDesign(i, j) := w_i X(i, j) (n x p) and
// responseSumOfSquares := sum_i weightedResponse[i]^2. Without weights the
// design copy and the sum of squares keep the values of createLMMCache.
void updateWeightedDenseDesign(SEXP model, LMMCache* cache)
{
    const int* dims = DIMS_SLOT(model);
    const int n = dims[n_POS], p = dims[p_POS];
    const double* y = REAL(R_do_slot(model, zev4_ySym));
    const double* offset = SLOT_REAL_NULL(model, zev4_offsetSym);
    const double* w = SLOT_REAL_NULL(model, zev4_sqrtXWtSym);
    double* response = cache->weightedResponse;
    for (int i = 0; i < n; ++i) response[i] = offset ? y[i] - offset[i] : y[i];
    if (w == NULL) return;

    const double* x = REAL(R_do_slot(model, zev4_XSym));
    double* design = cache->weightedDesign;
    double sumOfSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        response[i] *= w[i];
        sumOfSquares += response[i] * response[i];
        for (int j = 0; j < p; ++j) design[i + (size_t)j * n] = w[i] * x[i + (size_t)j * n];
    }
    cache->responseSumOfSquares = sumOfSquares;
}
