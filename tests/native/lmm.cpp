// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the linear mixed-model engine: the self-check with
// one step's result perturbed, a Newton step on a block that is not
// positive definite, and the exported projection entry point.
#include <voru/lmm.h>
#include <voru/model.h>
#include <selfcheck/lmm_test.h>
#include <lmm/engine.h>

extern "C" SEXP test_lmmSelfCheckPerturbed(SEXP check) {
    return runLinearModelSelfCheck(Rf_asInteger(check));
}

// Prepares one evaluation of the model, replaces the saved downdated
// cross-product by -I and takes one Newton step (which must refuse to
// continue on a partial factor).
extern "C" SEXP test_newtonStepOnIndefiniteBlock(SEXP model) {
    ModelView view;
    decodeModelView(model, &view);
    const int p = view.p;
    LMMCache* cache = createLMMCache(&view);
    prepareLinearModelEvaluation(&view, cache);
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i)
            cache->downdatedCrossproduct[i + j * p] = i == j ? -1.0 : 0.0;
    const double sigma = performOneStepOfNewtonsMethodForCommonScale(&view, cache);
    deleteLMMCache(cache);
    return Rf_ScalarReal(sigma);
}

extern "C" SEXP test_updateProjection(SEXP model) {
    return mer_update_projection(model);
}

// The entry checks alone (TRUE when the model passes).
extern "C" SEXP test_checkLinearModel(SEXP model) {
    ModelView view;
    decodeModelView(model, &view);
    return Rf_ScalarLogical(TRUE);
}

// The sigma-free part of one evaluation alone.
extern "C" SEXP test_prepareEvaluation(SEXP model) {
    ModelView view;
    decodeModelView(model, &view);
    LMMCache* cache = createLMMCache(&view);
    prepareLinearModelEvaluation(&view, cache);
    deleteLMMCache(cache);
    return R_NilValue;
}
