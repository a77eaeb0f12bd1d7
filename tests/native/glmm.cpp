// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the generalised and nonlinear core: the link and
// variance tables and the deviance residuals on plain vectors, and the
// exported PIRLS and deviance entry points.
#include <voru/glmm.h>

// list(mu, muEta) of the link table `code` at eta.
extern "C" SEXP test_applyInverseLink(SEXP code, SEXP eta) {
    const int n = Rf_length(eta);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, n));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, n));
    applyInverseLink(Rf_asInteger(code), REAL(eta), n, REAL(VECTOR_ELT(result, 0)),
                     REAL(VECTOR_ELT(result, 1)));
    UNPROTECT(1);
    return result;
}

// The variance table `code` at mu.
extern "C" SEXP test_applyVarianceFunction(SEXP code, SEXP mu) {
    const int n = Rf_length(mu);
    SEXP var = PROTECT(Rf_allocVector(REALSXP, n));
    applyVarianceFunction(Rf_asInteger(code), REAL(mu), n, REAL(var));
    UNPROTECT(1);
    return var;
}

// Deviance residuals summed into `numGroups` sums (groups NULL: one sum);
// weights NULL means unit weights.
extern "C" SEXP test_accumulateDevianceResiduals(SEXP mu, SEXP weights, SEXP y, SEXP code,
                                                 SEXP numGroups, SEXP groups) {
    const int count = Rf_asInteger(numGroups);
    SEXP sums = PROTECT(Rf_allocVector(REALSXP, count));
    for (int k = 0; k < count; ++k)
        REAL(sums)[k] = 0.0;
    accumulateDevianceResiduals(REAL(mu), Rf_isNull(weights) ? NULL : REAL(weights), REAL(y),
                                Rf_length(mu), Rf_asInteger(code), REAL(sums),
                                Rf_isNull(groups) ? NULL : INTEGER(groups));
    UNPROTECT(1);
    return sums;
}

extern "C" SEXP test_updateU(SEXP model) {
    return mer_update_u(model);
}

extern "C" SEXP test_updateDev(SEXP model) {
    return mer_update_dev(model);
}
