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
