// SPDX-License-Identifier: GPL-2.0-or-later
// Model object ("vida") accessors: the positions of the "dims" and
// "deviance" vectors, the installed slot-name symbols, the slot utilities
// and the tests that tell the three model kinds apart.
#ifndef VORU_MODEL_H
#define VORU_MODEL_H

#include <R.h>
#include <Rinternals.h>

// Positions in the integer vector "dims" (18 entries).
enum DimsPosition {
    nt_POS = 0,       // random-effects terms
    n_POS = 1,        // observations
    p_POS = 2,        // fixed-effects coefficients
    q_POS = 3,        // random effects
    s_POS = 4,        // columns of the nonlinear gradient (1 otherwise)
    nST_POS = 5,      // parameters of the relative covariance factors
    useREML_POS = 7,  // nonzero: REML criterion
    linkType_POS = 9, // link code of a generalised model
    vTyp_POS = 10,    // variance-function code
    scaleFlag_POS = 12,
    nAGQ_POS = 13,
    verbosity_POS = 14,
    maxIter_POS = 15,
    maxEval_POS = 16,
    fitStatus_POS = 17
};
#define DIMS_LENGTH 18

// Positions in the double vector "deviance" (13 entries).
enum DeviancePosition {
    ML_POS = 0,
    REML_POS = 1,
    logDetL2_POS = 2,
    logDetRX2_POS = 3,
    sigmaML_POS = 4,
    sigmaREML_POS = 5,
    pwrss_POS = 6,
    discrepancy_POS = 7,
    uSquared_POS = 8,
    weightedRSS_POS = 9
};
#define DEVIANCE_LENGTH 13

// The three kinds of model (linear when "muEta" and "V" are both
// empty, generalised when "muEta" is not, nonlinear when "V" is not).
enum ModelKind { MODEL_LINEAR = 0, MODEL_GENERALIZED = 1, MODEL_NONLINEAR = 2 };

// What happens to the common scale sigma in a linear model's criterion:
//   profiled:  closed-form estimate sqrt(pwrss / n_ML), criteria profiled;
//   optimized: Newton steps on sigma (a normal fixed-effect prior on the
//              "absolute" scale puts sigma^2 Omega into RX);
//   held:      a point prior fixes sigma; the deviance's entries are used.
// Generalised and nonlinear models report PROFILED (nothing to optimise).
enum CommonScaleTreatment {
    COMMON_SCALE_PROFILED = 0,
    COMMON_SCALE_OPTIMIZED = 1,
    COMMON_SCALE_HELD = 2
};

#ifdef __cplusplus
extern "C" {
#endif

// Slot-name symbols, installed once by the load hook.
extern SEXP zev4_ASym, zev4_CmSym, zev4_CxSym, zev4_DimSym, zev4_GpSym, zev4_LSym, zev4_RXSym,
    zev4_RZXSym, zev4_STSym, zev4_VSym, zev4_XSym, zev4_XstSym, zev4_ZtSym, zev4_devianceSym,
    zev4_dimsSym, zev4_envSym, zev4_etaSym, zev4_fixefSym, zev4_flistSym, zev4_ghwSym, zev4_ghxSym,
    zev4_gradientSym, zev4_iSym, zev4_ncSym, zev4_nlmodelSym, zev4_muEtaSym, zev4_muSym,
    zev4_offsetSym, zev4_pSym, zev4_permSym, zev4_pWtSym, zev4_ranefSym, zev4_residSym,
    zev4_sigmaSym, zev4_sqrtrWtSym, zev4_sqrtXWtSym, zev4_uSym, zev4_varSym, zev4_xSym, zev4_ySym,
    voru_covariancePriorSym, voru_unmodeledCoefficientPriorSym, voru_commonScalePriorSym,
    voru_prior_typeSym, voru_prior_familiesSym, voru_prior_scalesSym, voru_prior_hyperparametersSym;

// Address of a numeric slot's doubles, or NULL when the slot has length 0.
double* SLOT_REAL_NULL(SEXP obj, SEXP sym);
// Allocates a vector of the given type and length, assigns it to the slot
// and returns it.
SEXP ALLOC_SLOT(SEXP obj, SEXP sym, SEXPTYPE type, int length);
// Sets the "dim" attribute of obj to (nrow, ncol) and returns obj.
SEXP SET_DIMS(SEXP obj, int nrow, int ncol);

#ifdef __cplusplus
}
#endif

// Convenience accessors over the bookkeeping slots.
static inline int* DIMS_SLOT(SEXP x) {
    return INTEGER(R_do_slot(x, zev4_dimsSym));
}
static inline double* DEV_SLOT(SEXP x) {
    return REAL(R_do_slot(x, zev4_devianceSym));
}

// Model kinds: linear when "muEta" and "V" are both empty. Only the
// lengths are read, so the kind can be asked before the slots' types are
// checked.
static inline int isGeneralizedModel(SEXP x) {
    return Rf_xlength(R_do_slot(x, zev4_muEtaSym)) > 0;
}
static inline int isNonlinearModel(SEXP x) {
    return Rf_xlength(R_do_slot(x, zev4_VSym)) > 0;
}
static inline int isLinearModel(SEXP x) {
    return !isGeneralizedModel(x) && !isNonlinearModel(x);
}

#endif
