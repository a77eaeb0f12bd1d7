// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the model object: prior completion and printout,
// the slot utilities, and the CHOLMOD error path of the forwarders.
#include <voru/chm.h>
#include <voru/model.h>
#include <voru/priors.h>
#include <stdint.h>

// A completed copy of the model (the argument itself is left unchanged).
extern "C" SEXP test_guaranteeValidPrior(SEXP model) {
    SEXP copy = PROTECT(Rf_duplicate(model));
    guaranteeValidPrior(copy);
    UNPROTECT(1);
    return copy;
}

extern "C" SEXP test_printAllPriors(SEXP model) {
    printAllPriors(model);
    return R_NilValue;
}

extern "C" SEXP test_printPrior(SEXP prior) {
    printPrior(prior);
    return R_NilValue;
}

// TRUE when SLOT_REAL_NULL reports the named slot as empty.
extern "C" SEXP test_slotRealNull(SEXP object, SEXP name) {
    return Rf_ScalarLogical(SLOT_REAL_NULL(object, Rf_installChar(STRING_ELT(name, 0))) == NULL);
}

// Asks CHOLMOD for a dense matrix of order 2^31 - 1, which it refuses
// without allocating; the forwarder raises the recorded error afterwards.
extern "C" SEXP test_cholmodTooLarge(void) {
    size_t order = (size_t)INT32_MAX;
    CHM_DN dense = M_cholmod_allocate_dense(order, order, order, CHOLMOD_REAL, &cholmodCommon);
    M_cholmod_free_dense(&dense, &cholmodCommon);
    return R_NilValue;
}

// Analyses and factorises A A' + I through the harness's common and
// returns the host factor.
extern "C" SEXP test_factorizeAAt(SEXP A) {
    cholmod_sparse buffer;
    CHM_SP view = M_as_cholmod_sparse(&buffer, A, TRUE, FALSE);
    CHM_FR factor = M_cholmod_analyze(view, &cholmodCommon);
    double beta[2] = {1, 0};
    if (!M_cholmod_factorize_p(view, beta, NULL, 0, factor, &cholmodCommon)) {
        M_cholmod_free_factor(&factor, &cholmodCommon);
        Rf_error("factorisation failed");
    }
    return M_chm_factor_to_SEXP(factor, 1);
}

// Factorises A A' + beta[0] I through the forwarders and returns the
// common's status afterwards; a matrix that is not positive definite is a
// CHOLMOD warning, after which the call goes on.
extern "C" SEXP test_factorizeShiftedStatus(SEXP A, SEXP shift) {
    cholmod_sparse buffer;
    CHM_SP view = M_as_cholmod_sparse(&buffer, A, TRUE, FALSE);
    CHM_FR factor = M_cholmod_analyze(view, &cholmodCommon);
    double beta[2] = {Rf_asReal(shift), 0};
    M_cholmod_factorize_p(view, beta, NULL, 0, factor, &cholmodCommon);
    const int status = cholmodCommon.status;
    M_cholmod_free_factor(&factor, &cholmodCommon);
    return Rf_ScalarInteger(status);
}

// The same through the deferring forwarder: the factor is freed first, then
// the recorded condition is raised. Returns (pending, status) as recorded.
extern "C" SEXP test_factorizeDeferred(SEXP A, SEXP shift) {
    cholmod_sparse buffer;
    CHM_SP view = M_as_cholmod_sparse(&buffer, A, TRUE, FALSE);
    CHM_FR factor = M_cholmod_analyze(view, &cholmodCommon);
    double beta[2] = {Rf_asReal(shift), 0};
    CholmodCondition condition;
    M_cholmod_factorize_p_deferred(view, beta, NULL, 0, factor, &cholmodCommon, &condition);
    M_cholmod_free_factor(&factor, &cholmodCommon);
    SEXP result = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(result)[0] = condition.pending;
    INTEGER(result)[1] = condition.pending ? condition.status : 0;
    voru_raiseCholmodCondition(&condition);
    UNPROTECT(1);
    return result;
}

// Calls the exported handler of the older wording directly.
extern "C" SEXP test_zev4CholmodError(SEXP status, SEXP file, SEXP line, SEXP message) {
    zev4_R_cholmod_error(Rf_asInteger(status), CHAR(STRING_ELT(file, 0)), Rf_asInteger(line),
                         CHAR(STRING_ELT(message, 0)));
    return R_NilValue;
}

// ALLOC_SLOT then SET_DIMS on the new vector: list(the vector returned, the
// object with its slot replaced).
extern "C" SEXP test_allocSlotMatrix(SEXP object, SEXP name, SEXP rows, SEXP columns) {
    SEXP copy = PROTECT(Rf_duplicate(object));
    const int nrow = Rf_asInteger(rows), ncol = Rf_asInteger(columns);
    SEXP value = ALLOC_SLOT(copy, Rf_installChar(STRING_ELT(name, 0)), REALSXP, nrow * ncol);
    for (int k = 0; k < nrow * ncol; ++k)
        REAL(value)[k] = k + 1;
    SEXP returned = SET_DIMS(value, nrow, ncol);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(result, 0, returned);
    SET_VECTOR_ELT(result, 1, copy);
    SET_VECTOR_ELT(result, 2,
                   Rf_ScalarLogical(returned == value &&
                                    R_do_slot(copy, Rf_installChar(STRING_ELT(name, 0))) == value));
    UNPROTECT(2);
    return result;
}
