// Registered routine of the prior penalty and the checks of the model's
// slots that it (and the optimiser) makes before touching memory.
#include <voru/priors.h>
#include <voru/optim.h>
#include <voru/model.h>
#include <voru/errors.h>
#include "../host/routines.h"

static int isGammaTypeFamily(int family) {
    return family == PRIOR_FAMILY_GAMMA || family == PRIOR_FAMILY_INVERSE_GAMMA;
}

static int isWishartTypeFamily(int family) {
    return family == PRIOR_FAMILY_WISHART || family == PRIOR_FAMILY_INVERSE_WISHART;
}

// The number of hyperparameters that a covariance prior of a term of
// dimension q reads: two per gamma-type component, and df, log det S and a
// q x q matrix for a Wishart-type matrix family.
static int getNumCovarianceHyperparameters(SEXP prior, int q) {
    int count = 0;
    switch (getPriorType(prior)) {
    case PRIOR_TYPE_DIRECT: {
        int family = getPriorFamily(prior, 0);
        if (isGammaTypeFamily(family))
            count = 2;
        else if (isWishartTypeFamily(family))
            count = 2 + q * q;
        break;
    }
    case PRIOR_TYPE_CORRELATION:
        for (int i = 0; i < q; ++i)
            if (isGammaTypeFamily(getPriorFamily(prior, i)))
                count += 2;
        if (isWishartTypeFamily(getPriorFamily(prior, q)))
            count += 2 + q * q;
        break;
    case PRIOR_TYPE_SPECTRAL:
        for (int i = 0; i < q; ++i)
            if (isGammaTypeFamily(getPriorFamily(prior, i)))
                count += 2;
        break;
    default:
        break;
    }
    return count;
}

// Raises an error unless slot symbol of model is a double vector of the
// given length (length < 0: any length).
static void checkDoubleSlot(SEXP model, SEXP symbol, const char* name, R_xlen_t length) {
    SEXP value = R_do_slot(model, symbol);
    if (TYPEOF(value) != REALSXP || (length >= 0 && XLENGTH(value) != length)) {
        if (length >= 0)
            voru_error("slot %s of the model must be a double vector of length %d", name,
                       (int)length);
        voru_error("slot %s of the model must be a double vector", name);
    }
}

// A prior is the null object or a "vidaPrior" whose hyperparameters, if
// any, are doubles (an integer vector would read as no hyperparameters).
static void checkPrior(SEXP prior, const char* what) {
    if (prior == R_NilValue)
        return;
    if (!(Rf_isObject(prior) && Rf_inherits(prior, "vidaPrior")))
        voru_error("the %s must be a \"vidaPrior\" object", what);
    SEXP hyperparameters = R_do_slot(prior, voru_prior_hyperparametersSym);
    if (TYPEOF(hyperparameters) != REALSXP && XLENGTH(hyperparameters) > 0)
        voru_error("the hyperparameters of the %s must be a double vector", what);
}

// The type code stored in a prior's "type" slot, as getPriorType reads it
// but without turning negative codes into none: none for a null prior, an
// empty slot or NA; a double code outside the table reads as -1.
static int getStoredPriorType(SEXP prior) {
    if (prior == R_NilValue)
        return PRIOR_TYPE_NONE;
    SEXP type = R_do_slot(prior, voru_prior_typeSym);
    if (XLENGTH(type) == 0)
        return PRIOR_TYPE_NONE;
    if (TYPEOF(type) == INTSXP)
        return INTEGER(type)[0] == NA_INTEGER ? PRIOR_TYPE_NONE : INTEGER(type)[0];
    if (TYPEOF(type) == REALSXP) {
        double value = REAL(type)[0];
        if (ISNAN(value))
            return PRIOR_TYPE_NONE;
        return value >= 0 && value < PRIOR_TYPE_COUNT ? (int)value : -1;
    }
    return PRIOR_TYPE_NONE;
}

// checkModelForPriorPenalty(model): checks every slot that the optimisation
// vector and the penalty read: "dims" (18 integers), "deviance" (13
// doubles), "ST" (nt square double matrices), "fixef", "muEta" and "V",
// and the prior slots (prior objects or null, with double hyperparameters;
// covariance prior types in the table and enough hyperparameters for their
// layouts; a point prior with its value). Missing priors are accepted and
// read as none.
void checkModelForPriorPenalty(SEXP model) {
    if (!Rf_isObject(model) || !Rf_inherits(model, "vida"))
        voru_error("the argument must be a model object of class \"vida\"");
    SEXP dims = R_do_slot(model, zev4_dimsSym);
    if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != DIMS_LENGTH)
        voru_error("slot dims of the model must be an integer vector of length %d", DIMS_LENGTH);
    checkDoubleSlot(model, zev4_devianceSym, "deviance", DEVIANCE_LENGTH);
    checkDoubleSlot(model, zev4_muEtaSym, "muEta", -1);
    checkDoubleSlot(model, zev4_VSym, "V", -1);
    int nt = INTEGER(dims)[nt_POS], p = INTEGER(dims)[p_POS];
    if (nt < 0 || p < 0)
        voru_error("dims['nt'] and dims['p'] must be non-negative");
    checkDoubleSlot(model, zev4_fixefSym, "fixef", p);
    SEXP st = R_do_slot(model, zev4_STSym);
    if (TYPEOF(st) != VECSXP || XLENGTH(st) != nt)
        voru_error("Slot ST must have length dims['nt']");
    for (int i = 0; i < nt; ++i) {
        SEXP term = VECTOR_ELT(st, i);
        if (TYPEOF(term) != REALSXP || !Rf_isMatrix(term) || Rf_nrows(term) != Rf_ncols(term))
            voru_error("Slot ST must be a list of square numeric matrices");
    }

    SEXP covariancePriors = getModelPriorSlot(model, voru_covariancePriorSym);
    if (covariancePriors != R_NilValue && TYPEOF(covariancePriors) != VECSXP)
        voru_error("slot cov.prior of the model must be a list of prior objects");
    for (int i = 0; i < nt; ++i) {
        SEXP prior = getCovariancePrior(model, i);
        checkPrior(prior, "covariance prior");
        int type = getStoredPriorType(prior), q = Rf_nrows(VECTOR_ELT(st, i)), count;
        if (type < 0 || type >= PRIOR_TYPE_COUNT)
            voru_error("covariance prior %d has the unknown type code %d", i + 1, type);
        getPriorHyperparameters(prior, &count);
        int required = getNumCovarianceHyperparameters(prior, q);
        if (count < required)
            voru_error("covariance prior %d needs %d hyperparameters but has %d", i + 1, required,
                       count);
    }
    checkPrior(getModelPriorSlot(model, voru_unmodeledCoefficientPriorSym), "fixed-effect prior");
    SEXP scalePrior = getModelPriorSlot(model, voru_commonScalePriorSym);
    checkPrior(scalePrior, "common-scale prior");
    if (isCommonScalePointPrior(model)) {
        int count;
        getPriorHyperparameters(scalePrior, &count);
        if (count < 1)
            voru_error("the point prior on the common scale needs its value as hyperparameter 1");
    }
}

// vida_calculatePriorPenalty(model): the prior penalty at the model's
// current ST matrices and fixed effects. Filling the optimisation vector
// applies a point prior on the common scale to the deviance slot.
SEXP vida_calculatePriorPenalty(SEXP model) {
    checkModelForPriorPenalty(model);
    const void* vmax = vmaxget();
    int length = getNumParametersForParameterization(model, PARAMETERIZATION_PRIOR);
    double* parameters = (double*)R_alloc(length > 0 ? length : 1, sizeof(double));
    initializeOptimizationParameters(model, parameters);
    double penalty = calculatePriorPenalty(model, parameters);
    vmaxset(vmax);
    return Rf_ScalarReal(penalty);
}
