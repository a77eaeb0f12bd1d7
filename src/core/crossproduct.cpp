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
    double productCount = 0.0, pairCount = 0.0;
    for (int j = 0; j < ncol; ++j) {
        const double count = mp[j + 1] - mp[j];
        productCount += count * (count + 1.0) / 2.0;
        pairCount += count * (count - 1.0) / 2.0;
    }
    if (productCount > MAXIMUM_PRODUCTS_PER_ENTRY * (double)mp[ncol] ||
        productCount + q >= (double)INT_MAX)
        return NULL;
    const int numProducts = (int)productCount, numPairs = (int)pairCount;

    // The pairs bucketed by their column r_b (a counting sort): for each
    // pair its row r_a and its product number t, side by side.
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
    int* pairs = (int*)R_alloc(numPairs > 0 ? 2 * (size_t)numPairs : 1, sizeof(int));
    int* place = (int*)R_alloc(numProducts > 0 ? numProducts : 1, sizeof(int));
    int t = 0;
    for (int j = 0; j < ncol; ++j) {
        const int first = mp[j], last = mp[j + 1];
        if (last - first == 1) { // a single entry: its square alone
            place[t++] = -1 - mi[first];
            continue;
        }
        for (int b = first; b < last; ++b) {
            int* slot = pairs + 2 * (size_t)cursor[mi[b]];
            cursor[mi[b]] += b - first;
            for (int a = first; a < b; ++a, ++t, slot += 2) {
                slot[0] = mi[a];
                slot[1] = t;
            }
            place[t++] = -1 - mi[b]; // the diagonal of row mi[b], placed below
        }
    }

    // C's columns: the distinct rows of each bucket in first-seen order (a
    // stamp per row), then the diagonal.
    int* cp = (int*)R_alloc((size_t)q + 1, sizeof(int));
    int* ci = (int*)R_alloc((size_t)numPairs + q > 0 ? (size_t)numPairs + q : 1, sizeof(int));
    int* stamp = (int*)R_alloc(q > 0 ? q : 1, sizeof(int));
    int* position = (int*)R_alloc(q > 0 ? q : 1, sizeof(int));
    for (int r = 0; r < q; ++r)
        stamp[r] = -1;
    cp[0] = 0;
    int stored = 0;
    for (int r = 0; r < q; ++r) {
        const int* pair = pairs + 2 * (size_t)bucketStart[r];
        for (int k = bucketStart[r]; k < bucketStart[r + 1]; ++k, pair += 2) {
            const int row = pair[0];
            if (stamp[row] != r) {
                stamp[row] = r;
                position[row] = stored;
                ci[stored++] = row;
            }
            place[pair[1]] = position[row];
        }
        ci[stored++] = r;
        cp[r + 1] = stored;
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
