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

// Every slot the routines read must exist (a mutated or hand-made object
// may lack one), before any is read through R_do_slot.
static void requireSlots(SEXP object, const char* owner, SEXP const* symbols, int count) {
    for (int k = 0; k < count; ++k)
        if (!R_has_slot(object, symbols[k]))
            voru_error("slot %s is missing from %s", CHAR(PRINTNAME(symbols[k])), owner);
}

static void requireModelSlots(SEXP model) {
    static const char* validClasses[] = {"vida", ""};
    if (!IS_S4_OBJECT(model) || R_check_class_etc(model, validClasses) < 0)
        voru_error("the argument must be a model object of class \"vida\"");
    SEXP const modelSlots[] = {zev4_dimsSym,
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

// What CHOLMOD's own check of a simplicial factor verifies beyond the slot
// checks of the linear engine, so that viewing the factor never fails
// inside CHOLMOD: an ordering code it knows, a permutation without
// repeats, column counts within the rows below the diagonal, the diagonal
// first in each column with the rows increasing, and the column list of a
// monotonic factor in its natural order (head q + 1, tail q).
static void checkSimplicialFactorLists(SEXP factor, int q) {
    static const char* simplicial[] = {"dCHMsimpl", ""};
    if (!Rf_isObject(factor) || R_check_class_etc(factor, simplicial) < 0)
        return;
    SEXP const slots[] = {
        Rf_install("type"), Rf_install("colcount"), Rf_install("nxt"), Rf_install("prv"), zev4_pSym,
        zev4_iSym,          Rf_install("nz"),       zev4_permSym};
    const int* type = INTEGER(R_do_slot(factor, slots[0]));
    const int* colcount = INTEGER(R_do_slot(factor, slots[1]));
    const int* next = INTEGER(R_do_slot(factor, slots[2]));
    const int* previous = INTEGER(R_do_slot(factor, slots[3]));
    const int* p = INTEGER(R_do_slot(factor, slots[4]));
    const int* rows = INTEGER(R_do_slot(factor, slots[5]));
    const int* nz = INTEGER(R_do_slot(factor, slots[6]));
    const int* perm = INTEGER(R_do_slot(factor, slots[7]));
    int ok = type[0] >= CHOLMOD_NATURAL && type[0] <= CHOLMOD_POSTORDERED;
    if (ok && q > 0) {
        void* mark = vmaxget();
        int* seen = (int*)R_alloc(q, sizeof(int));
        for (int j = 0; j < q; ++j)
            seen[j] = 0;
        for (int j = 0; ok && j < q; ++j) {
            ok = !seen[perm[j]]++ && colcount[j] >= 1 && colcount[j] <= q - j && nz[j] <= q - j &&
                 rows[p[j]] == j;
            for (int k = p[j] + 1; ok && k < p[j] + nz[j]; ++k)
                ok = rows[k] > rows[k - 1];
            ok = ok && next[j] == j + 1 && previous[j] == (j == 0 ? q + 1 : j - 1);
        }
        ok = ok && next[q + 1] == 0 && previous[q] == q - 1;
        vmaxset(mark);
    }
    if (!ok)
        zev4_error("Slot L must be a monotonic LL' factorization of size dims['q']");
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

    SEXP factor = R_do_slot(model, zev4_LSym);
    requireFactorSlots(factor);
    if (requireLL)
        checkFactorIsLL(factor);
    checkFactorSlots(factor, q);
    checkSimplicialFactorLists(factor, q);
    cholmod_factor header;
    const cholmod_factor* l = viewCheckedFactor(model, q, &header);
    view->perm = (const int*)l->Perm;
}
