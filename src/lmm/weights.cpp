// SPDX-License-Identifier: GPL-2.0-or-later
// Weighted designs of the linear engine. With square-root weights w_j
// ("sqrtXWt"), observation j enters the least-squares problem as
// w_j (y_j - offset_j) = w_j (x_j' beta + a_j' u) + noise, so both designs
// and the response have observation j (a column of A, a row of X) scaled
// by w_j. Without weights the designs are used as they stand.
#include "engine.h"
#include <voru/dense.h>

// updateWeightedSparseDesign, then updateWeightedDenseDesign.
void updateWeights(ModelView* view, LMMCache* cache) {
    updateWeightedSparseDesign(view);
    updateWeightedDenseDesign(view, cache);
}

// With weights: Cx[k] := A.x[k] * w_j for every stored entry k of column j
// of A (q x n). Overwrites "Cx"; nothing happens without weights.
void updateWeightedSparseDesign(ModelView* view) {
    updateFactoredMatrix(view, view->sqrtXWt);
}

// weightedResponse[i] := (y_i - offset_i), times w_i with weights; with
// weights also weightedDesign(i, j) := w_i X(i, j) (n x p) and
// responseSumOfSquares := sum_i weightedResponse[i]^2. Without weights the
// design copy and the sum of squares keep the values of createLMMCache.
// Then the cross-products of the workspace.
void updateWeightedDenseDesign(const ModelView* view, LMMCache* cache) {
    formWeightedResponse(view, cache);
    if (view->sqrtXWt)
        weightDenseDesign(view->x, view->sqrtXWt, view->n, 1, view->p, cache->weightedDesign);
    formDesignCrossproducts(view, cache);
}

// designCrossproduct := X~'X~ on the upper triangle and designResponseProduct
// := X~'y~, from the design and response sources.
void formDesignCrossproducts(const ModelView* view, LMMCache* cache) {
    const int n = view->n, p = view->p;
    if (p == 0)
        return;
    singleMatrixCrossproduct(getDesignSource(view, cache), n, p, cache->designCrossproduct, 0,
                             TRIANGLE_UPPER);
    multiplyMatrixByVector(getDesignSource(view, cache), n, p, 1, getResponseSource(view, cache),
                           cache->designResponseProduct);
}

// weightedResponse[i] := (y_i - offset_i) w_i (w_i = 1 without weights,
// offset_i = 0 without an offset) and responseSumOfSquares := the sum of
// their squares, accumulated in ascending i. Without weights the sum is
// the one the workspace was created with.
void formWeightedResponse(const ModelView* view, LMMCache* cache) {
    const double *y = view->y, *offset = view->offset, *w = view->sqrtXWt;
    double sumOfSquares = 0.0;
    if (!w && !offset) {
        // The workspace's response is "y" itself (createLMMCache).
        for (int i = 0; i < view->n; ++i)
            sumOfSquares += y[i] * y[i];
        cache->responseSumOfSquares = sumOfSquares;
        return;
    }
    double* response = cache->weightedResponse;
    for (int i = 0; i < view->n; ++i) {
        response[i] = offset ? y[i] - offset[i] : y[i];
        if (w)
            response[i] *= w[i];
        sumOfSquares += response[i] * response[i];
    }
    cache->responseSumOfSquares = sumOfSquares;
}
