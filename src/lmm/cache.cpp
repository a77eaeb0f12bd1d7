// Workspace of the linear mixed-model engine.
//
// The record and its six arrays live in R's transient allocator: creation
// takes an allocator mark and keeps it in the record, deletion returns the
// allocator to that mark. An error raised while the workspace is in use
// unwinds through R, which then releases the blocks itself, so the
// workspace cannot leak. Between creation and deletion the caller may take
// further transient scratch, but must release it (vmaxset) before deletion
// or accept that deletion releases it too.
#include <voru/lmm.h>
#include <voru/core.h>
#include <voru/model.h>
#include <voru/errors.h>

// Creates the workspace of `model` (a linear model, s = 1):
//   weightedDesign(i, j) = X(i, j) * w_i           (n x p, column-major)
//   weightedResponse[i]  = (y_i - offset_i) * w_i   (n)
//   responseSumOfSquares = sum_i weightedResponse[i]^2
// with w_i = sqrtXWt[i] (1 when that slot is empty) and offset_i = 0 when
// "offset" is empty. The other arrays are sized (p, p x p, p, q) and left
// for the factorisation and projection steps to write.
LMMCache* createLMMCache(SEXP model) {
    const int* dims = getCheckedDims(model);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS];
    if (n < 0 || p < 0 || q < 0)
        zev4_error("dims slot not named or incorrect length");

    SEXP xSlot = R_do_slot(model, zev4_XSym);
    if (TYPEOF(xSlot) != REALSXP || XLENGTH(xSlot) != (R_xlen_t)n * p)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", "X", n, p);
    const double* x = REAL(xSlot);
    const double* y = getCheckedRealSlot(model, zev4_ySym, "y", n, 0);
    const double* offset = getCheckedRealSlot(model, zev4_offsetSym, "offset", n, 1);
    SEXP weightSlot = R_do_slot(model, zev4_sqrtXWtSym);
    if (TYPEOF(weightSlot) != REALSXP || (XLENGTH(weightSlot) != 0 && XLENGTH(weightSlot) < n))
        zev4_error("Slot %s must have length %d.", "sqrtXWt", n);
    const double* weights = XLENGTH(weightSlot) ? REAL(weightSlot) : NULL;

    void* mark = vmaxget();
    LMMCache* cache = (LMMCache*)R_alloc(1, sizeof(LMMCache));
    cache->allocatorMark = mark;
    cache->weightedDesign = (double*)R_alloc((size_t)n * p, sizeof(double));
    cache->weightedResponse = (double*)R_alloc(n, sizeof(double));
    cache->fixedEffectRightHandSide = (double*)R_alloc(p, sizeof(double));
    cache->downdatedCrossproduct = (double*)R_alloc((size_t)p * p, sizeof(double));
    cache->fixedEffectProjection = (double*)R_alloc(p, sizeof(double));
    cache->randomEffectProjection = (double*)R_alloc(q, sizeof(double));

    double sumOfSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = weights ? weights[i] : 1.0;
        for (int j = 0; j < p; ++j)
            cache->weightedDesign[i + (size_t)j * n] = x[i + (size_t)j * n] * w;
        const double response = (y[i] - (offset ? offset[i] : 0.0)) * w;
        cache->weightedResponse[i] = response;
        sumOfSquares += response * response;
    }
    cache->responseSumOfSquares = sumOfSquares;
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
