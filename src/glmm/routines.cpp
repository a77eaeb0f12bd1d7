// SPDX-License-Identifier: GPL-2.0-or-later
// Entry points of the generalised and nonlinear core: each checks the
// model's slots once and runs one operation on them. mer_update_mu and
// zev4_ghq (src/glmm/ghq.cpp) are registered; mer_update_u and
// mer_update_dev are exported for C callers only.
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
