// SPDX-License-Identifier: GPL-2.0-or-later
// Rotation of the sparse random-effects design.
//
// A = Lambda' Zt, where Lambda is block diagonal with the blocks
// Lambda_i = T_i S_i of each term repeated over its levels: T_i unit lower
// triangular (strict lower triangle of ST[i]), S_i diagonal (diagonal of
// ST[i]). For one observation the row vector z of a term's entries at one
// level becomes z T_i S_i: the unit triangle mixes the components, then each
// component is scaled. Only the values of "A" are rewritten; its pattern
// must contain every entry the rotation can fill, which is each
// observation's complete block of components.
#include <voru/lsq.h>
#include <voru/errors.h>
#include <string.h>

[[noreturn]] static void raiseNonconforming(int column) {
    voru_error("nonconforming Zt and A structures, j = %d", column);
}

// Copies Zt's values onto A's pattern. Equal entry counts mean equal
// patterns: nothing is copied (the factors then read Zt's values). Otherwise
// A starts at 0 and each entry of
// Zt's column j is matched by a forward-only cursor over A's column j; an
// entry without a partner, including one that would push the cursor past
// the end of the column, makes the structures nonconforming.
// Raises unless every entry of Zt's column j has a partner in A's column
// j (the matching of copyDesignValues, without writing).
static void checkConformingPatterns(const cholmod_sparse* zt, const cholmod_sparse* a) {
    const int cols = (int)a->ncol;
    const int *zp = (const int*)zt->p, *zi = (const int*)zt->i;
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    if (zp[cols] == ap[cols])
        return;
    for (int j = 0; j < cols; ++j) {
        int cursor = ap[j];
        const int end = ap[j + 1];
        for (int k = zp[j]; k < zp[j + 1]; ++k) {
            while (cursor < end && ai[cursor] < zi[k])
                ++cursor;
            if (cursor == end || ai[cursor] != zi[k])
                raiseNonconforming(j);
            ++cursor;
        }
    }
}

static void copyDesignValues(const cholmod_sparse* zt, cholmod_sparse* a) {
    const int cols = (int)a->ncol;
    const int *zp = (const int*)zt->p, *zi = (const int*)zt->i;
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    const double* zx = (const double*)zt->x;
    double* ax = (double*)a->x;
    if (zp[cols] == ap[cols])
        return;
    for (int k = 0; k < ap[cols]; ++k)
        ax[k] = 0.0;
    for (int j = 0; j < cols; ++j) {
        int cursor = ap[j];
        const int end = ap[j + 1];
        for (int k = zp[j]; k < zp[j + 1]; ++k) {
            const int row = zi[k];
            while (cursor < end && ai[cursor] < row)
                ++cursor;
            if (cursor >= end || ai[cursor] != row)
                raiseNonconforming(j);
            ax[cursor] = zx[k];
        }
    }
}

// The term that owns `row`, tried first against `term`, the term of the
// previous entry: a column's rows ascend, so consecutive entries almost
// always share their term and the search over Gp is rarely needed.
static inline int findTermFrom(int term, int row, int numTerms, const int* gp) {
    if (row >= gp[term] && row < gp[term + 1])
        return term;
    return getFactorForSparseRow(row, numTerms, gp);
}

// to (m x nc, column-major, leading dimension m) := from T S for the
// relative covariance factor `factor` (nc x nc: S on the diagonal, the unit
// lower triangle T below it). Column c becomes
//   (from(:, c) + sum_{l > c} T(l, c) from(:, l)) S(c, c),
// columns in ascending order, the sums in ascending l as in BLAS's
// reference dtrmm (side "R", uplo "L", unit diagonal); zero elements of T
// are skipped. `to` may be `from`: column c is written after every column
// l > c has been read.
static void multiplyBlockByFactor(const double* from, double* to, int m, int nc,
                                  const double* factor) {
    if (m == 1) {
        for (int c = 0; c < nc; ++c) {
            double value = from[c];
            for (int l = c + 1; l < nc; ++l) {
                const double t = factor[l + (size_t)c * nc];
                if (t != 0.0)
                    value += t * from[l];
            }
            to[c] = value * factor[(size_t)c * (nc + 1)];
        }
        return;
    }
    for (int c = 0; c < nc; ++c) {
        const double* source = from + (size_t)c * m;
        double* column = to + (size_t)c * m;
        if (column != source)
            for (int r = 0; r < m; ++r)
                column[r] = source[r];
        for (int l = c + 1; l < nc; ++l) {
            const double t = factor[l + (size_t)c * nc];
            if (t == 0.0)
                continue;
            const double* other = from + (size_t)l * m;
            for (int r = 0; r < m; ++r)
                column[r] += t * other[r];
        }
        const double scale = factor[(size_t)c * (nc + 1)];
        for (int r = 0; r < m; ++r)
            column[r] *= scale;
    }
}

// A := (`from` on A's pattern) Lambda-blocks, one pass over the stored
// entries; `from` is Zt's values (equal patterns) or A's own. In each
// column, the entries of a term with one coefficient are scaled by its S;
// the entries of a term with nc_i > 1 coefficients form the observation's
// m x nc_i block (m entries of component 0, rows below Gp[i] + nlev_i, then
// m of each further component), which is multiplied by T_i and scaled by
// S_i. A column whose block does not start in component 0, runs past the
// column or holds an entry outside its component's rows is nonconforming.
static void applyFactors(const double* from, cholmod_sparse* a, const int* gp, int numTerms,
                         const TermStructure* structure, double* const* stValues) {
    const int cols = (int)a->ncol;
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    double* ax = (double*)a->x;
    int term = 0;
    for (int j = 0; j < cols; ++j) {
        const int end = ap[j + 1];
        int k = ap[j];
        while (k < end) {
            term = findTermFrom(term, ai[k], numTerms, gp);
            const int nc = structure->numColumns[term];
            const double* factor = stValues[term];
            const int first = gp[term];
            if (nc <= 1) {
                const double scale = factor[0];
                const int last = gp[term + 1];
                do {
                    ax[k] = from[k] * scale;
                    ++k;
                } while (k < end && ai[k] >= first && ai[k] < last);
                continue;
            }
            const int nlev = structure->numLevels[term];
            int m = 0;
            while (k + m < end && ai[k + m] >= first && ai[k + m] < first + nlev)
                ++m;
            if (m == 0 || (long)k + (long)m * nc > (long)end)
                raiseNonconforming(j);
            for (int c = 1; c < nc; ++c)
                for (int r = 0; r < m; ++r) {
                    const int row = ai[k + c * m + r];
                    if (row < first + c * nlev || row >= first + (c + 1) * nlev)
                        raiseNonconforming(j);
                }
            multiplyBlockByFactor(from + k, ax + k, m, nc, factor);
            k += nc * m;
        }
    }
}

// A := Lambda' Zt on A's pattern for the checked term structure (st, gp).
static void rotateDesignValues(const cholmod_sparse* zt, cholmod_sparse* a, SEXP st, const int* gp,
                               int numTerms) {
    void* mark = vmaxget();
    TermStructure structure;
    double** stValues = allocateTermStructure(st, gp, &structure);
    // Equal patterns: the factors read Zt's values and write A's in one
    // pass; otherwise A first receives Zt's values on its own pattern.
    copyDesignValues(zt, a);
    const int cols = (int)a->ncol;
    const int equal = ((const int*)zt->p)[cols] == ((const int*)a->p)[cols];
    applyFactors(equal ? (const double*)zt->x : (const double*)a->x, a, gp, numTerms, &structure,
                 stValues);
    vmaxset(mark);
}

void rotateDesign(const ModelView* view) {
    // The view's header of A is a copy that shares A's arrays.
    cholmod_sparse a = view->a;
    rotateDesignValues(&view->zt, &a, view->st, view->gp, view->nt);
}

// Rewrites the values of model's "A" from "Zt" and "ST": A = Lambda' Zt on
// A's pattern, for a routine that has not decoded the whole model. Checks
// "dims", the term structure and the two sparse matrices first.
// The checks of the rotation: "dims", the two sparse matrices, their
// shapes and patterns, and the term structure; fills the views.
static void viewRotation(SEXP model, cholmod_sparse* ztHeader, cholmod_sparse* aHeader) {
    const int* dims = getCheckedDims(model);
    cholmod_sparse* zt = viewSparseMatrix(R_do_slot(model, zev4_ZtSym), "Zt", ztHeader);
    cholmod_sparse* a = viewSparseMatrix(R_do_slot(model, zev4_ASym), "A", aHeader);
    if (a->nrow != zt->nrow || a->ncol != zt->ncol)
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
    checkTermStructure(R_do_slot(model, zev4_STSym), R_do_slot(model, zev4_GpSym), dims[nt_POS],
                       (int)zt->nrow);
    checkConformingPatterns(zt, a);
}

void checkSparseDesignRotation(SEXP model) {
    cholmod_sparse ztHeader, aHeader;
    viewRotation(model, &ztHeader, &aHeader);
}

void rotateSparseDesignMatrix(SEXP model) {
    cholmod_sparse ztHeader, aHeader;
    viewRotation(model, &ztHeader, &aHeader);
    rotateDesignValues(&ztHeader, &aHeader, R_do_slot(model, zev4_STSym),
                       INTEGER(R_do_slot(model, zev4_GpSym)), getCheckedDims(model)[nt_POS]);
}
