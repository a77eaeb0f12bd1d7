// SPDX-License-Identifier: GPL-2.0-or-later
// Consistency check of a model object: the relations between "dims", the
// term structure, the sparse design and factor, and the lengths and shapes
// of the vector and matrix slots. The first relation that fails is
// reported as a message; the object is never modified.
#include <voru/view.h>
#include <voru/checks.h>
#include <voru/errors.h>

// Counts read from "dims" before the checks.
struct ModelCounts {
    long long nt, n, p, q, s, nAGQ;
};

static SEXP validationFailure(const char* message) {
    return Rf_mkString(zev4_translate(message));
}

static int hasNames(SEXP value, R_xlen_t length) {
    SEXP names = Rf_getAttrib(value, R_NamesSymbol);
    return XLENGTH(value) == length && names != R_NilValue && XLENGTH(names) == length;
}

// The order of a factor as its "Dim" slot gives it, -1 when it has none.
static int factorOrder(SEXP factor) {
    SEXP dim = getSlotOrNull(factor, zev4_DimSym);
    return TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2 ? INTEGER(dim)[0] : -1;
}

// mer_validate(x): TRUE when every relation holds, otherwise a character
// vector holding the message of the first one that fails. It never raises:
// before the relations are checked, every slot must be present and of its
// type, and the sparse matrices "Zt" and "A" and the factor "L" must be
// consistent in themselves (each failure a message naming the slot); after
// them, the priors must fit their slots. Reads the slots of x only.
extern "C" SEXP mer_validate(SEXP x) {
    static const char* modelClasses[] = {"vida", ""};
    if (!IS_S4_OBJECT(x) || R_check_class_etc(x, modelClasses) < 0)
        return validationFailure("the argument must be a model object of class \"vida\"");
    char buffer[CHECK_MESSAGE_SIZE];
    if (!findModelSlotFailure(x, 1, buffer))
        return Rf_mkString(buffer);
    SEXP dims = R_do_slot(x, zev4_dimsSym);
    SEXP deviance = R_do_slot(x, zev4_devianceSym);
    SEXP Gp = R_do_slot(x, zev4_GpSym);
    SEXP ST = R_do_slot(x, zev4_STSym);
    SEXP flist = R_do_slot(x, zev4_flistSym);
    SEXP ZtObject = R_do_slot(x, zev4_ZtSym);
    SEXP AObject = R_do_slot(x, zev4_ASym);
    SEXP LObject = R_do_slot(x, zev4_LSym);

    // The counts sit at positions up to nAGQ; a shorter "dims" is reported
    // at once (its length check would fail later anyway) rather than read
    // past its end.
    if (XLENGTH(dims) <= nAGQ_POS)
        return validationFailure("dims slot not named or incorrect length");
    const int* d = INTEGER(dims);
    ModelCounts c = {d[nt_POS], d[n_POS], d[p_POS], d[q_POS], d[s_POS], d[nAGQ_POS]};

    // The views below read the objects' arrays: they must be consistent.
    if (!findSparseMatrixFailure(ZtObject, "Zt", buffer) ||
        !findSparseMatrixFailure(AObject, "A", buffer) ||
        !findFactorFailure(LObject, factorOrder(LObject), 1, buffer))
        return Rf_mkString(buffer);
    cholmod_sparse ztBuffer, aBuffer;
    cholmod_factor lBuffer;
    CHM_SP Zt = M_as_cholmod_sparse(&ztBuffer, ZtObject, TRUE, FALSE);
    CHM_SP A = M_as_cholmod_sparse(&aBuffer, AObject, TRUE, FALSE);
    CHM_FR L = M_as_cholmod_factor(&lBuffer, LObject);

    if (c.nt < 1 || XLENGTH(ST) != c.nt)
        return validationFailure("Slot ST must have length dims['nt']");
    SEXP assign = Rf_getAttrib(flist, Rf_install("assign"));
    if (!Rf_isInteger(assign) || XLENGTH(assign) != c.nt)
        return validationFailure(
            "Slot flist must have integer attribute 'assign' of length dims['nt']");
    if (c.nAGQ < 1)
        return validationFailure("nAGQ must be positive");
    if (c.nAGQ > 1 && XLENGTH(flist) != 1)
        return validationFailure("AGQ method requires a single grouping factor");
    const int* assigned = INTEGER(assign);
    for (long long i = 0; i < c.nt; ++i)
        if (assigned[i] < 1 || assigned[i] > XLENGTH(flist))
            return validationFailure(
                "All elements of the assign attribute must be in [1,length(flist)]");
    if (XLENGTH(Gp) != c.nt + 1)
        return validationFailure("Slot Gp must have length dims['nt'] + 1");
    const int* gp = INTEGER(Gp);
    if (gp[0] != 0 || gp[c.nt] != c.q)
        return validationFailure("Gp[1] != 0 or Gp[dims['nt'] + 1] != dims['q']");
    if (!hasNames(deviance, DEVIANCE_LENGTH))
        return validationFailure("deviance slot not named or incorrect length");
    if (!hasNames(dims, DIMS_LENGTH))
        return validationFailure("dims slot not named or incorrect length");
    if ((long long)L->n != c.q || !L->is_ll || !L->is_monotonic)
        return validationFailure("Slot L must be a monotonic LL' factorization of size dims['q']");
    if ((long long)Zt->nrow != c.q || (long long)Zt->ncol != c.n * c.s)
        return validationFailure("Slot Zt must by dims['q']  by dims['n']*dims['s']");
    if ((long long)A->nrow != c.q || A->ncol != Zt->ncol)
        return validationFailure("Slot A must be dims['q']  by dims['n']*dims['s']");

    // (these messages are cut at VALIDATION_MESSAGE_SIZE - 1 characters)
    if (!findSlotShapeFailure(x, d, 0, buffer))
        return Rf_mkString(buffer);

    for (R_xlen_t k = 0; k < XLENGTH(flist); ++k)
        if (!Rf_isFactor(VECTOR_ELT(flist, k)))
            return validationFailure("flist must be a list of factors");
    for (long long i = 0; i < c.nt; ++i) {
        SEXP term = VECTOR_ELT(ST, i);
        if (!Rf_isReal(term) || !Rf_isMatrix(term) || Rf_nrows(term) != Rf_ncols(term))
            return validationFailure("Slot ST must be a list of square numeric matrices");
        if (gp[i] > gp[i + 1])
            return validationFailure("Gp must be non-decreasing");
    }
    if (!findModelPriorFailure(x, buffer))
        return Rf_mkString(buffer);
    return Rf_ScalarLogical(TRUE);
}
