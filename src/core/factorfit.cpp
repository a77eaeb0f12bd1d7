// SPDX-License-Identifier: GPL-2.0-or-later
// Does a stored factor fit the matrix it is about to refactor?
//
// A numeric refactorisation through CHOLMOD reuses the host factor's own
// storage: a simplicial column that runs out of room is reallocated, which
// the host's memory does not allow, and a supernodal block is addressed
// through the factor's pattern without bounds. A factor analysed for the
// pattern of M (q x n) never needs either, so when a model is decoded (once
// per registered call, before any of the call's refactorisations) the
// factor is checked to be that analysis:
//   - its ordering and permutation agree (a natural ordering stores the
//     identity) and the permutation is one;
//   - its structure is a Cholesky structure: each column starts at its
//     diagonal, rows increase, and the rows of column j below its parent
//     p (the first row after the diagonal) are rows of column p, so that
//     eliminating j fills nothing outside the structure;
//   - for each column of P M, its rows (a clique of P M M' P') lie in the
//     column of its first row; with the closure above every entry of
//     P (M M' + I) P' and of its fill is then stored;
//   - a supernodal factor's value blocks and update-matrix size are as
//     large as its pattern asks.
// The cost is O(nnz(L) + nnz(M) + q), small against the numeric
// factorisation. Scratch (6q + 3 + 2 ncol(M) integers) is released before
// returning.
#include <voru/core.h>
#include <voru/errors.h>
#include <R.h>

[[noreturn]] static void raiseUnfitFactor(void) {
    voru_error("the factor L does not fit the pattern of the matrix it factors");
}

// Checks that rows[from .. to - 1] increase strictly and exceed `after`.
static void checkIncreasing(const int* rows, int from, int to, int after) {
    for (int k = from; k < to; ++k) {
        if (rows[k] <= after)
            raiseUnfitFactor();
        after = rows[k];
    }
}

// inverse[Perm[k]] = k, after checking that Perm is a permutation of
// 0 .. q-1 that agrees with the factor's ordering.
static void invertPermutation(const cholmod_factor* l, int* inverse) {
    const int q = (int)l->n;
    const int* perm = (const int*)l->Perm;
    if (l->ordering < CHOLMOD_NATURAL || l->ordering > CHOLMOD_POSTORDERED)
        raiseUnfitFactor();
    for (int k = 0; k < q; ++k)
        inverse[k] = -1;
    for (int k = 0; k < q; ++k) {
        const int row = perm ? perm[k] : k;
        if (row < 0 || row >= q || inverse[row] >= 0)
            raiseUnfitFactor();
        if (l->ordering == CHOLMOD_NATURAL && row != k)
            raiseUnfitFactor();
        inverse[row] = k;
    }
}

// childStart (count + 1) and children (count): the items 0 .. count - 1
// grouped by parentOf[item] (-1: no parent), children of parent t at
// children[childStart[t] .. childStart[t + 1]).
static void groupByParent(const int* parentOf, int count, int* childStart, int* children) {
    for (int t = 0; t <= count; ++t)
        childStart[t] = 0;
    for (int j = 0; j < count; ++j)
        if (parentOf[j] >= 0)
            ++childStart[parentOf[j] + 1];
    for (int t = 0; t < count; ++t)
        childStart[t + 1] += childStart[t];
    // Filling moves each start to the next one; shifting restores them.
    for (int j = 0; j < count; ++j)
        if (parentOf[j] >= 0)
            children[childStart[parentOf[j]]++] = j;
    for (int t = count; t > 0; --t)
        childStart[t] = childStart[t - 1];
    childStart[0] = 0;
}

// Column j of a simplicial factor: rows[p[j] .. p[j] + nz[j]).
static void checkSimplicialStructure(const cholmod_factor* l, int* scratch) {
    const int q = (int)l->n;
    const int *p = (const int*)l->p, *rows = (const int*)l->i, *nz = (const int*)l->nz;
    for (int j = 0; j < q; ++j) {
        if (nz[j] < 1 || rows[p[j]] != j)
            raiseUnfitFactor();
        checkIncreasing(rows, p[j] + 1, p[j] + nz[j], j);
    }
    // Closure, parent by parent: the parent's rows are stamped once, then
    // every row of each child below the parent row must carry the stamp.
    int *parentOf = scratch, *childStart = scratch + q, *children = scratch + 2 * q + 1,
        *stamp = scratch + 3 * q + 1;
    for (int j = 0; j < q; ++j)
        parentOf[j] = nz[j] >= 2 ? rows[p[j] + 1] : -1;
    groupByParent(parentOf, q, childStart, children);
    for (int r = 0; r < q; ++r)
        stamp[r] = -1;
    for (int parent = 0; parent < q; ++parent) {
        if (childStart[parent] == childStart[parent + 1])
            continue;
        for (int k = p[parent] + 1; k < p[parent] + nz[parent]; ++k)
            stamp[rows[k]] = parent;
        for (int c = childStart[parent]; c < childStart[parent + 1]; ++c) {
            const int j = children[c];
            for (int k = p[j] + 2; k < p[j] + nz[j]; ++k)
                if (stamp[rows[k]] != parent)
                    raiseUnfitFactor();
        }
    }
}

// Supernode s holds columns super[s] .. super[s + 1] - 1 and the rows
// s[pi[s] .. pi[s + 1]), the first of them its own columns; its values are
// an nsrow x nscol block at x + px[s]. `owner` (q) receives each column's
// supernode.
static void checkSupernodalStructure(const cholmod_factor* l, int* owner, int* scratch) {
    const int nsuper = (int)l->nsuper;
    const int *first = (const int*)l->super, *pi = (const int*)l->pi, *px = (const int*)l->px,
              *rows = (const int*)l->s;
    size_t updateSize = 0, extraRows = 0;
    for (int s = 0; s < nsuper; ++s) {
        const int nscol = first[s + 1] - first[s], nsrow = pi[s + 1] - pi[s];
        if (nsrow < nscol || (double)(px[s + 1] - px[s]) < (double)nsrow * nscol)
            raiseUnfitFactor();
        for (int t = 0; t < nscol; ++t)
            if (rows[pi[s] + t] != first[s] + t)
                raiseUnfitFactor();
        checkIncreasing(rows, pi[s] + nscol, pi[s + 1], first[s + 1] - 1);
        for (int j = first[s]; j < first[s + 1]; ++j)
            owner[j] = s;
        if ((size_t)(nsrow - nscol) > extraRows)
            extraRows = nsrow - nscol;
    }
    // Closure, parent by parent: the rows below the parent row that fall
    // beyond the parent's own columns lie in the parent's rows. The
    // parent's rows are stamped once for all its children.
    const int q = (int)l->n;
    int *parentOf = scratch, *childStart = scratch + nsuper, *children = scratch + 2 * nsuper + 1,
        *stamp = scratch + 3 * nsuper + 1;
    for (int s = 0; s < nsuper; ++s) {
        const int k = pi[s] + first[s + 1] - first[s];
        parentOf[s] = k < pi[s + 1] ? owner[rows[k]] : -1;
    }
    groupByParent(parentOf, nsuper, childStart, children);
    for (int r = 0; r < q; ++r)
        stamp[r] = -1;
    for (int parent = 0; parent < nsuper; ++parent) {
        if (childStart[parent] == childStart[parent + 1])
            continue;
        for (int k = pi[parent] + first[parent + 1] - first[parent]; k < pi[parent + 1]; ++k)
            stamp[rows[k]] = parent;
        for (int c = childStart[parent]; c < childStart[parent + 1]; ++c) {
            const int s = children[c];
            for (int t = pi[s] + first[s + 1] - first[s] + 1; t < pi[s + 1]; ++t)
                if (rows[t] >= first[parent + 1] && stamp[rows[t]] != parent)
                    raiseUnfitFactor();
        }
    }
    for (int s = 0; s < nsuper; ++s) {
        const int nscol = first[s + 1] - first[s], end = pi[s + 1];
        int k = pi[s] + nscol;
        if (k == end)
            continue;
        // Update matrices: the rows that fall into one later supernode, times
        // all rows from there on.
        while (k < end) {
            const int target = owner[rows[k]];
            int next = k;
            while (next < end && rows[next] < first[target + 1])
                ++next;
            const size_t size = (size_t)(next - k) * (size_t)(end - k);
            if (size > updateSize)
                updateSize = size;
            k = next;
        }
    }
    if (l->maxcsize < updateSize || l->maxesize < extraRows)
        raiseUnfitFactor();
}

// stamp[r] := column for every row r (permuted) that column `column` of
// the factor stores, its diagonal included.
static void stampColumnRows(const cholmod_factor* l, const int* owner, int column, int* stamp) {
    if (!l->is_super) {
        const int *p = (const int*)l->p, *nz = (const int*)l->nz, *rows = (const int*)l->i;
        for (int k = p[column]; k < p[column] + nz[column]; ++k)
            stamp[rows[k]] = column;
        return;
    }
    const int *first = (const int*)l->super, *pi = (const int*)l->pi, *rows = (const int*)l->s;
    const int s = owner[column];
    // The supernode's own columns from `column` on form a dense triangle.
    for (int r = column; r < first[s + 1]; ++r)
        stamp[r] = column;
    for (int k = pi[s] + first[s + 1] - first[s]; k < pi[s + 1]; ++k)
        stamp[rows[k]] = column;
}

void checkFactorFitsPattern(const cholmod_sparse* m, const cholmod_factor* l) {
    const int q = (int)l->n;
    if ((int)m->nrow != q)
        raiseUnfitFactor();
    if (q == 0)
        return;
    void* mark = vmaxget();
    int* inverse = (int*)R_alloc(q, sizeof(int));
    int* owner = (int*)R_alloc(q, sizeof(int));
    invertPermutation(l, inverse);
    // Scratch of the closure checks: 3 (supernodes or columns) + 1 + q.
    int* closure = (int*)R_alloc(4 * (size_t)q + 1, sizeof(int));
    if (l->is_super)
        checkSupernodalStructure(l, owner, closure);
    else
        checkSimplicialStructure(l, closure);

    // Each column of P M is a clique of P M M' P': its rows must lie in the
    // column of its first (smallest) row. The columns are bucketed by that
    // row, so that each factor column's rows are stamped once.
    const int *mp = (const int*)m->p, *mi = (const int*)m->i;
    const int ncol = (int)m->ncol;
    int* top = (int*)R_alloc(ncol > 0 ? ncol : 1, sizeof(int));
    int* bucketStart = (int*)R_alloc((size_t)q + 1, sizeof(int));
    int* bucket = (int*)R_alloc(ncol > 0 ? ncol : 1, sizeof(int));
    for (int t = 0; t <= q; ++t)
        bucketStart[t] = 0;
    for (int c = 0; c < ncol; ++c) {
        int first = q;
        for (int k = mp[c]; k < mp[c + 1]; ++k)
            if (inverse[mi[k]] < first)
                first = inverse[mi[k]];
        top[c] = first;
        if (first < q)
            ++bucketStart[first + 1];
    }
    for (int t = 0; t < q; ++t)
        bucketStart[t + 1] += bucketStart[t];
    int* next = (int*)R_alloc((size_t)q + 1, sizeof(int));
    for (int t = 0; t <= q; ++t)
        next[t] = bucketStart[t];
    for (int c = 0; c < ncol; ++c)
        if (top[c] < q)
            bucket[next[top[c]]++] = c;
    int* stamp = next; // q + 1 entries, no longer needed as cursors
    for (int r = 0; r <= q; ++r)
        stamp[r] = -1;
    for (int t = 0; t < q; ++t) {
        if (bucketStart[t] == bucketStart[t + 1])
            continue;
        stampColumnRows(l, owner, t, stamp);
        for (int b = bucketStart[t]; b < bucketStart[t + 1]; ++b) {
            const int c = bucket[b];
            for (int k = mp[c]; k < mp[c + 1]; ++k)
                if (stamp[inverse[mi[k]]] != t)
                    raiseUnfitFactor();
        }
    }
    vmaxset(mark);
}
