// SPDX-License-Identifier: GPL-2.0-or-later
// Workspace of the linear mixed-model engine.
//
// The record and its six arrays live in R's transient allocator: creation
// takes an allocator mark and keeps it in the record, deletion returns the
// allocator to that mark. An error raised while the workspace is in use
// unwinds through R, which then releases the blocks itself, so the
// workspace cannot leak. Between creation and deletion the caller may take
// further transient scratch, but must release it (vmaxset) before deletion
// or accept that deletion releases it too.
#include "engine.h"

// Creates the workspace of the view's linear model (s = 1):
//   weightedDesign(i, j) = X(i, j) * w_i           (n x p, column-major)
//   weightedResponse[i]  = (y_i - offset_i) * w_i   (n)
//   responseSumOfSquares = sum_i weightedResponse[i]^2
// with w_i = sqrtXWt[i] (1 when that slot is empty) and offset_i = 0 when
// "offset" is empty, and the cross-products X~'X~ (upper triangle) and
// X~'y~ of the design source and the response source. The other arrays
// are sized (p, p x p, p, q, q max(p, 1), q (p + 1)) and left for the factorisation
// and projection steps to write.
LMMCache* createLMMCache(const ModelView* view) {
    const int n = view->n, p = view->p, q = view->q;

    void* mark = vmaxget();
    LMMCache* cache = (LMMCache*)R_alloc(1, sizeof(LMMCache));
    cache->allocatorMark = mark;
    // Without weights the design source is "X" itself and, without an
    // offset too, the response source is "y": the workspace then shares
    // their storage instead of copying them (nothing writes either array).
    const int weighted = view->sqrtXWt != NULL;
    cache->weightedDesign = weighted ? (double*)R_alloc((size_t)n * p, sizeof(double)) : view->x;
    cache->weightedResponse =
        weighted || view->offset ? (double*)R_alloc(n, sizeof(double)) : view->y;
    cache->fixedEffectRightHandSide = (double*)R_alloc(p, sizeof(double));
    cache->downdatedCrossproduct = (double*)R_alloc((size_t)p * p, sizeof(double));
    cache->fixedEffectProjection = (double*)R_alloc(p, sizeof(double));
    cache->randomEffectProjection = (double*)R_alloc(q, sizeof(double));
    cache->designCrossproduct = (double*)R_alloc((size_t)p * p, sizeof(double));
    cache->designResponseProduct = (double*)R_alloc(p, sizeof(double));
    cache->productScratch = (double*)R_alloc((size_t)q * (p > 1 ? p : 1), sizeof(double));
    cache->jointProducts =
        (double*)R_alloc((size_t)q * (p + 1) > 0 ? (size_t)q * (p + 1) : 1, sizeof(double));

    if (weighted)
        weightDenseDesign(view->x, view->sqrtXWt, n, 1, p, cache->weightedDesign);
    formWeightedResponse(view, cache);
    formDesignCrossproducts(view, cache);
    cache->randomEffectProjectionSumOfSquares = 0.0;
    return cache;
}

// Releases the workspace: the transient allocator returns to the mark
// taken on creation, which frees the record, its arrays and any transient
// scratch taken after it.
void deleteLMMCache(LMMCache* cache) {
    if (cache == NULL)
        return;
    vmaxset(cache->allocatorMark);
}
