// SPDX-License-Identifier: GPL-2.0-or-later
// The model view and the one set of boundary checks of a model's slots.
//
// Every registered routine that works on a model decodes it here once:
// the checks read only types, lengths, dimensions and index arrays, so a
// malformed host object raises an R error instead of sending a step
// outside its arrays, and the steps below then read the view's pointers
// without asking the object again. The messages are the validation's where
// one fits.
#include <voru/view.h>
#include <voru/lsq.h>
#include <voru/checks.h>
#include <voru/errors.h>
#include <stdio.h>

void checkModelClass(SEXP model) {
    static const char* classes[] = {"vida", ""};
    // R's own test follows an S4 class to the classes it extends, so a
    // fitted-model class that contains "vida" passes.
    if (!IS_S4_OBJECT(model) || R_check_class_etc(model, classes) < 0)
        voru_error("the argument must be a model object of class \"vida\"");
    // Every slot present and of its type, so that no read below meets a
    // missing slot or a vector of another type.
    checkModelSlots(model);
}

int getModelKind(SEXP model) {
    if (Rf_xlength(R_do_slot(model, zev4_muEtaSym)) > 0)
        return MODEL_GENERALIZED;
    if (Rf_xlength(R_do_slot(model, zev4_VSym)) > 0)
        return MODEL_NONLINEAR;
    return MODEL_LINEAR;
}

int* getCheckedDims(SEXP model) {
    SEXP dims = R_do_slot(model, zev4_dimsSym);
    if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != DIMS_LENGTH)
        zev4_error("dims slot not named or incorrect length");
    return INTEGER(dims);
}

double* getCheckedDeviance(SEXP model) {
    SEXP deviance = R_do_slot(model, zev4_devianceSym);
    if (TYPEOF(deviance) != REALSXP || XLENGTH(deviance) != DEVIANCE_LENGTH)
        zev4_error("deviance slot not named or incorrect length");
    return REAL(deviance);
}

double* getCheckedRealSlot(SEXP model, SEXP symbol, const char* name, R_xlen_t length,
                           int emptyAllowed) {
    SEXP value = R_do_slot(model, symbol);
    const R_xlen_t actual = Rf_isNull(value) ? 0 : Rf_isVector(value) ? XLENGTH(value) : -1;
    if (emptyAllowed && actual == 0)
        return NULL;
    if (TYPEOF(value) != REALSXP || actual != length)
        zev4_error("Slot %s must have length %d.", name, (int)length);
    return actual ? REAL(value) : NULL;
}

void checkTermStructure(SEXP st, SEXP gp, int numTerms, int q) {
    if (TYPEOF(st) != VECSXP || numTerms < 0 || XLENGTH(st) != numTerms)
        zev4_error("Slot ST must have length dims['nt']");
    if (TYPEOF(gp) != INTSXP || XLENGTH(gp) != (R_xlen_t)numTerms + 1)
        zev4_error("Slot Gp must have length dims['nt'] + 1");
    const int* pointers = INTEGER(gp);
    if (pointers[0] != 0 || pointers[numTerms] != q)
        zev4_error("Gp[1] != 0 or Gp[dims['nt'] + 1] != dims['q']");
    for (int i = 0; i < numTerms; ++i) {
        SEXP factor = VECTOR_ELT(st, i);
        SEXP dim = Rf_getAttrib(factor, R_DimSymbol);
        if (TYPEOF(factor) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
            INTEGER(dim)[0] != INTEGER(dim)[1])
            zev4_error("Slot ST must be a list of square numeric matrices");
        const int nc = INTEGER(dim)[0];
        if (nc < 1)
            zev4_error("relative covariance factor %d has no rows", i + 1);
        if (pointers[i] > pointers[i + 1])
            zev4_error("Gp must be non-decreasing");
        if ((pointers[i + 1] - pointers[i]) % nc != 0)
            zev4_error("Slot Gp gives term %d a number of random effects that is not a multiple "
                       "of its %d columns",
                       i + 1, nc);
    }
}

// The header is filled from the slots that the check has just read: the
// check covers everything a conversion through the host package would
// verify (a "dgCMatrix" has no unit diagonal to expand, and its sorted
// columns need no sorting), so the matrix is walked once per call.
cholmod_sparse* viewSparseMatrix(SEXP matrix, const char* name, cholmod_sparse* header) {
    char buffer[CHECK_MESSAGE_SIZE];
    if (!viewConsistentSparseMatrix(matrix, name, header, buffer))
        voru_error("%s", buffer);
    return header;
}

// --- Vector and matrix slots -------------------------------------------

// The counts the slot shapes are measured in, widened so that n s and the
// like cannot overflow.
struct ModelCounts {
    long long n, p, q, s;
};

// Step 13: each vector slot has its required length (or is empty where
// that is allowed) and, with checkTypes, holds doubles. Writes a message
// into buffer and returns 0 on failure.
static int checkVectorLengths(SEXP x, const ModelCounts& c, int checkTypes, char* buffer) {
    struct Requirement {
        SEXP symbol;
        long long length;
        int emptyAllowed;
    };
    const Requirement requirements[] = {
        {zev4_etaSym, c.n, 0},   {zev4_fixefSym, c.p, 0},   {zev4_muEtaSym, c.n, 1},
        {zev4_muSym, c.n, 0},    {zev4_offsetSym, c.n, 1},  {zev4_pWtSym, c.n, 1},
        {zev4_ranefSym, c.q, 0}, {zev4_residSym, c.n, 0},   {zev4_sqrtrWtSym, c.n, 1},
        {zev4_uSym, c.q, 0},     {zev4_VSym, c.n * c.s, 1}, {zev4_varSym, c.n, 1},
        {zev4_ySym, c.n, 0}};
    for (const Requirement& r : requirements) {
        SEXP value = R_do_slot(x, r.symbol);
        // Not a vector at all (a mutated slot): no length that could fit.
        const R_xlen_t length = Rf_isNull(value) ? 0 : Rf_isVector(value) ? XLENGTH(value) : -1;
        const int typed = !checkTypes || length == 0 || TYPEOF(value) == REALSXP;
        if (typed && (length == r.length || (length == 0 && r.emptyAllowed)))
            continue;
        snprintf(buffer, VALIDATION_MESSAGE_SIZE, zev4_translate("Slot %s must have length %d."),
                 CHAR(PRINTNAME(r.symbol)), (int)r.length);
        return 0;
    }
    return 1;
}

// Step 14: the dense matrix slots are double matrices of the given shape.
static int checkMatrixShapes(SEXP x, const ModelCounts& c, char* buffer) {
    struct Requirement {
        SEXP symbol;
        long long rows, columns;
    };
    const Requirement requirements[] = {
        {zev4_XSym, c.n * c.s, c.p}, {zev4_RZXSym, c.q, c.p}, {zev4_RXSym, c.p, c.p}};
    for (const Requirement& r : requirements) {
        SEXP value = R_do_slot(x, r.symbol);
        if (Rf_isReal(value) && Rf_isMatrix(value)) {
            const int* dim = INTEGER(Rf_getAttrib(value, R_DimSymbol));
            if (dim[0] == r.rows && dim[1] == r.columns)
                continue;
        }
        snprintf(buffer, VALIDATION_MESSAGE_SIZE,
                 zev4_translate("Slot %s must be a numeric matrix of size %d by %d"),
                 CHAR(PRINTNAME(r.symbol)), (int)r.rows, (int)r.columns);
        return 0;
    }
    return 1;
}

int findSlotShapeFailure(SEXP model, const int* dims, int checkTypes, char* buffer) {
    const ModelCounts counts = {dims[n_POS], dims[p_POS], dims[q_POS], dims[s_POS]};
    return checkVectorLengths(model, counts, checkTypes, buffer) &&
           checkMatrixShapes(model, counts, buffer);
}

// --- The factor "L" ------------------------------------------------------

[[noreturn]] static void raiseBadFactor(void) {
    zev4_error("Slot L must be a monotonic LL' factorization of size dims['q']");
}

cholmod_factor* viewCheckedFactorObject(SEXP factor, int q, cholmod_factor* header) {
    // The check covers everything CHOLMOD's own check of a factor verifies
    // (src/core/slotchecks.cpp), so the header is filled from the checked
    // slots directly instead of through a conversion that walks the
    // factor's arrays again.
    char buffer[CHECK_MESSAGE_SIZE];
    if (!viewConsistentFactor(factor, q, 0, header, buffer))
        voru_error("%s", buffer);
    if ((int)header->n != q || !header->is_ll || !header->is_monotonic)
        raiseBadFactor();
    return header;
}

// --- The view ---------------------------------------------------------------

// The factored matrix M: "A" without design weights, A's pattern with the
// values of "Cx" when "Cx" is present, else "Cm" (q x n).
static void viewFactoredMatrix(ModelView* view) {
    view->m = view->a;
    view->usesCm = 0;
    if (view->sqrtXWt == NULL)
        return;
    if (view->cx != NULL) {
        view->m.x = view->cx;
        return;
    }
    if (view->kind == MODEL_LINEAR)
        voru_error("For an lmm with weights, Cx is required to exist but has not been defined.");
    cholmod_sparse header;
    const cholmod_sparse* cm = viewSparseMatrix(R_do_slot(view->model, zev4_CmSym), "Cm", &header);
    if ((int)cm->nrow != view->q || (int)cm->ncol != view->n)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", "Cm", view->q, view->n);
    view->m = *cm;
    view->usesCm = 1;
}

void decodeClassCheckedModelView(SEXP model, ModelView* view) {
    view->model = model;
    view->dims = getCheckedDims(model);
    const int* dims = view->dims;
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS], nt = dims[nt_POS], s = dims[s_POS];
    if (n < 1 || p < 0 || q < 0 || nt < 0 || s < 1)
        zev4_error("dims slot not named or incorrect length");
    view->n = n;
    view->p = p;
    view->q = q;
    view->nt = nt;
    view->s = s;
    view->useREML = dims[useREML_POS];
    view->kind = getModelKind(model);
    const R_xlen_t ns = (R_xlen_t)n * s;
    view->deviance = getCheckedDeviance(model);

    // The vector and matrix slots of the validation (their types too).
    char buffer[VALIDATION_MESSAGE_SIZE];
    if (!findSlotShapeFailure(model, dims, 1, buffer))
        zev4_error("%s", buffer);
    struct DoubleSlot {
        SEXP symbol;
        double** field;
    };
    const DoubleSlot slots[] = {{zev4_ySym, &view->y},
                                {zev4_offsetSym, &view->offset},
                                {zev4_muEtaSym, &view->muEta},
                                {zev4_varSym, &view->var},
                                {zev4_pWtSym, &view->pWt},
                                {zev4_VSym, &view->v},
                                {zev4_sqrtrWtSym, &view->sqrtrWt},
                                {zev4_fixefSym, &view->fixef},
                                {zev4_uSym, &view->u},
                                {zev4_etaSym, &view->eta},
                                {zev4_muSym, &view->mu},
                                {zev4_residSym, &view->resid},
                                {zev4_ranefSym, &view->ranef},
                                {zev4_XSym, &view->x},
                                {zev4_RZXSym, &view->rzx},
                                {zev4_RXSym, &view->rx}};
    for (const DoubleSlot& slot : slots)
        *slot.field = SLOT_REAL_NULL(model, slot.symbol);
    // A gradient "V" is an n x s matrix (its length is checked above; the
    // nonlinear decoding checks its column names).
    if (view->v != NULL) {
        SEXP dim = Rf_getAttrib(R_do_slot(model, zev4_VSym), R_DimSymbol);
        if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] != n ||
            INTEGER(dim)[1] != s)
            zev4_error("Slot %s must be a numeric matrix of size %d by %d", "V", n, s);
    }
    // The weights the validation leaves open: design weights of n s
    // entries, and residual weights once prior weights or variances exist.
    view->sqrtXWt = getCheckedRealSlot(model, zev4_sqrtXWtSym, "sqrtXWt", ns, 1);
    if ((view->var || view->pWt) && view->sqrtrWt == NULL)
        zev4_error("Slot %s must have length %d.", "sqrtrWt", n);
    view->st = R_do_slot(model, zev4_STSym);
    SEXP gp = R_do_slot(model, zev4_GpSym);
    checkTermStructure(view->st, gp, nt, q);
    view->gp = INTEGER(gp);

    cholmod_sparse header;
    view->zt = *viewSparseMatrix(R_do_slot(model, zev4_ZtSym), "Zt", &header);
    view->a = *viewSparseMatrix(R_do_slot(model, zev4_ASym), "A", &header);
    if ((int)view->zt.nrow != q || (R_xlen_t)view->zt.ncol != ns)
        zev4_error("Slot Zt must by dims['q']  by dims['n']*dims['s']");
    if ((int)view->a.nrow != q || view->a.ncol != view->zt.ncol)
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
    view->a.stype = 0;
    view->cx = NULL;
    if (view->sqrtXWt) {
        SEXP weighted = R_do_slot(model, zev4_CxSym);
        const int stored = ((const int*)view->a.p)[view->a.ncol];
        if (view->kind == MODEL_LINEAR && (Rf_isNull(weighted) || XLENGTH(weighted) == 0))
            voru_error(
                "For an lmm with weights, Cx is required to exist but has not been defined.");
        if (TYPEOF(weighted) != REALSXP || (XLENGTH(weighted) != 0 && XLENGTH(weighted) < stored))
            zev4_error("Slot %s must have length %d.", "Cx", stored);
        view->cx = XLENGTH(weighted) ? REAL(weighted) : NULL;
    }
    viewFactoredMatrix(view);
    cholmod_factor factorHeader;
    view->l = *viewCheckedFactorObject(R_do_slot(model, zev4_LSym), q, &factorHeader);
    view->perm = (const int*)view->l.Perm;

    checkModelPriors(model);
    checkPriorObject(getModelPriorSlot(model, voru_unmodeledCoefficientPriorSym),
                     "fixef.prior prior", 1);
    checkPriorObject(getModelPriorSlot(model, voru_commonScalePriorSym), "var.prior prior", 1);
    decodeFixedEffectPrior(getModelPriorSlot(model, voru_unmodeledCoefficientPriorSym), p,
                           &view->fixefPrior);
    view->commonScale = getCommonScaleTreatment(model);
    // Last: the factor must be the analysis of M's pattern, so that the
    // numeric refactorisations of this call never reallocate it.
    checkFactorFitsPattern(&view->m, &view->l);
    view->crossproduct = planCrossproduct(&view->m);
}

void decodeModelView(SEXP model, ModelView* view) {
    checkModelClass(model);
    decodeClassCheckedModelView(model, view);
}

void decodeLinearModelView(SEXP model, const char* refusal, ModelView* view) {
    checkModelClass(model);
    if (getModelKind(model) != MODEL_LINEAR)
        voru_error("%s", refusal);
    decodeClassCheckedModelView(model, view);
}
