// SPDX-License-Identifier: GPL-2.0-or-later
// Reading prior objects ("vidaPrior") and the model's prior slots.
//
// A prior that is absent (the null object, an object of another class, or a
// prior whose "type" slot is empty) reads as type none, so that a model
// whose prior slots were never completed behaves as a model without priors.
// A family or scale element that does not exist reads as -1, a code that
// matches no family and no scale: the component then carries no prior, and
// a test "is the scale var" (or "is it sd", "is it common") is false.
#include <voru/priors.h>
#include <voru/model.h>
#include <voru/errors.h>

// True when prior is an object of the host class "vidaPrior".
static int isPriorObject(SEXP prior) {
    return prior != R_NilValue && Rf_isObject(prior) && Rf_inherits(prior, "vidaPrior");
}

// Element index of an integer (or double) slot of a prior, or -1 when the
// prior, the slot or the element is missing.
static int getPriorCode(SEXP prior, SEXP symbol, int index) {
    if (!isPriorObject(prior) || index < 0)
        return -1;
    SEXP codes = R_do_slot(prior, symbol);
    if (index >= XLENGTH(codes))
        return -1;
    if (TYPEOF(codes) == INTSXP)
        return INTEGER(codes)[index] == NA_INTEGER ? -1 : INTEGER(codes)[index];
    if (TYPEOF(codes) == REALSXP) {
        double value = REAL(codes)[index];
        return ISNAN(value) ? -1 : (int)value;
    }
    return -1;
}

// getPriorType(prior): the type code of a prior, PRIOR_TYPE_NONE for an
// absent prior or an empty "type" slot.
int getPriorType(SEXP prior) {
    int type = getPriorCode(prior, voru_prior_typeSym, 0);
    return type < 0 ? PRIOR_TYPE_NONE : type;
}

// getPriorFamily(prior, index): family code of component index, -1 when
// the element does not exist.
int getPriorFamily(SEXP prior, int index) {
    return getPriorCode(prior, voru_prior_familiesSym, index);
}

// isGammaTypeFamily(family), isWishartTypeFamily(family): the family is
// gamma or inverse gamma (a scalar component), Wishart or inverse Wishart
// (a matrix).
int isGammaTypeFamily(int family) {
    return family == PRIOR_FAMILY_GAMMA || family == PRIOR_FAMILY_INVERSE_GAMMA;
}

int isWishartTypeFamily(int family) {
    return family == PRIOR_FAMILY_WISHART || family == PRIOR_FAMILY_INVERSE_WISHART;
}

// getPriorScale(prior, index): scale code number index, -1 when the element
// does not exist.
int getPriorScale(SEXP prior, int index) {
    return getPriorCode(prior, voru_prior_scalesSym, index);
}

// getModelPriorSlot(model, symbol): the value of one of the model's prior
// slots, the null object when the model has no such slot.
SEXP getModelPriorSlot(SEXP model, SEXP symbol) {
    if (Rf_getAttrib(model, symbol) == R_NilValue)
        return R_NilValue;
    return R_do_slot(model, symbol);
}

// getCovariancePrior(model, term): the covariance prior of a term, the null
// object when "cov.prior" is missing, not a list or too short.
SEXP getCovariancePrior(SEXP model, int term) {
    SEXP priors = getModelPriorSlot(model, voru_covariancePriorSym);
    if (TYPEOF(priors) != VECSXP || term < 0 || term >= XLENGTH(priors))
        return R_NilValue;
    return VECTOR_ELT(priors, term);
}

// getPriorHyperparameters(prior, length): the hyperparameters of a prior and
// their count, NULL (count 0) when there are none.
const double* getPriorHyperparameters(SEXP prior, int* length) {
    *length = 0;
    if (!isPriorObject(prior))
        return NULL;
    SEXP values = R_do_slot(prior, voru_prior_hyperparametersSym);
    if (TYPEOF(values) != REALSXP || XLENGTH(values) == 0)
        return NULL;
    *length = (int)XLENGTH(values);
    return REAL(values);
}

// isCommonScalePointPrior(model): the common-scale prior is type direct with
// family point, the prior that fixes the scale at a value.
int isCommonScalePointPrior(SEXP model) {
    SEXP prior = getModelPriorSlot(model, voru_commonScalePriorSym);
    return getPriorType(prior) == PRIOR_TYPE_DIRECT &&
           getPriorFamily(prior, 0) == PRIOR_FAMILY_POINT;
}

void checkPriorObject(SEXP prior, const char* what, int directNeedsComponents) {
    static const char* classes[] = {"vidaPrior", ""};
    if (prior == R_NilValue)
        return;
    if (!IS_S4_OBJECT(prior) || R_check_class_etc(prior, classes) < 0)
        voru_error("the %s must be a \"vidaPrior\" object", what);
    SEXP type = R_do_slot(prior, voru_prior_typeSym);
    SEXP families = R_do_slot(prior, voru_prior_familiesSym);
    SEXP scales = R_do_slot(prior, voru_prior_scalesSym);
    SEXP hyperparameters = R_do_slot(prior, voru_prior_hyperparametersSym);
    if (TYPEOF(type) != INTSXP || TYPEOF(families) != INTSXP || TYPEOF(scales) != INTSXP)
        voru_error("the %s must be a \"vidaPrior\" object", what);
    if (TYPEOF(hyperparameters) != REALSXP && XLENGTH(hyperparameters) > 0)
        voru_error("the hyperparameters of the %s must be a double vector", what);
    if (directNeedsComponents && XLENGTH(type) > 0 && INTEGER(type)[0] == PRIOR_TYPE_DIRECT &&
        (XLENGTH(families) < 1 || XLENGTH(scales) < 1 || XLENGTH(hyperparameters) < 1))
        voru_error("the direct %s needs a family, a scale and hyperparameters", what);
}

// The length of a prior's code slot, 0 for an absent prior or a slot that
// holds no numbers.
static int getPriorCodeCount(SEXP prior, SEXP symbol) {
    if (!isPriorObject(prior))
        return 0;
    SEXP codes = R_do_slot(prior, symbol);
    return TYPEOF(codes) == INTSXP || TYPEOF(codes) == REALSXP ? (int)XLENGTH(codes) : 0;
}

// Copies the codes element by element through getPriorCode, so that the
// decoded prior reads exactly as the accessors read the object.
static const int* copyPriorCodes(SEXP prior, SEXP symbol, int count) {
    int* codes = (int*)R_alloc(count > 0 ? count : 1, sizeof(int));
    for (int k = 0; k < count; ++k)
        codes[k] = getPriorCode(prior, symbol, k);
    return codes;
}

void decodePrior(SEXP prior, DecodedPrior* decoded) {
    decoded->type = getPriorType(prior);
    decoded->numFamilies = getPriorCodeCount(prior, voru_prior_familiesSym);
    decoded->numScales = getPriorCodeCount(prior, voru_prior_scalesSym);
    decoded->families = copyPriorCodes(prior, voru_prior_familiesSym, decoded->numFamilies);
    decoded->scales = copyPriorCodes(prior, voru_prior_scalesSym, decoded->numScales);
    decoded->hyperparameters = getPriorHyperparameters(prior, &decoded->numHyperparameters);
}
