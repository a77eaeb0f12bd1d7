// SPDX-License-Identifier: GPL-2.0-or-later
// Does a stored factor fit the matrix it is about to refactor?
//
// A numeric refactorisation through CHOLMOD reuses the host factor's own
// storage: a simplicial column that runs out of room is reallocated, which
// the host's memory does not allow, and a supernodal block is addressed
// through the factor's pattern without bounds. A factor analysed for the
// pattern of M (q x n) never needs either, so before every refactorisation
// the factor is checked to be that analysis:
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
// The cost is O(nnz(L) + nnz(M) log q), small against the numeric
// factorisation. Scratch (2q integers) is released before returning.
#include <voru/core.h>
#include <voru/errors.h>
#include <R.h>

[[noreturn]] static void raiseUnfitFactor(void) {
    voru_error("the factor L does not fit the pattern of the matrix it factors");
}

// Is `row` among the increasing rows[from .. to - 1]? A branch-free
// search for the last entry not above `row`.
static int containsRow(const int* rows, int from, int to, int row) {
    int length = to - from;
    if (length <= 0)
        return 0;
    const int* base = rows + from;
    while (length > 1) {
        const int half = length / 2;
        base = base[half] <= row ? base + half : base;
        length -= half;
    }
    return *base == row;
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

// Column j of a simplicial factor: rows[p[j] .. p[j] + nz[j]).
static void checkSimplicialStructure(const cholmod_factor* l) {
    const int q = (int)l->n;
    const int *p = (const int*)l->p, *rows = (const int*)l->i, *nz = (const int*)l->nz;
    for (int j = 0; j < q; ++j) {
        if (nz[j] < 1 || rows[p[j]] != j)
            raiseUnfitFactor();
        checkIncreasing(rows, p[j] + 1, p[j] + nz[j], j);
    }
    for (int j = 0; j < q; ++j) {
        if (nz[j] < 2)
            continue;
        const int parent = rows[p[j] + 1];
        for (int k = p[j] + 2; k < p[j] + nz[j]; ++k)
            if (!containsRow(rows, p[parent] + 1, p[parent] + nz[parent], rows[k]))
                raiseUnfitFactor();
    }
}

// Supernode s holds columns super[s] .. super[s + 1] - 1 and the rows
// s[pi[s] .. pi[s + 1]), the first of them its own columns; its values are
// an nsrow x nscol block at x + px[s]. `owner` (q) receives each column's
// supernode.
static void checkSupernodalStructure(const cholmod_factor* l, int* owner) {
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
    for (int s = 0; s < nsuper; ++s) {
        const int nscol = first[s + 1] - first[s], end = pi[s + 1];
        int k = pi[s] + nscol;
        if (k == end)
            continue;
        // Closure: the rows below the parent row lie in the parent's column.
        const int parentRow = rows[k], parent = owner[parentRow];
        for (int t = k + 1; t < end; ++t)
            if (rows[t] >= first[parent + 1] &&
                !containsRow(rows, pi[parent] + first[parent + 1] - first[parent], pi[parent + 1],
                             rows[t]))
                raiseUnfitFactor();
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

// Is row `row` (permuted) stored in column `column` of the factor?
static int factorHolds(const cholmod_factor* l, const int* owner, int column, int row) {
    if (row == column)
        return 1;
    if (!l->is_super) {
        const int *p = (const int*)l->p, *nz = (const int*)l->nz;
        return containsRow((const int*)l->i, p[column] + 1, p[column] + nz[column], row);
    }
    const int *first = (const int*)l->super, *pi = (const int*)l->pi;
    const int s = owner[column];
    if (row < first[s + 1])
        return 1;
    return containsRow((const int*)l->s, pi[s] + first[s + 1] - first[s], pi[s + 1], row);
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
    if (l->is_super)
        checkSupernodalStructure(l, owner);
    else
        checkSimplicialStructure(l);

    const int *mp = (const int*)m->p, *mi = (const int*)m->i;
    const int ncol = (int)m->ncol;
    for (int c = 0; c < ncol; ++c) {
        int top = q;
        for (int k = mp[c]; k < mp[c + 1]; ++k)
            if (inverse[mi[k]] < top)
                top = inverse[mi[k]];
        for (int k = mp[c]; k < mp[c + 1]; ++k)
            if (!factorHolds(l, owner, top, inverse[mi[k]]))
                raiseUnfitFactor();
    }
    vmaxset(mark);
}
