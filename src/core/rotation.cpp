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
#include <R_ext/BLAS.h>
#include <string.h>

[[noreturn]] static void raiseNonconforming(int column) {
    voru_error("nonconforming Zt and A structures, j = %d", column);
}

// Copies Zt's values onto A's pattern. Equal entry counts mean equal
// patterns and one block copy. Otherwise A starts at 0 and each entry of
// Zt's column j is matched by a forward-only cursor over A's column j; an
// entry without a partner, including one that would push the cursor past
// the end of the column, makes the structures nonconforming.
static void copyDesignValues(const cholmod_sparse* zt, cholmod_sparse* a) {
    const int cols = (int)a->ncol;
    const int *zp = (const int*)zt->p, *zi = (const int*)zt->i;
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    const double* zx = (const double*)zt->x;
    double* ax = (double*)a->x;
    if (zp[cols] == ap[cols]) {
        if (ap[cols] > 0)
            memcpy(ax, zx, (size_t)ap[cols] * sizeof(double));
        return;
    }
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

// Multiplies, in every column of A, each observation's m x nc_i block of a
// term with more than one column by the unit lower triangle T_i (dtrmm,
// B := B T_i). The block starts at the column's first entry in the term:
// m entries of component 0 (rows below Gp[i] + nlev_i), then m of each
// further component. A column whose entries of a term do not start in
// component 0, or whose block would run past the column, is nonconforming.
static void applyUnitTriangles(cholmod_sparse* a, const int* gp, int numTerms,
                               const TermStructure* structure, double* const* stValues) {
    const int cols = (int)a->ncol;
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    double* ax = (double*)a->x;
    const double one = 1.0;
    for (int j = 0; j < cols; ++j) {
        const int end = ap[j + 1];
        int k = ap[j];
        while (k < end) {
            const int term = getFactorForSparseRow(ai[k], numTerms, gp);
            int nc = structure->numColumns[term];
            if (nc <= 1) {
                ++k;
                continue;
            }
            const int componentEnd = gp[term] + structure->numLevels[term];
            int m = 0;
            while (k + m < end && ai[k + m] < componentEnd)
                ++m;
            if (m == 0 || (long)k + (long)m * nc > (long)end)
                raiseNonconforming(j);
            F77_CALL(dtrmm)
            ("R", "L", "N", "U", &m, &nc, &one, stValues[term], &nc, ax + k,
             &m FCONE FCONE FCONE FCONE);
            k += nc * m;
        }
    }
}

// Scales every entry of A by the diagonal element S_i(c, c) of its row's
// term i and component c = (row - Gp[i]) / nlev_i.
static void applyScales(cholmod_sparse* a, const int* gp, int numTerms,
                        const TermStructure* structure, double* const* stValues) {
    const int cols = (int)a->ncol;
    const int* ai = (const int*)a->i;
    const int count = ((const int*)a->p)[cols];
    double* ax = (double*)a->x;
    for (int k = 0; k < count; ++k) {
        const int row = ai[k];
        const int term = getFactorForSparseRow(row, numTerms, gp);
        const int nc = structure->numColumns[term];
        const int component = (row - gp[term]) / structure->numLevels[term];
        ax[k] *= stValues[term][component * (nc + 1)];
    }
}

// A := Lambda' Zt on A's pattern for the checked term structure (st, gp).
static void rotateDesignValues(const cholmod_sparse* zt, cholmod_sparse* a, SEXP st, const int* gp,
                               int numTerms) {
    void* mark = vmaxget();
    TermStructure structure;
    double** stValues = allocateTermStructure(st, gp, &structure);
    copyDesignValues(zt, a);
    if (structure.maxNumColumns > 1)
        applyUnitTriangles(a, gp, numTerms, &structure, stValues);
    applyScales(a, gp, numTerms, &structure, stValues);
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
void rotateSparseDesignMatrix(SEXP model) {
    const int* dims = getCheckedDims(model);
    const int numTerms = dims[nt_POS];
    SEXP st = R_do_slot(model, zev4_STSym), gpSlot = R_do_slot(model, zev4_GpSym);
    cholmod_sparse ztHeader, aHeader;
    cholmod_sparse* zt = viewSparseMatrix(R_do_slot(model, zev4_ZtSym), "Zt", &ztHeader);
    cholmod_sparse* a = viewSparseMatrix(R_do_slot(model, zev4_ASym), "A", &aHeader);
    if (a->nrow != zt->nrow || a->ncol != zt->ncol)
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
    checkTermStructure(st, gpSlot, numTerms, (int)zt->nrow);
    rotateDesignValues(zt, a, st, INTEGER(gpSlot), numTerms);
}
