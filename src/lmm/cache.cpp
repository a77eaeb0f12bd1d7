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
#include <math.h>
#include <string.h>

// Creates the workspace of the view's linear model (s = 1):
//   weightedDesign(i, j) = X(i, j) * w_i           (n x p, column-major)
//   weightedResponse[i]  = (y_i - offset_i) * w_i   (n)
//   responseSumOfSquares = sum_i weightedResponse[i]^2
// with w_i = sqrtXWt[i] (1 when that slot is empty) and offset_i = 0 when
// "offset" is empty, the working basis (engine.h) and the cross-products
// X~_w'X~_w (upper triangle) and X~_w'y~_w of its design and response.
// The other arrays are sized (p, p x p, p, q, q max(p, 1), q (p + 1)) and
// left for the factorisation and projection steps to write.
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

    WorkingBasis* basis = (WorkingBasis*)R_alloc(1, sizeof(WorkingBasis));
    basis->columnShifts = (double*)R_alloc(p, sizeof(double));
    basis->fixedEffects = (double*)R_alloc(p, sizeof(double));
    basis->permutedEffects = (double*)R_alloc(q, sizeof(double));
    basis->ownDesign = basis->ownResponse = basis->ownDenseFactor = NULL;
    cache->basis = basis;

    if (weighted)
        weightDenseDesign(view->x, view->sqrtXWt, n, 1, p, cache->weightedDesign);
    formWeightedResponse(view, cache);
    formWorkingBasis(view, cache);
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

// The first column of the n x p design whose entries are all equal and
// nonzero, or -1.
static int findConstantColumn(const double* x, int n, int p) {
    for (int j = 0; j < p; ++j) {
        const double* column = x + (size_t)j * n;
        const double c = column[0];
        if (c == 0.0 || !R_FINITE(c))
            continue;
        int i = 1;
        while (i < n && column[i] == c)
            ++i;
        if (i == n)
            return j;
    }
    return -1;
}

// y_i - offset_i (y_i without an offset), before any weight.
static inline double responseValue(const ModelView* view, int i) {
    return view->offset ? view->y[i] - view->offset[i] : view->y[i];
}

// Centring pays where a vector's mean is large against its spread: the
// steps then lose about log10(1 + mean^2 / spread^2) digits to
// cancellation. Below a loss of two digits it is left as it is (so that
// data of ordinary location keep their results to the bit).
static const double largestUncentredRatio = 100.0;

// Does v (n entries; y - offset with `fromResponse`) need centring? One
// pass of the weighted sums of v and v^2, weights omega_i = w_i^2 (1
// without weights): a screen, whose cancellation for a mean far beyond the
// spread only makes the answer surer.
static int needsCentring(const ModelView* view, const double* v, int fromResponse) {
    const double* w = view->sqrtXWt;
    const int n = view->n;
    double total = 0.0, sum = 0.0, squares = 0.0;
    if (!w && !(fromResponse && view->offset)) {
        // The common case, in a loop the compiler can keep tight.
        const double* values = fromResponse ? view->y : v;
        for (int i = 0; i < n; ++i) {
            sum += values[i];
            squares += values[i] * values[i];
        }
        total = n;
    } else {
        for (int i = 0; i < n; ++i) {
            const double value = fromResponse ? responseValue(view, i) : v[i];
            const double omega = w ? w[i] * w[i] : 1.0;
            total += omega;
            sum += omega * value;
            squares += omega * value * value;
        }
    }
    if (!(total > 0.0))
        return 0;
    const double mean = sum / total;
    return mean * mean > largestUncentredRatio * (squares / total - mean * mean);
}

// The weighted least-squares coefficient t of v on the constant column
// `base` of X (baseSquares = sum omega base^2 > 0), with one pass of
// refinement on the residual v - t base, so that t is accurate to rounding
// when v is far from zero.
static double centringCoefficient(const ModelView* view, const double* v, int fromResponse,
                                  const double* base, double baseSquares) {
    if (!needsCentring(view, v, fromResponse))
        return 0.0;
    const double* w = view->sqrtXWt;
    double product = 0.0;
    for (int i = 0; i < view->n; ++i) {
        const double value = fromResponse ? responseValue(view, i) : v[i];
        product += (w ? w[i] * w[i] : 1.0) * value * base[i];
    }
    const double t = product / baseSquares;
    double correction = 0.0;
    for (int i = 0; i < view->n; ++i) {
        const double value = fromResponse ? responseValue(view, i) : v[i];
        correction += (w ? w[i] * w[i] : 1.0) * (value - t * base[i]) * base[i];
    }
    return t + correction / baseSquares;
}

// Responses whose largest centred entry lies within 2^+-256 are used at
// their own size (their squares cannot overflow or underflow); beyond it
// the working response is scaled to [0.5, 1).
static const int largestUnscaledExponent = 256;

// The centring is applied before the weights: a response or covariate far
// from zero minus its mean is exact (both are close), and the weights then
// multiply values of ordinary size. Weighting the large values first would
// round them at eps times their size.
void formWorkingBasis(const ModelView* view, LMMCache* cache) {
    const int n = view->n, p = view->p;
    WorkingBasis* basis = cache->basis;
    const double* design = getDesignSource(view, cache);
    const double* response = getResponseSource(view, cache);
    const double* w = view->sqrtXWt;

    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        if (fabs(response[i]) > largest)
            largest = fabs(response[i]);
    basis->largestResponse = largest;

    // Both changes need the criteria to be invariant under them: no prior
    // on the fixed effects.
    const int invariant = view->fixefPrior.form == FIXED_PRIOR_NONE;
    int k = invariant && n > 0 ? findConstantColumn(view->x, n, p) : -1;
    const double* base = k >= 0 ? view->x + (size_t)k * n : NULL;
    // sum omega base^2 = c^2 sum omega for the constant c of the column.
    double baseSquares = 0.0;
    if (base && w)
        for (int i = 0; i < n; ++i)
            baseSquares += w[i] * w[i];
    else if (base)
        baseSquares = n;
    if (base)
        baseSquares *= base[0] * base[0];
    if (!(baseSquares > 0.0 && R_FINITE(baseSquares)))
        k = -1, base = NULL;
    for (int j = 0; j < p; ++j)
        basis->columnShifts[j] =
            j > k && base ? centringCoefficient(view, view->x + (size_t)j * n, 0, base, baseSquares)
                          : 0.0;
    basis->responseShift = base ? centringCoefficient(view, NULL, 1, base, baseSquares) : 0.0;
    int centred = basis->responseShift != 0.0;
    for (int j = 0; j < p; ++j)
        centred = centred || basis->columnShifts[j] != 0.0;
    if (!centred)
        k = -1, base = NULL;

    // The centred, weighted response w_i (y_i - offset_i - t_y x_ik).
    double largestCentred = base ? 0.0 : largest;
    for (int i = 0; base && i < n; ++i) {
        const double centred =
            base ? (responseValue(view, i) - basis->responseShift * base[i]) * (w ? w[i] : 1.0)
                 : response[i];
        if (fabs(centred) > largestCentred)
            largestCentred = fabs(centred);
    }
    int exponent = 0;
    if (invariant && largestCentred > 0.0 && R_FINITE(largestCentred)) {
        frexp(largestCentred, &exponent);
        if (exponent >= -largestUnscaledExponent && exponent <= largestUnscaledExponent)
            exponent = 0;
    }
    basis->interceptColumn = k;
    basis->exponent = exponent;
    basis->largestCentredResponse = largestCentred;
    basis->identity = k < 0 && exponent == 0;

    if (basis->identity) {
        basis->design = design;
        basis->response = response;
        basis->denseFactor = view->rx;
        basis->responseSumOfSquares = cache->responseSumOfSquares;
        return;
    }
    if (basis->ownResponse == NULL) {
        basis->ownDesign = (double*)R_alloc((size_t)n * p, sizeof(double));
        basis->ownResponse = (double*)R_alloc(n, sizeof(double));
        basis->ownDenseFactor = (double*)R_alloc((size_t)p * p, sizeof(double));
        for (size_t entry = 0; entry < (size_t)p * p; ++entry)
            basis->ownDenseFactor[entry] = 0.0;
    }
    for (int j = 0; base && j < p; ++j) {
        const double* column = view->x + (size_t)j * n;
        double* target = basis->ownDesign + (size_t)j * n;
        if (j <= k) {
            memcpy(target, design + (size_t)j * n, (size_t)n * sizeof(double));
            continue;
        }
        const double t = basis->columnShifts[j];
        for (int i = 0; i < n; ++i)
            target[i] = (column[i] - t * base[i]) * (w ? w[i] : 1.0);
    }
    double sumOfSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double centred =
            base ? (responseValue(view, i) - basis->responseShift * base[i]) * (w ? w[i] : 1.0)
                 : response[i];
        basis->ownResponse[i] = ldexp(centred, -exponent);
        sumOfSquares += basis->ownResponse[i] * basis->ownResponse[i];
    }
    basis->design = base ? basis->ownDesign : design;
    basis->response = basis->ownResponse;
    basis->denseFactor = basis->ownDenseFactor;
    basis->responseSumOfSquares = sumOfSquares;
}
