// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide slot-name symbols. They are installed once, in table
// order, when the library is loaded; every other part of the library reads
// and writes slots through these globals instead of installing names at
// each call.
#include <voru/model.h>
#include <voru/chm.h>

extern "C" {
// Defines the shared symbol pointers and fills them from one function. They are null until
// voru_installSymbols runs, so that call must precede any slot access made through them.
// Afterwards they are only read, and because R never collects installed symbols, the pointers need
// no protection.
SEXP zev4_ASym, zev4_CmSym, zev4_CxSym, zev4_DimSym, zev4_GpSym, zev4_LSym, zev4_RXSym, zev4_RZXSym,
    zev4_STSym, zev4_VSym, zev4_XSym, zev4_XstSym, zev4_ZtSym, zev4_devianceSym, zev4_dimsSym,
    zev4_envSym, zev4_etaSym, zev4_fixefSym, zev4_flistSym, zev4_ghwSym, zev4_ghxSym,
    zev4_gradientSym, zev4_iSym, zev4_ncSym, zev4_nlmodelSym, zev4_muEtaSym, zev4_muSym,
    zev4_offsetSym, zev4_pSym, zev4_permSym, zev4_pWtSym, zev4_ranefSym, zev4_residSym,
    zev4_sigmaSym, zev4_sqrtrWtSym, zev4_sqrtXWtSym, zev4_uSym, zev4_varSym, zev4_xSym, zev4_ySym,
    voru_covariancePriorSym, voru_unmodeledCoefficientPriorSym, voru_commonScalePriorSym,
    voru_prior_typeSym, voru_prior_familiesSym, voru_prior_scalesSym, voru_prior_hyperparametersSym;
}

// Installs the 47 symbols in the fixed order listed here, the slots of the
// prior objects last.
void voru_installSymbols(void) {
    // Rf_install returns the existing symbol when the name is already known, so running this
    // function again would store the same pointers.
    zev4_ASym = Rf_install("A");
    zev4_CmSym = Rf_install("Cm");
    zev4_CxSym = Rf_install("Cx");
    // Symbol names are case-sensitive: "Dim" is the dimension slot read from the factor, while
    // "dims" below is a separate symbol.
    zev4_DimSym = Rf_install("Dim");
    zev4_GpSym = Rf_install("Gp");
    zev4_LSym = Rf_install("L");
    zev4_RXSym = Rf_install("RX");
    zev4_RZXSym = Rf_install("RZX");
    zev4_STSym = Rf_install("ST");
    zev4_VSym = Rf_install("V");
    zev4_XSym = Rf_install("X");
    zev4_XstSym = Rf_install("Xst");
    zev4_ZtSym = Rf_install("Zt");
    zev4_devianceSym = Rf_install("deviance");
    zev4_dimsSym = Rf_install("dims");
    zev4_envSym = Rf_install("env");
    zev4_etaSym = Rf_install("eta");
    zev4_fixefSym = Rf_install("fixef");
    zev4_flistSym = Rf_install("flist");
    zev4_ghwSym = Rf_install("ghw");
    zev4_ghxSym = Rf_install("ghx");
    zev4_gradientSym = Rf_install("gradient");

    zev4_iSym = Rf_install("i");
    zev4_ncSym = Rf_install("nc");
    zev4_nlmodelSym = Rf_install("nlmodel");
    zev4_muEtaSym = Rf_install("muEta");
    zev4_muSym = Rf_install("mu");
    zev4_offsetSym = Rf_install("offset");
    zev4_pSym = Rf_install("p");
    // A symbol depends on its text alone, so this pointer equals the result of Rf_install("perm")
    // made elsewhere; checkFactorSlots reads the same slot both ways.
    zev4_permSym = Rf_install("perm");
    zev4_pWtSym = Rf_install("pWt");
    zev4_ranefSym = Rf_install("ranef");
    zev4_residSym = Rf_install("resid");
    zev4_sigmaSym = Rf_install("sigma");
    zev4_sqrtrWtSym = Rf_install("sqrtrWt");
    zev4_sqrtXWtSym = Rf_install("sqrtXWt");
    zev4_uSym = Rf_install("u");
    zev4_varSym = Rf_install("var");
    zev4_xSym = Rf_install("x");
    zev4_ySym = Rf_install("y");
    // From here the slot text differs from the variable name: the prior slots are spelled with a
    // dot, and that spelling must match the R class definition exactly.
    voru_covariancePriorSym = Rf_install("cov.prior");
    voru_unmodeledCoefficientPriorSym = Rf_install("fixef.prior");
    voru_commonScalePriorSym = Rf_install("var.prior");
    // The name "type" is not tied to prior objects. The factor's slot of that name is reached
    // through the same symbol, and the object passed to R_do_slot decides which is read.
    voru_prior_typeSym = Rf_install("type");
    voru_prior_familiesSym = Rf_install("families");
    voru_prior_scalesSym = Rf_install("scales");
    voru_prior_hyperparametersSym = Rf_install("hyperparameters");
}
