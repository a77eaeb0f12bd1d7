// SPDX-License-Identifier: GPL-2.0-or-later
// The checks of the model's slots that the prior penalty and the
// optimiser make before touching memory: the model object's shared checks,
// then those of the prior objects.
#include <voru/checks.h>
#include <voru/priors.h>
#include <voru/optim.h>
#include <voru/view.h>
#include <voru/errors.h>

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
    checkModelClass(model);
    const int* dims = getCheckedDims(model);
    const int nt = dims[nt_POS], n = dims[n_POS], p = dims[p_POS], q = dims[q_POS];
    if (nt < 0 || n < 0 || p < 0 || dims[s_POS] < 1)
        zev4_error("dims slot not named or incorrect length");
    getCheckedDeviance(model);
    getCheckedRealSlot(model, zev4_muEtaSym, "muEta", n, 1);
    getCheckedRealSlot(model, zev4_VSym, "V", (R_xlen_t)n * dims[s_POS], 1);
    getCheckedRealSlot(model, zev4_fixefSym, "fixef", p, 0);
    SEXP st = R_do_slot(model, zev4_STSym);
    checkTermStructure(st, R_do_slot(model, zev4_GpSym), nt, q);
    // The conversions to the priors' parameterisations factorise the
    // factors: a non-finite entry is named here rather than by LAPACK.
    for (int i = 0; i < nt; ++i) {
        SEXP factor = VECTOR_ELT(st, i);
        for (R_xlen_t k = 0; k < XLENGTH(factor); ++k)
            if (!R_FINITE(REAL(factor)[k]))
                voru_error("Slot ST[[%d]] must hold finite numbers", i + 1);
    }
    checkModelPriors(model);

    SEXP covariancePriors = getModelPriorSlot(model, voru_covariancePriorSym);
    if (covariancePriors != R_NilValue && TYPEOF(covariancePriors) != VECSXP)
        voru_error("slot cov.prior of the model must be a list of prior objects");
    for (int i = 0; i < nt; ++i) {
        SEXP prior = getCovariancePrior(model, i);
        checkPriorObject(prior, "covariance prior", 0);
        int type = getStoredPriorType(prior), order = Rf_nrows(VECTOR_ELT(st, i)), count;
        if (type < 0 || type >= PRIOR_TYPE_COUNT)
            voru_error("covariance prior %d has the unknown type code %d", i + 1, type);
        const void* mark = vmaxget();
        DecodedPrior decoded;
        decodePrior(prior, &decoded);
        count = decoded.numHyperparameters;
        const long long required = getCovariancePriorHyperparameterCount(
            decoded.type, decoded.families, decoded.numFamilies, order);
        vmaxset(mark);
        if (count < required)
            voru_error("covariance prior %d needs %lld hyperparameters but has %d", i + 1, required,
                       count);
    }
    checkPriorObject(getModelPriorSlot(model, voru_unmodeledCoefficientPriorSym),
                     "fixed-effect prior", 0);
    SEXP scalePrior = getModelPriorSlot(model, voru_commonScalePriorSym);
    checkPriorObject(scalePrior, "common-scale prior", 0);
    if (isCommonScalePointPrior(model)) {
        int count;
        getPriorHyperparameters(scalePrior, &count);
        if (count < 1)
            voru_error("the point prior on the common scale needs its value as hyperparameter 1");
    }
}
