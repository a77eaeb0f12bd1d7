// Per-term structure of the random effects.
//
// The q random effects are split into nt terms by the group pointers Gp
// (Gp[0] = 0, Gp[nt] = q). Term i has nc_i coefficients per level, nc_i
// being the order of its relative covariance factor ST[i], and
// nlev_i = (Gp[i+1] - Gp[i]) / nc_i levels; its effects are stored
// component-major, component c of level l at row Gp[i] + c*nlev_i + l.
#include <voru/lmm.h>
#include <voru/core.h>
#include <voru/errors.h>
#include <voru/model.h>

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

// Boundary checks of the model's sparse structure. They read only lengths,
// dimensions and index arrays, so a malformed host object raises an R error
// instead of sending the loops of the engine outside their arrays.

int* getCheckedDims(SEXP model) {
    SEXP dims = R_do_slot(model, zev4_dimsSym);
    if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != DIMS_LENGTH)
        zev4_error("dims slot not named or incorrect length");
    return INTEGER(dims);
}

void checkTermStructure(SEXP st, SEXP gp, int numTerms, int q) {
    if (TYPEOF(st) != VECSXP || numTerms < 0 || XLENGTH(st) != numTerms)
        zev4_error("Slot ST must have length dims['nt']");
    if (TYPEOF(gp) != INTSXP || XLENGTH(gp) != (R_xlen_t)numTerms + 1)
        zev4_error("Slot Gp must have length dims['nt'] + 1");
    const int* pointers = INTEGER(gp);
    if (pointers[0] != 0 || pointers[numTerms] != q)
        zev4_error("Gp[1] != 0 or Gp[dims['nt'] + 1] != dims['q']");
    for (int i = 0; i < numTerms; ++i) {
        SEXP factor = VECTOR_ELT(st, i);
        SEXP dim = Rf_getAttrib(factor, R_DimSymbol);
        if (TYPEOF(factor) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
            INTEGER(dim)[0] != INTEGER(dim)[1])
            zev4_error("Slot ST must be a list of square numeric matrices");
        const int nc = INTEGER(dim)[0];
        if (nc < 1)
            zev4_error("relative covariance factor %d has no rows", i + 1);
        if (pointers[i] > pointers[i + 1])
            zev4_error("Gp must be non-decreasing");
        if ((pointers[i + 1] - pointers[i]) % nc != 0)
            zev4_error("the random effects of term %d are not a multiple of its %d columns", i + 1,
                       nc);
    }
}

cholmod_sparse* viewSparseMatrix(SEXP matrix, const char* name, cholmod_sparse* header) {
    static const char* validClasses[] = {"dgCMatrix", ""};
    if (!Rf_isObject(matrix) || R_check_class_etc(matrix, validClasses) < 0)
        voru_error("%s must be a sparse matrix of class \"dgCMatrix\"", name);
    SEXP dim = R_do_slot(matrix, zev4_DimSym), columnPointers = R_do_slot(matrix, zev4_pSym),
         rowIndices = R_do_slot(matrix, zev4_iSym), values = R_do_slot(matrix, zev4_xSym);
    int consistent = TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2 && INTEGER(dim)[0] >= 0 &&
                     INTEGER(dim)[1] >= 0 && TYPEOF(columnPointers) == INTSXP &&
                     XLENGTH(columnPointers) == (R_xlen_t)INTEGER(dim)[1] + 1 &&
                     TYPEOF(rowIndices) == INTSXP && TYPEOF(values) == REALSXP;
    if (consistent) {
        const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
        const int* p = INTEGER(columnPointers);
        const int* i = INTEGER(rowIndices);
        consistent = p[0] == 0;
        for (int j = 0; consistent && j < cols; ++j)
            consistent = p[j] <= p[j + 1];
        consistent = consistent && p[cols] <= XLENGTH(rowIndices) && p[cols] <= XLENGTH(values);
        for (int k = 0; consistent && k < p[cols]; ++k)
            consistent = i[k] >= 0 && i[k] < rows;
    }
    if (!consistent)
        voru_error("%s is not a consistent compressed sparse-column matrix", name);
    return M_as_cholmod_sparse(header, matrix, (Rboolean)TRUE, (Rboolean)FALSE);
}

double* getCheckedRealSlot(SEXP model, SEXP symbol, const char* name, R_xlen_t length,
                           int emptyAllowed) {
    SEXP value = R_do_slot(model, symbol);
    if (TYPEOF(value) != REALSXP ||
        (XLENGTH(value) != length && !(emptyAllowed && XLENGTH(value) == 0)))
        zev4_error("Slot %s must have length %d.", name, (int)length);
    return XLENGTH(value) ? REAL(value) : NULL;
}

double** allocateTermStructure(SEXP st, const int* gp, TermStructure* structure) {
    const int numTerms = Rf_length(st), size = numTerms > 0 ? numTerms : 1;
    structure->numColumns = (int*)R_alloc(size, sizeof(int));
    structure->numLevels = (int*)R_alloc(size, sizeof(int));
    double** stValues = (double**)R_alloc(size, sizeof(double*));
    getSparseContentAndStructure(st, gp, stValues, structure);
    return stValues;
}
