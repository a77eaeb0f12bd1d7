// SPDX-License-Identifier: GPL-2.0-or-later
// The symmetric crossproduct C = M M' of the factored matrix, formed here
// so that CHOLMOD factors C + I directly.
//
// Handed the q x n matrix M itself, CHOLMOD forms M M' inside every
// numeric factorisation from two transposed copies of M (values included).
// M's pattern is fixed for the life of a model, so the pattern of the
// upper triangle of C and, for every product M(a, j) M(b, j) of a column
// j, the place of C(a, b) among C's stored entries are found once (the
// plan); each refactorisation then scatters the products into C's values
// and CHOLMOD transposes only C (of order q, with as many entries as
// distinct pairs of random effects that share an observation).
//
// The plan is made for M with at most five entries in each column on
// average (at most three products per stored entry), so that its places
// take no more memory than M; beyond that CHOLMOD forms M M' itself.
//
// The plan. The pairs of a column with entries at rows r_0 < ... < r_m-1
// are enumerated b = 0 .. m-1, a = 0 .. b, product number t counting
// through all columns in that order; place[t] is the index in C's values
// of C(r_a, r_b) (column r_b, upper triangle). C's column r holds its
// strictly upper rows in the order in which they first occur, then the
// diagonal; every diagonal entry is stored, so that a random effect
// without observations still has its entry (0) of C.
#include <voru/lsq.h>
#include <voru/errors.h>
#include <limits.h>
#include <string.h>

static const double MAXIMUM_PRODUCTS_PER_ENTRY = 3.0;

CrossproductPlan* planCrossproduct(const cholmod_sparse* m) {
    const int q = (int)m->nrow, ncol = (int)m->ncol;
    const int *mp = (const int*)m->p, *mi = (const int*)m->i;

    // Products of all columns, and the strictly upper pairs among them.
    // Beyond MAXIMUM_PRODUCTS_PER_ENTRY products per stored entry (more
    // than five entries in a column) the places would take more memory
    // than M itself: no plan.
    double products = 0.0, pairs = 0.0;
    for (int j = 0; j < ncol; ++j) {
        const double count = mp[j + 1] - mp[j];
        products += count * (count + 1.0) / 2.0;
        pairs += count * (count - 1.0) / 2.0;
    }
    if (products > MAXIMUM_PRODUCTS_PER_ENTRY * (double)mp[ncol] || products + q >= (double)INT_MAX)
        return NULL;
    const int numProducts = (int)products, numPairs = (int)pairs;

    // The pairs bucketed by their column r_b (a counting sort): for each
    // pair its row r_a and its product number t.
    int* bucketStart = (int*)R_alloc((size_t)q + 1, sizeof(int));
    for (int r = 0; r <= q; ++r)
        bucketStart[r] = 0;
    for (int j = 0; j < ncol; ++j)
        for (int b = mp[j] + 1; b < mp[j + 1]; ++b)
            bucketStart[mi[b] + 1] += b - mp[j];
    for (int r = 0; r < q; ++r)
        bucketStart[r + 1] += bucketStart[r];
    int* cursor = (int*)R_alloc((size_t)q + 1, sizeof(int));
    memcpy(cursor, bucketStart, ((size_t)q + 1) * sizeof(int));
    int* pairRow = (int*)R_alloc(numPairs > 0 ? numPairs : 1, sizeof(int));
    int* pairProduct = (int*)R_alloc(numPairs > 0 ? numPairs : 1, sizeof(int));
    int* place = (int*)R_alloc(numProducts > 0 ? numProducts : 1, sizeof(int));
    int t = 0;
    for (int j = 0; j < ncol; ++j)
        for (int b = mp[j]; b < mp[j + 1]; ++b) {
            for (int a = mp[j]; a < b; ++a, ++t) {
                const int slot = cursor[mi[b]]++;
                pairRow[slot] = mi[a];
                pairProduct[slot] = t;
            }
            place[t++] = -1 - mi[b]; // the diagonal of row mi[b], placed below
        }

    // C's columns: distinct rows of each bucket in first-seen order (a
    // stamp per row), then the diagonal. `place` first receives the
    // position within the column.
    int* cp = (int*)R_alloc((size_t)q + 1, sizeof(int));
    int* stamp = (int*)R_alloc(q > 0 ? q : 1, sizeof(int));
    int* local = (int*)R_alloc(q > 0 ? q : 1, sizeof(int));
    for (int r = 0; r < q; ++r)
        stamp[r] = -1;
    cp[0] = 0;
    int stored = 0;
    for (int r = 0; r < q; ++r) {
        int distinct = 0;
        for (int k = bucketStart[r]; k < bucketStart[r + 1]; ++k) {
            const int row = pairRow[k];
            if (stamp[row] != r) {
                stamp[row] = r;
                local[row] = distinct++;
            }
            place[pairProduct[k]] = stored + local[row];
        }
        stored += distinct + 1;
        cp[r + 1] = stored;
    }
    int* ci = (int*)R_alloc(stored > 0 ? stored : 1, sizeof(int));
    for (int r = 0; r < q; ++r) {
        for (int k = bucketStart[r]; k < bucketStart[r + 1]; ++k)
            ci[place[pairProduct[k]]] = pairRow[k];
        ci[cp[r + 1] - 1] = r;
    }
    // The diagonal products: C(r, r) is the last entry of column r.
    for (int k = 0; k < numProducts; ++k)
        if (place[k] < 0)
            place[k] = cp[-place[k]] - 1;

    double* cx = (double*)R_alloc(stored > 0 ? stored : 1, sizeof(double));
    CrossproductPlan* plan = (CrossproductPlan*)R_alloc(1, sizeof(CrossproductPlan));
    memset(&plan->c, 0, sizeof plan->c);
    plan->c.nrow = plan->c.ncol = q;
    plan->c.nzmax = stored;
    plan->c.p = cp;
    plan->c.i = ci;
    plan->c.x = cx;
    plan->c.stype = 1;
    plan->c.itype = CHOLMOD_INT;
    plan->c.xtype = CHOLMOD_REAL;
    plan->c.dtype = CHOLMOD_DOUBLE;
    plan->c.sorted = 0;
    plan->c.packed = 1;
    plan->place = place;
    plan->numProducts = numProducts;
    return plan;
}

void formCrossproduct(const cholmod_sparse* m, const CrossproductPlan* plan) {
    const int ncol = (int)m->ncol;
    const int* mp = (const int*)m->p;
    const double* mx = (const double*)m->x;
    const int* place = plan->place;
    double* cx = (double*)plan->c.x;
    const int stored = ((const int*)plan->c.p)[plan->c.ncol];
    for (int k = 0; k < stored; ++k)
        cx[k] = 0.0;
    int t = 0;
    for (int j = 0; j < ncol; ++j)
        for (int b = mp[j]; b < mp[j + 1]; ++b) {
            const double xb = mx[b];
            for (int a = mp[j]; a < b; ++a)
                cx[place[t++]] += mx[a] * xb;
            cx[place[t++]] += xb * xb;
        }
}
