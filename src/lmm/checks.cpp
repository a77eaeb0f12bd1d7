// Entry checks of a linear model's slots. Every registered routine of the
// engine runs them before touching memory, so that a malformed host object
// raises an R error instead of sending the engine outside its arrays. They
// read only types, lengths, dimensions and index arrays; the messages are
// the validation's where one fits.
#include "engine.h"
#include <voru/core.h>
#include <voru/errors.h>
#include <voru/model.h>
#include <voru/priors.h>

// Tests a model's slots from the sizes outwards: checkLinearModel reads the dimensions first, then
// holds the dense slots, term structure, sparse matrices, factor and priors to them. The helpers
// report failure by raising an R error instead of returning a status, so a later step may rely on
// what earlier ones established. That makes the order significant, since several steps index
// arrays whose type or length was tested just before.
static void checkRealVector(SEXP model, SEXP symbol, const char* name, R_xlen_t length,
                            int emptyAllowed)
{
    SEXP value = R_do_slot(model, symbol);
    // NULL counts as length 0, so an optional slot may hold either. A required slot of expected
    // length 0, such as fixef with p = 0, must still be a double vector, because NULL fails the
    // type test below.
    const R_xlen_t actual = Rf_isNull(value) ? 0 : XLENGTH(value);
    if (emptyAllowed && actual == 0) return;
    if (TYPEOF(value) != REALSXP || actual != length)
        zev4_error("Slot %s must have length %d.", name, (int)length);
}

// Compares the type and total length; the dim attribute is not read. The cast widens the product
// before multiplying: 50000 by 50000 is 2.5e9, beyond the range of int.
static void checkRealMatrix(SEXP model, SEXP symbol, const char* name, int rows, int cols)
{
    SEXP value = R_do_slot(model, symbol);
    if (TYPEOF(value) != REALSXP || XLENGTH(value) != (R_xlen_t)rows * cols)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", name, rows, cols);
}

// Tests a lower bound only, so callers that need an exact length compare it themselves. The
// returned vector is not protected here; it stays alive through the object that holds it.
static SEXP integerSlot(SEXP object, const char* name, R_xlen_t minimumLength)
{
    SEXP value = R_do_slot(object, Rf_install(name));
    if (TYPEOF(value) != INTSXP || XLENGTH(value) < minimumLength)
        voru_error("the factor L has a malformed \"%s\" slot", name);
    return value;
}

// The noreturn mark tells the compiler that control ends here, which is why callers need no return
// after it.
[[noreturn]] static void raiseBadFactor(void)
{
    zev4_error("Slot L must be a monotonic LL' factorization of size dims['q']");
}

// Row indices idx[from .. to - 1] must lie in [0, order).
static void checkIndices(const int* idx, int from, int to, int order)
{
    for (int k = from; k < to; ++k)
        if (idx[k] < 0 || idx[k] >= order) voru_error("the factor L has a row index out of range");
}

// "L": a numeric LL' factor of order q (simplicial and monotonic, or
// supernodal) whose arrays are as long as its pointers say, with a
// permutation of 0 .. q-1.
void checkFactorSlots(SEXP factor, int q)
{
    static const char* validClasses[] = {"dCHMsimpl", "dCHMsuper", ""};
    // kind is the position in validClasses: 0 for the simplicial class, 1 for the supernodal one,
    // and negative for anything else, including a value without a class attribute.
    const int kind = Rf_isObject(factor) ? R_check_class_etc(factor, validClasses) : -1;
    if (kind < 0) raiseBadFactor();
    SEXP dim = R_do_slot(factor, zev4_DimSym);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] != q || INTEGER(dim)[1] != q)
        raiseBadFactor();
    const int* perm = INTEGER(integerSlot(factor, "perm", q));
    if (XLENGTH(R_do_slot(factor, zev4_permSym)) != q) raiseBadFactor();
    checkIndices(perm, 0, q, q > 0 ? q : 1);
    integerSlot(factor, "colcount", q);
    SEXP values = R_do_slot(factor, zev4_xSym);
    if (TYPEOF(values) != REALSXP) raiseBadFactor();

    if (kind == 0) {
        const int* type = INTEGER(integerSlot(factor, "type", 4));
        // In the simplicial layout these entries are the LL', supernodal and monotonic flags, so
        // an LDL' factor or one with columns out of order is refused.
        if (type[1] != 1 || type[2] != 0 || type[3] != 1) raiseBadFactor();
        const int* p = INTEGER(integerSlot(factor, "p", (R_xlen_t)q + 1));
        const int* nz = INTEGER(integerSlot(factor, "nz", q));
        integerSlot(factor, "nxt", (R_xlen_t)q + 2);
        integerSlot(factor, "prv", (R_xlen_t)q + 2);
        SEXP rows = integerSlot(factor, "i", 0);
        if (p[0] != 0) raiseBadFactor();
        // Column j owns positions p[j] to p[j + 1] - 1 and uses the first nz[j], at least one for
        // the diagonal. With p = {0, 3, 5} and nz = {2, 2}, column 0 uses positions 0 and 1,
        // position 2 is slack, and column 1 uses 3 and 4.
        for (int j = 0; j < q; ++j)
            if (p[j + 1] < p[j] || nz[j] < 1 || nz[j] > p[j + 1] - p[j]) raiseBadFactor();
        // As p starts at 0 and never falls, p[q] bounds every position. This must be settled
        // before the row indices are read below.
        if (XLENGTH(rows) < p[q] || XLENGTH(values) < p[q]) raiseBadFactor();
        const int* idx = INTEGER(rows);
        for (int j = 0; j < q; ++j) checkIndices(idx, p[j], p[j] + nz[j], q);
        return;
    }
    const int* type = INTEGER(integerSlot(factor, "type", 6));
    if (type[1] != 1 || type[2] != 1) raiseBadFactor();
    SEXP super = integerSlot(factor, "super", 1);
    // super holds one boundary more than there are supernodes: {0, 2, 5} means two, covering
    // columns 0-1 and 2-4 of a factor of order 5. For q = 0 the single entry 0 gives none.
    const int nsuper = (int)XLENGTH(super) - 1;
    const int* pi = INTEGER(integerSlot(factor, "pi", (R_xlen_t)nsuper + 1));
    const int* px = INTEGER(integerSlot(factor, "px", (R_xlen_t)nsuper + 1));
    const int* first = INTEGER(super);
    SEXP rows = integerSlot(factor, "s", 0);
    if (first[0] != 0 || first[nsuper] != q || pi[0] != 0 || px[0] != 0) raiseBadFactor();
    // Column boundaries must rise strictly, so each supernode has at least one column, while the
    // offsets into s and x may repeat.
    for (int s = 0; s < nsuper; ++s)
        if (first[s + 1] <= first[s] || pi[s + 1] < pi[s] || px[s + 1] < px[s]) raiseBadFactor();
    if (XLENGTH(rows) < pi[nsuper] || XLENGTH(values) < px[nsuper]) raiseBadFactor();
    checkIndices(INTEGER(rows), 0, pi[nsuper], q);
}

// A prior slot holds NULL or a prior object; a "direct" prior names its
// family and scale.
static void checkPriorObject(SEXP model, SEXP symbol, const char* name)
{
    SEXP prior = R_do_slot(model, symbol);
    if (prior == R_NilValue) return;
    SEXP type = R_do_slot(prior, voru_prior_typeSym);
    SEXP families = R_do_slot(prior, voru_prior_familiesSym);
    SEXP scales = R_do_slot(prior, voru_prior_scalesSym);
    SEXP hyperparameters = R_do_slot(prior, voru_prior_hyperparametersSym);
    if (TYPEOF(type) != INTSXP || TYPEOF(families) != INTSXP || TYPEOF(scales) != INTSXP)
        voru_error("the %s slot must hold a prior object of class \"vidaPrior\"", name);
    if (TYPEOF(hyperparameters) != REALSXP)
        voru_error("the hyperparameters of the %s prior must be a double vector", name);
    // The length test comes first so that an empty type vector is not read; such a prior is not
    // treated as direct.
    if (XLENGTH(type) > 0 && INTEGER(type)[0] == PRIOR_TYPE_DIRECT &&
        (XLENGTH(families) < 1 || XLENGTH(scales) < 1 || XLENGTH(hyperparameters) < 1))
        voru_error("the direct prior in %s needs a family, a scale and hyperparameters", name);
}

void checkLinearModel(SEXP model)
{
    const int* dims = getCheckedDims(model);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS], nt = dims[nt_POS];
    // An observation is required, but a model may have no fixed effects, no random effects or no
    // terms.
    if (n < 1 || p < 0 || q < 0 || nt < 0) zev4_error("dims slot not named or incorrect length");
    SEXP deviance = R_do_slot(model, zev4_devianceSym);
    if (TYPEOF(deviance) != REALSXP || XLENGTH(deviance) != DEVIANCE_LENGTH)
        zev4_error("deviance slot not named or incorrect length");

    checkRealVector(model, zev4_ySym, "y", n, 0);
    checkRealVector(model, zev4_offsetSym, "offset", n, 1);
    checkRealVector(model, zev4_sqrtXWtSym, "sqrtXWt", n, 1);
    checkRealVector(model, zev4_sqrtrWtSym, "sqrtrWt", n, 1);
    checkRealVector(model, zev4_fixefSym, "fixef", p, 0);
    checkRealVector(model, zev4_uSym, "u", q, 0);
    checkRealMatrix(model, zev4_XSym, "X", n, p);
    checkRealMatrix(model, zev4_RZXSym, "RZX", q, p);
    checkRealMatrix(model, zev4_RXSym, "RX", p, p);
    checkTermStructure(R_do_slot(model, zev4_STSym), R_do_slot(model, zev4_GpSym), nt, q);

    cholmod_sparse ztHeader, aHeader;
    const cholmod_sparse* zt = viewSparseMatrix(R_do_slot(model, zev4_ZtSym), "Zt", &ztHeader);
    const cholmod_sparse* a = viewSparseMatrix(R_do_slot(model, zev4_ASym), "A", &aHeader);
    if ((int)zt->nrow != q || (int)zt->ncol != n)
        zev4_error("Slot Zt must by dims['q']  by dims['n']*dims['s']");
    if ((int)a->nrow != q || (int)a->ncol != n)
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
    // Cx is needed only when weights are present. SLOT_REAL_NULL applies REAL to a non-empty slot,
    // which relies on the type check of sqrtXWt above.
    if (SLOT_REAL_NULL(model, zev4_sqrtXWtSym)) {
        SEXP weighted = R_do_slot(model, zev4_CxSym);
        if (Rf_isNull(weighted) || XLENGTH(weighted) == 0) raiseMissingWeightedDesign();
        // The last column pointer of A is its count of stored entries, and Cx needs a value for
        // each: with n = 3 and pointers {0, 2, 3, 6}, at least 6. Reading index n relies on the
        // column count tested above.
        const int stored = ((const int*)a->p)[n];
        if (TYPEOF(weighted) != REALSXP || XLENGTH(weighted) < stored)
            zev4_error("Slot %s must have length %d.", "Cx", stored);
    }
    checkFactorSlots(R_do_slot(model, zev4_LSym), q);

    checkPriorObject(model, voru_unmodeledCoefficientPriorSym, "fixef.prior");
    checkPriorObject(model, voru_commonScalePriorSym, "var.prior");
    // The decoded prior is discarded here. The call follows checkPriorObject so that the types of
    // the prior's slots are already established.
    FixedEffectPrior prior;
    getFixedEffectPrior(model, p, &prior);
}
