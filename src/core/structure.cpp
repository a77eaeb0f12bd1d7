// SPDX-License-Identifier: GPL-2.0-or-later
// Per-term structure of the random effects.
//
// The q random effects are split into nt terms by the group pointers Gp
// (Gp[0] = 0, Gp[nt] = q). Term i has nc_i coefficients per level, nc_i
// being the order of its relative covariance factor ST[i], and
// nlev_i = (Gp[i+1] - Gp[i]) / nc_i levels; its effects are stored
// component-major, component c of level l at row Gp[i] + c*nlev_i + l.
#include <voru/lsq.h>
#include <voru/errors.h>

// Fills `structure` (numColumns, numLevels: caller-owned arrays of as many
// entries as `st` has elements) and, when `stValues` is not NULL, stores in
// stValues[i] the address of ST[i]'s column-major values. `st` must be a
// list of square double matrices and `gp` hold length(st) + 1 entries.
void getSparseContentAndStructure(SEXP st, const int* gp, double** stValues,
                                  TermStructure* structure) {
    const int numTerms = Rf_length(st);
    structure->maxNumColumns = 0;
    for (int i = 0; i < numTerms; ++i) {
        SEXP factor = VECTOR_ELT(st, i);
        const int nc = INTEGER(Rf_getAttrib(factor, R_DimSymbol))[0];
        if (nc > structure->maxNumColumns)
            structure->maxNumColumns = nc;
        if (stValues != NULL)
            stValues[i] = REAL(factor);
        structure->numColumns[i] = nc;
        structure->numLevels[i] = (gp[i + 1] - gp[i]) / nc;
    }
}

// The term that owns random-effect `row`: 0 when row < Gp[1], otherwise
// the smallest i in 1 ... numTerms - 1 with Gp[i+1] > row. Rows at or beyond
// Gp[numTerms], and any row when there are no terms, raise an error.
int getFactorForSparseRow(int row, int numTerms, const int* gp) {
    if (numTerms < 1)
        voru_error("invalid row index %d (max is %d)", row, gp[numTerms]);
    if (row < gp[1])
        return 0;
    for (int i = 1; i < numTerms; ++i)
        if (gp[i + 1] > row)
            return i;
    voru_error("invalid row index %d (max is %d)", row, gp[numTerms]);
}

double** allocateTermStructure(SEXP st, const int* gp, TermStructure* structure) {
    const int numTerms = Rf_length(st), size = numTerms > 0 ? numTerms : 1;
    structure->numColumns = (int*)R_alloc(size, sizeof(int));
    structure->numLevels = (int*)R_alloc(size, sizeof(int));
    double** stValues = (double**)R_alloc(size, sizeof(double*));
    getSparseContentAndStructure(st, gp, stValues, structure);
    return stValues;
}
