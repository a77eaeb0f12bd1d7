// SPDX-License-Identifier: GPL-2.0-or-later
// Entry points of the generalised and nonlinear core: each checks its
// arguments once and runs one operation on them. zev4_ghq and
// mer_update_mu are registered; mer_update_u and mer_update_dev are
// exported for C callers only.
#include "view.h"
#include <voru/errors.h>
#include <voru/model.h>

double updateMu(SEXP model) {
    GeneralizedModelView view;
    checkGeneralizedModel(model, 0, &view);
    return computeConditionalMeans(&view);
}

int updateU(SEXP model) {
    if (Rf_xlength(R_do_slot(model, zev4_sqrtXWtSym)) == 0)
        return 0;
    GeneralizedModelView view;
    checkGeneralizedModel(model, 1, &view);
    return runPenalizedIRLS(&view);
}

extern "C" SEXP mer_update_mu(SEXP x) {
    return Rf_ScalarReal(updateMu(x));
}

extern "C" SEXP mer_update_u(SEXP x) {
    return Rf_ScalarInteger(updateU(x));
}

extern "C" SEXP mer_update_dev(SEXP x) {
    return Rf_ScalarReal(updateDev(x));
}

// list(nodes, weights) for N points, N the argument read as an integer and
// raised to 1 when below 1. An argument that is not a number (not an
// integer or double vector, empty, or NA) is refused: it names no count.
extern "C" SEXP zev4_ghq(SEXP n) {
    if ((TYPEOF(n) != INTSXP && TYPEOF(n) != REALSXP) || XLENGTH(n) < 1 ||
        (TYPEOF(n) == INTSXP ? INTEGER(n)[0] == NA_INTEGER : ISNAN(REAL(n)[0])))
        voru_error("the argument of zev4_ghq must be a number of points (not NA)");
    // Read as a double, so that a count beyond the integers is refused too.
    const double requested = TYPEOF(n) == INTSXP ? INTEGER(n)[0] : REAL(n)[0];
    if (requested > GHQ_MAX_POINTS)
        voru_error("the argument of zev4_ghq asks for %.0f Gauss-Hermite points; at most %d can be "
                   "computed",
                   requested, GHQ_MAX_POINTS);
    const int N = requested < 1 ? 1 : (int)requested;
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP nodes = Rf_allocVector(REALSXP, N);
    SET_VECTOR_ELT(result, 0, nodes);
    SEXP weights = Rf_allocVector(REALSXP, N);
    SET_VECTOR_ELT(result, 1, weights);
    computeGaussHermiteRule(N, REAL(nodes), REAL(weights));
    UNPROTECT(1);
    return result;
}
