// SPDX-License-Identifier: GPL-2.0-or-later
// Consistency check of a model object: the relations between "dims", the
// term structure, the sparse design and factor, and the lengths and shapes
// of the vector and matrix slots. The first relation that fails is
// reported as a message; the object is never modified.
#include <voru/view.h>
#include <voru/errors.h>

// Counts read from "dims" before the checks.
struct ModelCounts {
    long long nt, n, p, q, s, nAGQ;
};

static SEXP validationFailure(const char* message) {
    return Rf_mkString(zev4_translate(message));
}

// Raises a plain error unless the slot is of the host type the class
// declares; a model object of class "vida" always passes.
static SEXP slotOfType(SEXP x, SEXP symbol, SEXPTYPE type, const char* what) {
    SEXP value = R_do_slot(x, symbol);
    if ((SEXPTYPE)TYPEOF(value) != type)
        voru_error("slot %s of the model must be %s", CHAR(PRINTNAME(symbol)), what);
    return value;
}

// Raises a plain error unless the slot's object is of one of the classes
// (or of a class that extends one of them), so that the sparse-matrix views
// below see only objects they understand. "classes" ends with "".
static SEXP slotOfClass(SEXP x, SEXP symbol, const char** classes, const char* description) {
    SEXP value = R_do_slot(x, symbol);
    if (R_check_class_etc(value, classes) < 0)
        voru_error("slot %s of the model must be %s", CHAR(PRINTNAME(symbol)), description);
    return value;
}

static const char* sparseMatrixClasses[] = {"dgCMatrix", ""};
// Every class of host factor that the factor view understands, including
// the pattern-only ones: the check of "L" below reads only its order and
// its flags.
static const char* sparseFactorClasses[] = {"dCHMsimpl", "dCHMsuper", "nCHMsimpl", "nCHMsuper", ""};

static int hasNames(SEXP value, R_xlen_t length) {
    SEXP names = Rf_getAttrib(value, R_NamesSymbol);
    return XLENGTH(value) == length && names != R_NilValue && XLENGTH(names) == length;
}

// mer_validate(x): TRUE when every relation holds, otherwise a character
// vector holding the message of the first one that fails. Reads the slots
// of x only; raises a host error only for an object whose slots are not of
// the types and classes of a model object.
extern "C" SEXP mer_validate(SEXP x) {
    SEXP dims = slotOfType(x, zev4_dimsSym, INTSXP, "an integer vector");
    SEXP deviance = R_do_slot(x, zev4_devianceSym);
    SEXP Gp = slotOfType(x, zev4_GpSym, INTSXP, "an integer vector");
    SEXP ST = slotOfType(x, zev4_STSym, VECSXP, "a list");
    SEXP flist = slotOfType(x, zev4_flistSym, VECSXP, "a list");
    SEXP ZtObject = slotOfClass(x, zev4_ZtSym, sparseMatrixClasses, "a \"dgCMatrix\"");
    SEXP AObject = slotOfClass(x, zev4_ASym, sparseMatrixClasses, "a \"dgCMatrix\"");
    SEXP LObject =
        slotOfClass(x, zev4_LSym, sparseFactorClasses, "a sparse Cholesky factor (\"CHMfactor\")");

    // The counts sit at positions up to nAGQ; a shorter "dims" is reported
    // at once (its length check would fail later anyway) rather than read
    // past its end.
    if (XLENGTH(dims) <= nAGQ_POS)
        return validationFailure("dims slot not named or incorrect length");
    const int* d = INTEGER(dims);
    ModelCounts c = {d[nt_POS], d[n_POS], d[p_POS], d[q_POS], d[s_POS], d[nAGQ_POS]};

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

    char buffer[VALIDATION_MESSAGE_SIZE];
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
    return Rf_ScalarLogical(TRUE);
}
