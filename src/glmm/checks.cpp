// Entry checks of the conditional-mean update, PIRLS and the deviances. A
// routine checks once, then its loops run on the checked arrays; the
// messages are the validation's where one fits.
#include "view.h"
#include <voru/core.h>
#include <voru/errors.h>
#include <voru/model.h>
#include <limits.h>

static double* checkedMatrix(SEXP model, SEXP symbol, const char* name, int rows, int cols) {
    SEXP value = R_do_slot(model, symbol);
    if (TYPEOF(value) != REALSXP || XLENGTH(value) != (R_xlen_t)rows * cols)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", name, rows, cols);
    return REAL(value);
}

// An LDL' factor gets its own message before the general factor checks.
static void checkFactorIsLL(SEXP model) {
    static const char* validClasses[] = {"dCHMsimpl", "dCHMsuper", ""};
    SEXP factor = R_do_slot(model, zev4_LSym);
    if (!Rf_isObject(factor) || R_check_class_etc(factor, validClasses) < 0)
        return;
    SEXP type = R_do_slot(factor, Rf_install("type"));
    if (TYPEOF(type) == INTSXP && XLENGTH(type) >= 2 && INTEGER(type)[1] == 0)
        zev4_error("L must be LL', not LDL'");
}

void checkGeneralizedModel(SEXP model, int requireLL, GeneralizedModelView* view) {
    const int* dims = getCheckedDims(model);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS], s = dims[s_POS];
    const int nt = dims[nt_POS];
    if (n < 1 || p < 0 || q < 0 || s < 1 || nt < 0 || (double)n * s > INT_MAX)
        zev4_error("dims slot not named or incorrect length");
    const int ns = n * s;
    view->model = model;
    view->n = n;
    view->p = p;
    view->q = q;
    view->s = s;
    view->linkType = dims[linkType_POS];
    view->varianceType = dims[vTyp_POS];
    view->verbosity = dims[verbosity_POS];
    view->scaleFlag = dims[scaleFlag_POS];
    view->nAGQ = dims[nAGQ_POS];
    view->deviance = getCheckedRealSlot(model, zev4_devianceSym, "deviance", DEVIANCE_LENGTH, 0);

    view->muEta = getCheckedRealSlot(model, zev4_muEtaSym, "muEta", n, 1);
    view->V = getCheckedRealSlot(model, zev4_VSym, "V", ns, 1);
    view->generalized = view->muEta != NULL;
    view->nonlinear = view->V != NULL;
    view->y = getCheckedRealSlot(model, zev4_ySym, "y", n, 0);
    view->eta = getCheckedRealSlot(model, zev4_etaSym, "eta", n, 0);
    view->mu = getCheckedRealSlot(model, zev4_muSym, "mu", n, 0);
    view->var = getCheckedRealSlot(model, zev4_varSym, "var", n, !view->generalized);
    // An offset of n s entries: one for each parameter block of a
    // nonlinear model (n entries when s = 1).
    view->offset = getCheckedRealSlot(model, zev4_offsetSym, "offset", ns, 1);
    view->pWt = getCheckedRealSlot(model, zev4_pWtSym, "pWt", n, 1);
    view->sqrtrWt =
        getCheckedRealSlot(model, zev4_sqrtrWtSym, "sqrtrWt", n, !(view->var || view->pWt));
    view->sqrtXWt = getCheckedRealSlot(model, zev4_sqrtXWtSym, "sqrtXWt", ns, 1);
    view->resid = getCheckedRealSlot(model, zev4_residSym, "resid", n, 0);
    view->fixef = getCheckedRealSlot(model, zev4_fixefSym, "fixef", p, 0);
    view->u = getCheckedRealSlot(model, zev4_uSym, "u", q, 0);
    view->X = checkedMatrix(model, zev4_XSym, "X", ns, p);

    checkTermStructure(R_do_slot(model, zev4_STSym), R_do_slot(model, zev4_GpSym), nt, q);
    cholmod_sparse ztHeader;
    const cholmod_sparse* zt = viewSparseMatrix(R_do_slot(model, zev4_ZtSym), "Zt", &ztHeader);
    const cholmod_sparse* a = viewSparseMatrix(R_do_slot(model, zev4_ASym), "A", &view->aHeader);
    if ((int)zt->nrow != q || (int)zt->ncol != ns)
        zev4_error("Slot Zt must by dims['q']  by dims['n']*dims['s']");
    if ((int)a->nrow != q || (int)a->ncol != ns)
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");

    if (requireLL)
        checkFactorIsLL(model);
    cholmod_factor header;
    const cholmod_factor* l = viewCheckedFactor(model, q, &header);
    view->perm = (const int*)l->Perm;
}
