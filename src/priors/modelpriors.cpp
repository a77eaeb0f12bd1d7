// SPDX-License-Identifier: GPL-2.0-or-later
// The model's prior slots: their completion before a fit and their
// console printout.
#include <voru/priors.h>
#include <voru/errors.h>
#include <voru/model.h>

// Four-character abbreviations of the family codes, in code order.
static const char* const familyAbbreviations[PRIOR_FAMILY_COUNT] = {"   1", "gamm", "igam", "wish",
                                                                    "iwsh", "nrml", " mvt", " pnt"};

static const char* getPriorFamilyAbbreviation(int code) {
    return code >= 0 && code < PRIOR_FAMILY_COUNT ? familyAbbreviations[code] : "????";
}

// The slot's value, or the null object when the object has no such slot
// at all (reading an absent slot would raise).
static SEXP slotOrNull(SEXP object, SEXP symbol) {
    if (Rf_getAttrib(object, symbol) == R_NilValue)
        return R_NilValue;
    return R_do_slot(object, symbol);
}

// A new prior object of the host class "vidaPrior", made by class name;
// with a "type" of 0 (none) when asked for. Returned unprotected.
static SEXP newPriorObject(int withTypeNone) {
    SEXP prior = PROTECT(R_do_new_object(PROTECT(R_do_MAKE_CLASS("vidaPrior"))));
    if (withTypeNone)
        R_do_slot_assign(prior, voru_prior_typeSym, Rf_ScalarInteger(PRIOR_TYPE_NONE));
    UNPROTECT(2);
    return prior;
}

// Sets an empty "type" slot to the integer 0 (none). A missing slot or one
// of another kind is left for the prior checks to name.
static void completePriorType(SEXP prior) {
    if (!R_has_slot(prior, voru_prior_typeSym))
        return;
    SEXP type = R_do_slot(prior, voru_prior_typeSym);
    const int vector = TYPEOF(type) == INTSXP || TYPEOF(type) == REALSXP ||
                       TYPEOF(type) == LGLSXP || TYPEOF(type) == NILSXP;
    if (vector && Rf_xlength(type) == 0)
        R_do_slot_assign(prior, voru_prior_typeSym, Rf_ScalarInteger(PRIOR_TYPE_NONE));
}

// Completes one single-prior slot ("fixef.prior" or "var.prior"): a
// missing prior becomes a new one, and an empty type becomes none.
static void completeSinglePrior(SEXP model, SEXP symbol) {
    SEXP prior = slotOrNull(model, symbol);
    if (prior == R_NilValue) {
        prior = PROTECT(newPriorObject(0));
        R_do_slot_assign(model, symbol, prior);
        UNPROTECT(1);
    }
    completePriorType(prior);
}

// guaranteeValidPrior(model): makes "cov.prior" a list of exactly
// dims[nt] prior objects (missing ones are type none; a longer list is cut,
// a shorter one extended), and makes "fixef.prior" and "var.prior" present
// with a non-empty type. Overwrites the three prior slots of model in place;
// families, scales and hyperparameters are left as they are.
void guaranteeValidPrior(SEXP model) {
    SEXP dims = R_do_slot(model, zev4_dimsSym);
    if (TYPEOF(dims) != INTSXP || XLENGTH(dims) <= nt_POS)
        voru_error("slot dims of the model must be an integer vector of length %d", DIMS_LENGTH);
    int nt = INTEGER(dims)[nt_POS];
    if (nt < 0)
        nt = 0;

    SEXP covariancePriors = slotOrNull(model, voru_covariancePriorSym);
    if (covariancePriors != R_NilValue && TYPEOF(covariancePriors) != VECSXP)
        voru_error("slot cov.prior of the model must be a list of prior objects");
    if (covariancePriors == R_NilValue || XLENGTH(covariancePriors) != nt) {
        SEXP resized = PROTECT(Rf_allocVector(VECSXP, nt));
        R_xlen_t kept = covariancePriors == R_NilValue ? 0 : XLENGTH(covariancePriors);
        if (kept > nt)
            kept = nt;
        for (R_xlen_t i = 0; i < kept; ++i)
            SET_VECTOR_ELT(resized, i, VECTOR_ELT(covariancePriors, i));
        R_do_slot_assign(model, voru_covariancePriorSym, resized);
        UNPROTECT(1);
        covariancePriors = resized;
    }
    for (int i = 0; i < nt; ++i)
        if (VECTOR_ELT(covariancePriors, i) == R_NilValue)
            SET_VECTOR_ELT(covariancePriors, i, newPriorObject(1));

    completeSinglePrior(model, voru_unmodeledCoefficientPriorSym);
    completeSinglePrior(model, voru_commonScalePriorSym);
}

// An integer or double slot of a prior object, checked for its type.
static SEXP priorSlot(SEXP prior, SEXP symbol, SEXPTYPE type) {
    SEXP value = R_do_slot(prior, symbol);
    if ((SEXPTYPE)TYPEOF(value) != type)
        voru_error("slot %s of a prior object must be %s", CHAR(PRINTNAME(symbol)),
                   type == INTSXP ? "an integer vector" : "a numeric vector");
    return value;
}

// printPrior(prior): four lines on the console, the type name, the family
// abbreviations, the scale names and the hyperparameters ("%f"). A null
// prior prints as type none with empty lists.
void printPrior(SEXP prior) {
    if (prior == R_NilValue) {
        Rprintf("  type      : %s\n", getPriorTypeName(PRIOR_TYPE_NONE));
        Rprintf("  families  :\n  scales    :\n  parameters:\n");
        return;
    }
    SEXP type = priorSlot(prior, voru_prior_typeSym, INTSXP);
    SEXP families = priorSlot(prior, voru_prior_familiesSym, INTSXP);
    SEXP scales = priorSlot(prior, voru_prior_scalesSym, INTSXP);
    SEXP hyperparameters = priorSlot(prior, voru_prior_hyperparametersSym, REALSXP);

    Rprintf("  type      : %s\n", getPriorTypeName(XLENGTH(type) ? INTEGER(type)[0] : -1));

    Rprintf("  families  :");
    for (R_xlen_t i = 0; i < XLENGTH(families); ++i)
        Rprintf(" %s", getPriorFamilyAbbreviation(INTEGER(families)[i]));
    Rprintf("\n");

    Rprintf("  scales    :");
    for (R_xlen_t i = 0; i < XLENGTH(scales); ++i)
        Rprintf(" %s", getPriorScaleName(INTEGER(scales)[i]));
    Rprintf("\n");

    Rprintf("  parameters:");
    for (R_xlen_t i = 0; i < XLENGTH(hyperparameters); ++i)
        Rprintf(" %f", REAL(hyperparameters)[i]);
    Rprintf("\n");
}

// printAllPriors(model): the covariance prior of every term, then the
// fixed-effect prior and the common-scale prior, each followed by a blank
// line.
void printAllPriors(SEXP model) {
    SEXP covariancePriors = slotOrNull(model, voru_covariancePriorSym);
    if (covariancePriors != R_NilValue && TYPEOF(covariancePriors) != VECSXP)
        voru_error("slot cov.prior of the model must be a list of prior objects");
    Rprintf("covariance prior:\n");
    if (covariancePriors != R_NilValue) {
        for (R_xlen_t i = 0; i < XLENGTH(covariancePriors); ++i) {
            printPrior(VECTOR_ELT(covariancePriors, i));
            Rprintf("\n");
        }
    }
    Rprintf("fixef prior:\n");
    printPrior(slotOrNull(model, voru_unmodeledCoefficientPriorSym));
    Rprintf("\n");
    Rprintf("var prior:\n");
    printPrior(slotOrNull(model, voru_commonScalePriorSym));
    Rprintf("\n");
}
