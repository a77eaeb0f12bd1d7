// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the priors and the optimisation vector: the
// Wishart-type densities, the normal densities, the optimisation vector's
// layout, bounds, mapping and boundary test, and the common-scale questions.
#include <voru/model.h>
#include <voru/optim.h>
#include <voru/priors.h>
#include <voru/densities.h>
#include <string.h>

// Density by name: "dwish", "diwish" take (X, df, S); "dwish2", "diwish2"
// take (X or X^-1, df, log det S, S^-1 or S). p is the row count of X.
extern "C" SEXP test_density(SEXP name, SEXP x, SEXP df, SEXP logDet, SEXP matrix, SEXP giveLog) {
    const char* which = CHAR(STRING_ELT(name, 0));
    int p = Rf_nrows(x), flag = Rf_asInteger(giveLog);
    double value;
    if (!strcmp(which, "dwish"))
        value = dwish(REAL(x), p, Rf_asReal(df), REAL(matrix), flag);
    else if (!strcmp(which, "diwish"))
        value = diwish(REAL(x), p, Rf_asReal(df), REAL(matrix), flag);
    else if (!strcmp(which, "dwish2"))
        value = dwish2(REAL(x), p, Rf_asReal(df), Rf_asReal(logDet), REAL(matrix), flag);
    else
        value = diwish2(REAL(x), p, Rf_asReal(df), Rf_asReal(logDet), REAL(matrix), flag);
    return Rf_ScalarReal(value);
}

// Normal log-density by form: 1 dmvn (a = parameter[0]), 2 dmvn2 (d =
// parameter), 3 dmvn3 (M = parameter); mean NULL when of length 0.
extern "C" SEXP test_dmvn(SEXP form, SEXP x, SEXP mean, SEXP parameter, SEXP logDet, SEXP giveLog) {
    int n = LENGTH(x), flag = Rf_asInteger(giveLog);
    const double* m = LENGTH(mean) ? REAL(mean) : NULL;
    double value;
    switch (Rf_asInteger(form)) {
    case 1:
        value = dmvn(REAL(x), n, m, REAL(parameter)[0], Rf_asReal(logDet), flag);
        break;
    case 2:
        value = dmvn2(REAL(x), n, m, REAL(parameter), Rf_asReal(logDet), flag);
        break;
    default:
        value = dmvn3(REAL(x), n, m, REAL(parameter), Rf_asReal(logDet), flag);
        break;
    }
    return Rf_ScalarReal(value);
}

extern "C" SEXP test_mvtDeviance(void) {
    return Rf_ScalarReal(calculateMVTDeviance());
}

// The optimisation vector of a model: list(nv, nc, bounds (2 x nv matrix),
// x, atBoundary, convergence). Works on the model itself, so that the
// point-prior side effect is visible to the caller.
extern "C" SEXP test_optimizationVector(SEXP model) {
    void* vmax = vmaxget();
    FitLayout layout;
    decodeFitLayout(model, &layout);
    const int nv = layout.nv, nc = layout.nc;
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 6));
    SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(nv));
    SET_VECTOR_ELT(result, 1, Rf_ScalarInteger(nc));
    SEXP bounds = SET_VECTOR_ELT(result, 2, Rf_allocMatrix(REALSXP, 2, nv));
    setBoxConstraints(&layout, REAL(bounds));
    SEXP x = SET_VECTOR_ELT(result, 3, Rf_allocVector(REALSXP, nv));
    initializeOptimizationParameters(&layout, REAL(x));
    SET_VECTOR_ELT(result, 4, Rf_ScalarLogical(isAtBoundary(&layout, REAL(x))));
    SEXP convergence = SET_VECTOR_ELT(result, 5, Rf_allocVector(REALSXP, nc));
    convertOptimizationParametersToConvergence(&layout, REAL(x), REAL(convergence));
    vmaxset(vmax);
    UNPROTECT(1);
    return result;
}

extern "C" SEXP test_isAtBoundary(SEXP model, SEXP x) {
    void* vmax = vmaxget();
    FitLayout layout;
    decodeFitLayout(model, &layout);
    const int atBoundary = isAtBoundary(&layout, REAL(x));
    vmaxset(vmax);
    return Rf_ScalarLogical(atBoundary);
}

// A copy of the model with x written back into its ST matrices and fixed
// effects.
extern "C" SEXP test_updateRegression(SEXP model, SEXP x) {
    SEXP copy = PROTECT(Rf_duplicate(model));
    void* vmax = vmaxget();
    FitLayout layout;
    decodeFitLayout(copy, &layout);
    updateRegressionWithParameters(&layout, REAL(x));
    vmaxset(vmax);
    UNPROTECT(1);
    return copy;
}

// The convergence vector written into an array `extra` entries longer than
// its length, the tail filled with -777, so that writes past the end show.
extern "C" SEXP test_convergenceVectorGuarded(SEXP model, SEXP x, SEXP extra) {
    void* vmax = vmaxget();
    FitLayout layout;
    decodeFitLayout(model, &layout);
    const int total = layout.nc + Rf_asInteger(extra);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, total));
    for (int k = 0; k < total; ++k)
        REAL(result)[k] = -777.0;
    convertOptimizationParametersToConvergence(&layout, REAL(x), REAL(result));
    vmaxset(vmax);
    UNPROTECT(1);
    return result;
}

extern "C" SEXP test_convergenceVector(SEXP model, SEXP x) {
    return test_convergenceVectorGuarded(model, x, Rf_ScalarInteger(0));
}

extern "C" SEXP test_numCovarianceParameters(SEXP type, SEXP q) {
    return Rf_ScalarInteger(
        getNumCovarianceParametersForPrior(Rf_asInteger(type), Rf_asInteger(q)));
}

// Packing of a q x q ST matrix and back into a matrix of NaN (the upper
// triangle stays NaN): list(vector, matrix).
extern "C" SEXP test_packST(SEXP matrix) {
    int q = Rf_nrows(matrix);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP vector = SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, q * (q + 1) / 2));
    copySTMatrixToVector(REAL(matrix), q, REAL(vector));
    SEXP back = SET_VECTOR_ELT(result, 1, Rf_allocMatrix(REALSXP, q, q));
    for (int k = 0; k < q * q; ++k)
        REAL(back)[k] = R_NaN;
    copySTVectorToMatrix(REAL(vector), q, REAL(back));
    UNPROTECT(1);
    return result;
}

// The common-scale questions: (includeCoefs, includeScale, canProfile,
// requiresOptimization).
extern "C" SEXP test_commonScaleQuestions(SEXP model) {
    SEXP result = PROTECT(Rf_allocVector(INTSXP, 4));
    INTEGER(result)[0] = parametersIncludeUnmodeledCoefs(model);
    INTEGER(result)[1] = parametersIncludeCommonScale(model);
    INTEGER(result)[2] = canProfileCommonScale(model);
    INTEGER(result)[3] = commonScaleRequiresOptimization(model);
    UNPROTECT(1);
    return result;
}

// The prior accessors: (type, family[index], scale[index]).
extern "C" SEXP test_priorAccess(SEXP prior, SEXP index) {
    SEXP result = PROTECT(Rf_allocVector(INTSXP, 3));
    int i = Rf_asInteger(index);
    INTEGER(result)[0] = getPriorType(prior);
    INTEGER(result)[1] = getPriorFamily(prior, i);
    INTEGER(result)[2] = getPriorScale(prior, i);
    UNPROTECT(1);
    return result;
}
