// SPDX-License-Identifier: GPL-2.0-or-later
// Entry checks of the conditional-mean update, PIRLS and the deviances. A
// routine checks once, then its loops run on the checked arrays; the
// messages are the validation's where one fits.
#include "view.h"
#include <voru/errors.h>
#include <voru/model.h>
#include <limits.h>

// Every slot the routines read must exist (a mutated or hand-made object
// may lack one), before any is read through R_do_slot.
static void requireSlots(SEXP object, const char* owner, SEXP const* symbols, int count) {
    for (int k = 0; k < count; ++k)
        if (!R_has_slot(object, symbols[k]))
            voru_error("slot %s is missing from %s", CHAR(PRINTNAME(symbols[k])), owner);
}

void requireModelSlots(SEXP model) {
    checkModelClass(model);
    SEXP const modelSlots[] = {zev4_ranefSym,
                               zev4_RZXSym,
                               zev4_RXSym,
                               zev4_dimsSym,
                               zev4_devianceSym,
                               zev4_muEtaSym,
                               zev4_VSym,
                               zev4_ySym,
                               zev4_etaSym,
                               zev4_muSym,
                               zev4_varSym,
                               zev4_offsetSym,
                               zev4_pWtSym,
                               zev4_sqrtrWtSym,
                               zev4_sqrtXWtSym,
                               zev4_residSym,
                               zev4_fixefSym,
                               zev4_uSym,
                               zev4_XSym,
                               zev4_STSym,
                               zev4_GpSym,
                               zev4_ZtSym,
                               zev4_ASym,
                               zev4_CxSym,
                               zev4_CmSym,
                               zev4_LSym,
                               zev4_flistSym,
                               zev4_envSym,
                               zev4_nlmodelSym,
                               zev4_ghxSym,
                               zev4_ghwSym,
                               voru_commonScalePriorSym,
                               voru_unmodeledCoefficientPriorSym};
    requireSlots(model, "the model", modelSlots, sizeof(modelSlots) / sizeof(modelSlots[0]));
    SEXP const sparseSlots[] = {zev4_DimSym, zev4_pSym, zev4_iSym, zev4_xSym};
    requireSlots(R_do_slot(model, zev4_ZtSym), "slot Zt", sparseSlots, 4);
    requireSlots(R_do_slot(model, zev4_ASym), "slot A", sparseSlots, 4);
    if (Rf_xlength(R_do_slot(model, zev4_CxSym)) == 0)
        requireSlots(R_do_slot(model, zev4_CmSym), "slot Cm", sparseSlots, 4);
}

// The slots of the factor "L" that its checks read.
static void requireFactorSlots(SEXP factor) {
    static const char* validClasses[] = {"dCHMsimpl", "dCHMsuper", ""};
    const int kind = Rf_isObject(factor) ? R_check_class_etc(factor, validClasses) : -1;
    if (kind < 0)
        return; // the factor checks raise the validation's message
    SEXP const common[] = {zev4_DimSym, zev4_permSym, Rf_install("colcount"), zev4_xSym,
                           Rf_install("type")};
    requireSlots(factor, "slot L", common, 5);
    if (kind == 0) {
        SEXP const simplicial[] = {zev4_pSym, zev4_iSym, Rf_install("nz"), Rf_install("nxt"),
                                   Rf_install("prv")};
        requireSlots(factor, "slot L", simplicial, 5);
    } else {
        SEXP const supernodal[] = {Rf_install("super"), Rf_install("pi"), Rf_install("px"),
                                   Rf_install("s")};
        requireSlots(factor, "slot L", supernodal, 4);
    }
}

// An LDL' factor gets its own message before the general factor checks.
static void checkFactorIsLL(SEXP factor) {
    static const char* validClasses[] = {"dCHMsimpl", "dCHMsuper", ""};
    if (!Rf_isObject(factor) || R_check_class_etc(factor, validClasses) < 0)
        return;
    SEXP type = R_do_slot(factor, Rf_install("type"));
    if (TYPEOF(type) == INTSXP && XLENGTH(type) >= 2 && INTEGER(type)[1] == 0)
        zev4_error("L must be LL', not LDL'");
}

void checkGeneralizedModel(SEXP model, int requireLL, GeneralizedModelView* view) {
    requireModelSlots(model);
    SEXP factor = R_do_slot(model, zev4_LSym);
    requireFactorSlots(factor);
    if (requireLL)
        checkFactorIsLL(factor);
    decodeModelView(model, &view->base);
    const ModelView* base = &view->base;
    const int* dims = base->dims;
    view->linkType = dims[linkType_POS];
    view->varianceType = dims[vTyp_POS];
    view->verbosity = dims[verbosity_POS];
    view->scaleFlag = dims[scaleFlag_POS];
    view->nAGQ = dims[nAGQ_POS];
    view->generalized = base->muEta != NULL;
    view->nonlinear = base->v != NULL;
    if ((double)base->n * base->s > INT_MAX)
        zev4_error("dims slot not named or incorrect length");
    if (view->generalized && base->var == NULL)
        zev4_error("Slot %s must have length %d.", "var", base->n);
    // An offset of n entries belongs to a model with one parameter block.
    if (base->offset && base->s > 1)
        voru_error("a nonlinear model with %d parameters takes no offset (slot offset must be "
                   "empty)",
                   base->s);
}
