// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the workspace, the design rotation, the per-term
// structure, the permutations and the sparse factor's updates. Each
// unpacks host arguments (checked by the tests), calls one internal
// function and returns what it wrote.
#include <voru/core.h>
#include <voru/lmm.h>
#include <voru/model.h>
#include <R.h>
#include <Rinternals.h>

// Rotates model's "A" in place and returns the slot.
extern "C" SEXP test_rotateSparseDesignMatrix(SEXP model) {
    rotateSparseDesignMatrix(model);
    return R_do_slot(model, zev4_ASym);
}

extern "C" SEXP test_getFactorForSparseRow(SEXP row, SEXP numTerms, SEXP gp) {
    return Rf_ScalarInteger(
        getFactorForSparseRow(Rf_asInteger(row), Rf_asInteger(numTerms), INTEGER(gp)));
}

// list(numColumns, numLevels, maxNumColumns, first value of each ST[i] read
// through the returned pointers).
extern "C" SEXP test_getSparseContentAndStructure(SEXP st, SEXP gp) {
    const int numTerms = Rf_length(st);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP numColumns = Rf_allocVector(INTSXP, numTerms);
    SET_VECTOR_ELT(result, 0, numColumns);
    SEXP numLevels = Rf_allocVector(INTSXP, numTerms);
    SET_VECTOR_ELT(result, 1, numLevels);
    SEXP firstValues = Rf_allocVector(REALSXP, numTerms);
    SET_VECTOR_ELT(result, 3, firstValues);
    double** values = (double**)R_alloc(numTerms > 0 ? numTerms : 1, sizeof(double*));
    TermStructure structure = {INTEGER(numColumns), INTEGER(numLevels), -1};
    getSparseContentAndStructure(st, INTEGER(gp), values, &structure);
    SET_VECTOR_ELT(result, 2, Rf_ScalarInteger(structure.maxNumColumns));
    for (int i = 0; i < numTerms; ++i)
        REAL(firstValues)[i] = values[i][0];
    UNPROTECT(1);
    return result;
}

// `permutation` is an integer vector (0-based) or NULL.
extern "C" SEXP test_applyPermutation(SEXP source, SEXP permutation) {
    const int length = Rf_length(source);
    SEXP destination = PROTECT(Rf_allocVector(REALSXP, length));
    applyPermutation(REAL(destination), REAL(source),
                     Rf_isNull(permutation) ? NULL : INTEGER(permutation), length);
    UNPROTECT(1);
    return destination;
}

// P M source for a "dgCMatrix" M and a double matrix source.
extern "C" SEXP test_multiplyWithPermutation(SEXP m, SEXP permutation, SEXP source) {
    cholmod_sparse header;
    const cholmod_sparse* view = viewSparseMatrix(m, "M", &header);
    const int k = Rf_ncols(source);
    SEXP destination = PROTECT(Rf_allocMatrix(REALSXP, (int)view->nrow, k));
    for (R_xlen_t i = 0; i < XLENGTH(destination); ++i)
        REAL(destination)[i] = 12345.0;
    multiplyWithPermutation(REAL(destination), Rf_isNull(permutation) ? NULL : INTEGER(permutation),
                            view, REAL(source), k);
    UNPROTECT(1);
    return destination;
}

// list(weightedDesign, weightedResponse, responseSumOfSquares) of a new
// workspace, which is then deleted.
extern "C" SEXP test_createLMMCache(SEXP model) {
    const int* dims = INTEGER(R_do_slot(model, zev4_dimsSym));
    const int n = dims[n_POS], p = dims[p_POS];
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP design = Rf_allocMatrix(REALSXP, n, p);
    SET_VECTOR_ELT(result, 0, design);
    SEXP response = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(result, 1, response);
    ModelView view;
    decodeModelView(model, &view);
    LMMCache* cache = createLMMCache(&view);
    for (int i = 0; i < n * p; ++i)
        REAL(design)[i] = cache->weightedDesign[i];
    for (int i = 0; i < n; ++i)
        REAL(response)[i] = cache->weightedResponse[i];
    SET_VECTOR_ELT(result, 2, Rf_ScalarReal(cache->responseSumOfSquares));
    deleteLMMCache(cache);
    UNPROTECT(1);
    return result;
}

extern "C" SEXP test_updateL(SEXP model) {
    return mer_update_L(model);
}

extern "C" SEXP test_updateRX(SEXP model) {
    return mer_update_RX(model);
}

// The planned crossproduct of a "dgCMatrix" M: list(column pointers, row
// indices, values) of C = M M' (upper triangle) as formCrossproduct leaves
// it; NULL when M gets no plan.
extern "C" SEXP test_planCrossproduct(SEXP m) {
    cholmod_sparse header;
    const cholmod_sparse* view = viewSparseMatrix(m, "M", &header);
    const CrossproductPlan* planned = planCrossproduct(view);
    if (planned == NULL)
        return R_NilValue;
    const CrossproductPlan& plan = *planned;
    formCrossproduct(view, &plan);
    const int q = (int)plan.c.ncol, stored = ((const int*)plan.c.p)[q];
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP p = Rf_allocVector(INTSXP, q + 1);
    SET_VECTOR_ELT(result, 0, p);
    SEXP i = Rf_allocVector(INTSXP, stored);
    SET_VECTOR_ELT(result, 1, i);
    SEXP x = Rf_allocVector(REALSXP, stored);
    SET_VECTOR_ELT(result, 2, x);
    for (int k = 0; k <= q; ++k)
        INTEGER(p)[k] = ((const int*)plan.c.p)[k];
    for (int k = 0; k < stored; ++k) {
        INTEGER(i)[k] = ((const int*)plan.c.i)[k];
        REAL(x)[k] = ((const double*)plan.c.x)[k];
    }
    UNPROTECT(1);
    return result;
}
