// SPDX-License-Identifier: GPL-2.0-or-later
// Checks of host objects before their memory is read (see checks.h): the
// slots of a model object, of its sparse matrices and factor, and the fit
// of its priors. A registered routine runs them at its entry, so that a
// malformed object is answered with a message that names the slot instead
// of one of R's accessor errors, a CHOLMOD check failure, or a read outside
// an array; mer_validate returns the same messages.
#include <voru/checks.h>
#include <voru/chm.h>
#include <voru/model.h>
#include <voru/priors.h>
#include <voru/errors.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Formats a failure into buffer and returns 0, the value of a failed check.
static int fail(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The bound is the constant CHECK_MESSAGE_SIZE, as the size of the array behind `buffer` is
    // not known here, so each caller must pass a buffer of at least that many bytes. A longer
    // message is cut at the bound and still ends in a null character.
    vsnprintf(buffer, CHECK_MESSAGE_SIZE, format, arguments);
    va_end(arguments);
    return 0;
}

// R_do_slot raises an R error for a slot that is absent, so presence is asked first. An absent
// slot then reads as R_NilValue, which fails the TYPEOF tests of the callers in the same way as a
// slot of the wrong type.
SEXP getSlotOrNull(SEXP object, SEXP symbol) {
    return R_has_slot(object, symbol) ? R_do_slot(object, symbol) : R_NilValue;
}

// R_check_class_etc returns the zero-based position of the matching name in `classes`, or -1, so
// position 0 is a match too. It walks the list until an empty string, which therefore has to end
// each of the class tables passed here.
static int isOfClass(SEXP value, const char** classes) {
    return IS_S4_OBJECT(value) && R_check_class_etc(value, classes) >= 0;
}

// A double vector with a "dim" attribute of two non-negative integers whose
// product is its length.
static int isDoubleMatrix(SEXP value) {
    if (TYPEOF(value) != REALSXP)
        return 0;
    SEXP dim = Rf_getAttrib(value, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        return 0;
    const int* d = INTEGER(dim);
    // NA_integer_ is the smallest int, so the sign tests reject it too. The product is formed in
    // double because it can exceed an int: 65536 by 65536 is 4294967296, which int arithmetic
    // could not hold.
    return d[0] >= 0 && d[1] >= 0 && (double)d[0] * d[1] == (double)XLENGTH(value);
}

static int isIntegerOfLength(SEXP value, R_xlen_t length) {
    return TYPEOF(value) == INTSXP && XLENGTH(value) == length;
}

// --- The model's slots -----------------------------------------------------

enum SlotKind {
    SLOT_INTEGER,
    SLOT_DOUBLE,
    SLOT_DOUBLE_MATRIX,
    SLOT_DOUBLE_MATRIX_OR_EMPTY,
    SLOT_LIST,
    SLOT_LIST_OR_NULL,
    SLOT_SPARSE,
    SLOT_FACTOR,
    SLOT_ENVIRONMENT,
    SLOT_PRIOR_OR_NULL,
    // For this kind only the presence of the slot is checked; slotHasKind accepts whatever value
    // it holds.
    SLOT_ANY
};

static const char* sparseClasses[] = {"dgCMatrix", ""};
// The order of these names carries meaning. viewConsistentFactor takes the position of the match
// as its `kind`: 0 and 1 are the classes with numeric values, 2 and 3 the pattern ones, and an
// even position is simplicial while an odd one is supernodal. A new class must keep this layout.
static const char* factorClasses[] = {"dCHMsimpl", "dCHMsuper", "nCHMsimpl", "nCHMsuper", ""};
static const char* priorClasses[] = {"vidaPrior", ""};

// Only the type or class of the value is tested here. For a sparse matrix or a factor the class
// says nothing about the arrays inside; viewConsistentSparseMatrix and viewConsistentFactor check
// those.
static int slotHasKind(SEXP value, int kind) {
    switch (kind) {
    case SLOT_INTEGER:
        return TYPEOF(value) == INTSXP;
    case SLOT_DOUBLE:
        return TYPEOF(value) == REALSXP;
    case SLOT_DOUBLE_MATRIX:
        return isDoubleMatrix(value);
    case SLOT_DOUBLE_MATRIX_OR_EMPTY:
        // A zero-length double vector passes even without a "dim" attribute, which isDoubleMatrix
        // would refuse. The length test comes first so that it decides the empty case.
        return TYPEOF(value) == REALSXP && (XLENGTH(value) == 0 || isDoubleMatrix(value));
    case SLOT_LIST:
        return TYPEOF(value) == VECSXP;
    case SLOT_LIST_OR_NULL:
        return TYPEOF(value) == VECSXP || value == R_NilValue;
    case SLOT_SPARSE:
        return isOfClass(value, sparseClasses);
    case SLOT_FACTOR:
        return isOfClass(value, factorClasses);
    case SLOT_ENVIRONMENT:
        return TYPEOF(value) == ENVSXP;
    case SLOT_PRIOR_OR_NULL:
        return value == R_NilValue || isOfClass(value, priorClasses);
    default:
        return 1;
    }
}

// Each text completes the sentence "slot ... of the model must be ..." in findModelSlotFailure, so
// a new kind needs a phrase that fits there as well as a case in slotHasKind.
static const char* slotKindText(int kind) {
    switch (kind) {
    case SLOT_INTEGER:
        return "an integer vector";
    case SLOT_DOUBLE:
        return "a double vector";
    case SLOT_DOUBLE_MATRIX:
        return "a double matrix";
    case SLOT_DOUBLE_MATRIX_OR_EMPTY:
        return "a double matrix or empty";
    case SLOT_LIST:
        return "a list";
    case SLOT_LIST_OR_NULL:
        return "a list of prior objects or NULL";
    case SLOT_SPARSE:
        return "a \"dgCMatrix\"";
    case SLOT_FACTOR:
        return "a sparse Cholesky factor (\"CHMfactor\")";
    case SLOT_ENVIRONMENT:
        return "an environment";
    case SLOT_PRIOR_OR_NULL:
        return "a prior object (\"vidaPrior\") or NULL";
    default:
        return "present";
    }
}

// Returns 1 when all slots pass, and 0 with a message in `buffer` for the first one that does not,
// in the order of the table. A nonzero `shapesLater` drops the test of kind for X, RZX and RX
// alone, leaving their shapes to the caller; those three must still be present.
int findModelSlotFailure(SEXP model, int shapesLater, char* buffer) {
    struct Slot {
        SEXP symbol;
        int kind;
    };
    const Slot slots[] = {{zev4_dimsSym, SLOT_INTEGER},
                          {zev4_devianceSym, SLOT_DOUBLE},
                          {zev4_GpSym, SLOT_INTEGER},
                          {zev4_STSym, SLOT_LIST},
                          {zev4_flistSym, SLOT_LIST},
                          {zev4_ZtSym, SLOT_SPARSE},
                          {zev4_ASym, SLOT_SPARSE},
                          {zev4_CmSym, SLOT_SPARSE},
                          {zev4_CxSym, SLOT_DOUBLE},
                          {zev4_LSym, SLOT_FACTOR},
                          {zev4_XSym, SLOT_DOUBLE_MATRIX},
                          {zev4_RZXSym, SLOT_DOUBLE_MATRIX},
                          {zev4_RXSym, SLOT_DOUBLE_MATRIX},
                          {zev4_ySym, SLOT_DOUBLE},
                          {zev4_etaSym, SLOT_DOUBLE},
                          {zev4_muSym, SLOT_DOUBLE},
                          {zev4_muEtaSym, SLOT_DOUBLE},
                          {zev4_varSym, SLOT_DOUBLE},
                          {zev4_offsetSym, SLOT_DOUBLE},
                          {zev4_pWtSym, SLOT_DOUBLE},
                          {zev4_sqrtrWtSym, SLOT_DOUBLE},
                          {zev4_sqrtXWtSym, SLOT_DOUBLE},
                          {zev4_residSym, SLOT_DOUBLE},
                          {zev4_fixefSym, SLOT_DOUBLE},
                          {zev4_uSym, SLOT_DOUBLE},
                          {zev4_ranefSym, SLOT_DOUBLE},
                          {zev4_VSym, SLOT_DOUBLE_MATRIX_OR_EMPTY},
                          {zev4_envSym, SLOT_ENVIRONMENT},
                          {zev4_nlmodelSym, SLOT_ANY},
                          {zev4_ghxSym, SLOT_DOUBLE},
                          {zev4_ghwSym, SLOT_DOUBLE},
                          {voru_covariancePriorSym, SLOT_LIST_OR_NULL},
                          {voru_unmodeledCoefficientPriorSym, SLOT_PRIOR_OR_NULL},
                          {voru_commonScalePriorSym, SLOT_PRIOR_OR_NULL}};
    for (const Slot& slot : slots) {
        const char* name = CHAR(PRINTNAME(slot.symbol));
        // Presence is tested before the kind because R_do_slot below would raise R's own error for
        // a missing slot, and the caller would never get the message.
        if (!R_has_slot(model, slot.symbol))
            return fail(buffer, "slot %s is missing from the model", name);
        const int shaped =
            slot.symbol == zev4_XSym || slot.symbol == zev4_RZXSym || slot.symbol == zev4_RXSym;
        if (!(shapesLater && shaped) && !slotHasKind(R_do_slot(model, slot.symbol), slot.kind))
            return fail(buffer, "slot %s of the model must be %s", name, slotKindText(slot.kind));
    }
    return 1;
}

void checkModelSlots(SEXP model) {
    char buffer[CHECK_MESSAGE_SIZE];
    // Passes 0 for `shapesLater`, so X, RZX and RX must be double matrices here. The finished text
    // goes through "%s" because a percent sign in it would otherwise be read as a format.
    if (!findModelSlotFailure(model, 0, buffer))
        voru_error("%s", buffer);
}

// --- Sparse matrices ---------------------------------------------------------

int viewConsistentSparseMatrix(SEXP matrix, const char* name, cholmod_sparse* view, char* buffer) {
    // The result is 1 for a consistent matrix and 0 with a message otherwise. `view` is written
    // only after the last check has passed, so a failure leaves it untouched, and NULL asks for
    // the checks alone.
    if (!isOfClass(matrix, sparseClasses))
        return fail(buffer, "%s must be a sparse matrix of class \"dgCMatrix\"", name);
    const SEXP symbols[] = {zev4_DimSym, zev4_pSym, zev4_iSym, zev4_xSym};
    // Absent slots are reported in a pass of their own; without it getSlotOrNull would turn them
    // into R_NilValue and the message would complain of a wrong type instead.
    for (SEXP symbol : symbols)
        if (!R_has_slot(matrix, symbol))
            return fail(buffer, "slot %s is missing from slot %s", CHAR(PRINTNAME(symbol)), name);
    SEXP dim = getSlotOrNull(matrix, zev4_DimSym), p = getSlotOrNull(matrix, zev4_pSym),
         i = getSlotOrNull(matrix, zev4_iSym), x = getSlotOrNull(matrix, zev4_xSym);
    // Each message leads with what the matrix must be, then the slot.
    const char* lead = "%s is not a consistent compressed sparse-column matrix: ";
    // The message is built in two steps: `lead` and the detail are joined into one format, their
    // own conversions left as they are, and fail then fills them in. Both parts hold a %s for the
    // matrix, which is why the calls of SPARSE_FAILURE pass `name` twice before any other
    // argument.
    char format[CHECK_MESSAGE_SIZE];
#define SPARSE_FAILURE(detail, ...)                                                                \
    (snprintf(format, sizeof format, "%s%s", lead, detail), fail(buffer, format, __VA_ARGS__))
    if (!isIntegerOfLength(dim, 2) || INTEGER(dim)[0] < 0 || INTEGER(dim)[1] < 0)
        return SPARSE_FAILURE("slot Dim of %s must be two non-negative integers", name, name);
    const int rows = INTEGER(dim)[0], columns = INTEGER(dim)[1];
    // A matrix with 3 columns has 4 pointers, column j taking the entries from p[j] up to but not
    // including p[j + 1]. Even with no columns there is one pointer, so reading pointers[0] below
    // is within the array.
    if (!isIntegerOfLength(p, (R_xlen_t)columns + 1))
        return SPARSE_FAILURE("slot p of %s must be an integer vector of length %d", name, name,
                              columns + 1);
    if (TYPEOF(i) != INTSXP)
        return SPARSE_FAILURE("slot i of %s must be an integer vector", name, name);
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != XLENGTH(i))
        return SPARSE_FAILURE("slot x of %s must be a double vector as long as slot i", name, name);
    const int* pointers = INTEGER(p);
    const int* rowIndices = INTEGER(i);
    if (pointers[0] != 0 || pointers[columns] != XLENGTH(i))
        return SPARSE_FAILURE("slot p of %s must start at 0 and end at the length of slot i", name,
                              name);
    // Two passes, each without an exit inside: the pointers first (they
    // bound the second pass), then the rows, which increase strictly from
    // -1 in each column and end below `rows`.
    int ordered = 1;
    // The ends are already fixed at 0 and the length of slot i, so non-decreasing pointers all lie
    // between them. The ends alone do not suffice: with two entries, the pointers 0, 5, 2 have
    // correct ends, yet column 0 would run to entry 5.
    for (int j = 0; j < columns; ++j)
        ordered &= pointers[j + 1] >= pointers[j];
    if (!ordered)
        return SPARSE_FAILURE("slot p of %s must be non-decreasing", name, name);
    for (int j = 0; j < columns; ++j) {
        // Starting from -1 makes a negative first row fail the same comparison as a repeated or
        // falling one, and because the rows increase, only the last needs comparing with `rows`.
        // With 3 rows, a column 0, 2 passes, 0, 3 fails at the end and 2, 2 fails at its second
        // entry. An empty column leaves -1 and passes.
        int previous = -1;
        for (int k = pointers[j]; k < pointers[j + 1]; ++k) {
            ordered &= rowIndices[k] > previous;
            previous = rowIndices[k];
        }
        ordered &= previous < rows;
    }
    if (!ordered)
        return SPARSE_FAILURE("slot i of %s must hold increasing row indices in [0, %d) "
                              "in each column",
                              name, name, rows);
#undef SPARSE_FAILURE
    if (view == NULL)
        return 1;
    // The header CHOLMOD reads: packed columns, sorted rows, unsymmetric,
    // real values in double precision, every array the slot's own.
    memset(view, 0, sizeof(cholmod_sparse));
    view->nrow = (size_t)rows;
    view->ncol = (size_t)columns;
    view->nzmax = (size_t)XLENGTH(i);
    // The casts drop const because CHOLMOD's fields are plain pointers. The arrays still belong to
    // the R object: the matrix must stay protected while the view is in use, and the view must not
    // be handed to CHOLMOD's freeing or reallocating routines.
    view->p = (void*)pointers;
    view->i = (void*)rowIndices;
    view->x = (void*)REAL(x);
    view->stype = 0;
    view->itype = CHOLMOD_INT;
    view->xtype = CHOLMOD_REAL;
    view->dtype = CHOLMOD_DOUBLE;
    view->sorted = 1;
    view->packed = 1;
    return 1;
}

// Same return values as viewConsistentSparseMatrix, whose checks it runs without asking for a
// header.
int findSparseMatrixFailure(SEXP matrix, const char* name, char* buffer) {
    return viewConsistentSparseMatrix(matrix, name, NULL, buffer);
}

// --- The factor ----------------------------------------------------------------

// The integer slot `text` of a factor, or NULL after writing the failure
// when it is absent, not integer or shorter than `length`.
static const int* factorIntegers(SEXP factor, const char* text, R_xlen_t length, char* buffer) {
    if (!R_has_slot(factor, Rf_install(text))) {
        fail(buffer, "slot %s is missing from slot L", text);
        return NULL;
    }
    SEXP value = getSlotOrNull(factor, Rf_install(text));
    // A slot longer than asked for is accepted, so callers go by their own counts and not by the
    // length of the slot. The return value of fail is not used here, since this function reports
    // failure by NULL.
    if (TYPEOF(value) != INTSXP || XLENGTH(value) < length) {
        fail(buffer, "slot %s of L must be an integer vector of length %lld", text,
             (long long)length);
        return NULL;
    }
    return INTEGER(value);
}

// The column list of a simplicial factor in memory order, as CHOLMOD keeps
// it for a monotonic factor: head q + 1, tail q.
static int findColumnListFailure(const int* next, const int* previous, int q, char* buffer) {
    // With q = 3 the tail is index 3 and the head index 4, so `next` must be 1, 2, 3, -1, 0 and
    // `previous` 4, 0, 1, 2, -1. With q = 0 the head links straight to the tail: `next` is -1, 0
    // and `previous` is 1, -1. Both arrays need q + 2 entries, which findSimplicialFailure has
    // ensured.
    const int head = q + 1, tail = q;
    int ok = next[head] == (q > 0 ? 0 : tail) && previous[head] == -1 && next[tail] == -1 &&
             previous[tail] == (q > 0 ? q - 1 : head);
    // The loop stops at the first wrong link, because `ok` is part of its condition and is not
    // overwritten afterwards.
    for (int j = 0; ok && j < q; ++j)
        ok = next[j] == (j + 1 < q ? j + 1 : tail) && previous[j] == (j > 0 ? j - 1 : head);
    return ok ? 1 : fail(buffer, "slots nxt and prv of L must list its columns in order");
}

// The checks of a simplicial factor; fills the simplicial part of `view`
// (when not NULL) from the checked slots.
static int findSimplicialFailure(SEXP factor, int q, R_xlen_t values, cholmod_factor* view,
                                 char* buffer) {
    // `values` is the length of slot x, or -1 for a pattern factor. The checks run in the order in
    // which they depend on each other: slot lengths, then pointers and counts, then the row
    // indices those pointers lead to.
    const int* type = factorIntegers(factor, "type", 4, buffer);
    if (type == NULL)
        return 0;
    // The entries read here are the ones viewConsistentFactor copies to is_ll, is_super and
    // is_monotonic. Requiring type[2] to be 0 also makes the flag agree with the simplicial class
    // that led to this function.
    if (type[1] != 1 || type[2] != 0 || type[3] != 1)
        return fail(buffer, "Slot L must be a monotonic LL' factorization of size dims['q']");
    // The chain stops at the first slot that fails, so `buffer` keeps that slot's message. The
    // column list has two entries more than there are columns, one for its head and one for its
    // tail.
    const int *p = factorIntegers(factor, "p", (R_xlen_t)q + 1, buffer), *nz, *next, *previous;
    if (p == NULL || (nz = factorIntegers(factor, "nz", q, buffer)) == NULL ||
        (next = factorIntegers(factor, "nxt", (R_xlen_t)q + 2, buffer)) == NULL ||
        (previous = factorIntegers(factor, "prv", (R_xlen_t)q + 2, buffer)) == NULL)
        return 0;
    const int* colcount = factorIntegers(factor, "colcount", q, buffer);
    if (colcount == NULL)
        return 0;
    if (p[0] != 0)
        return fail(buffer, "slot p of L must start at 0");
    // Column j holds its diagonal and at most the q - j rows from there on.
    for (int j = 0; j < q; ++j)
        if (p[j + 1] < p[j] || nz[j] < 1 || nz[j] > p[j + 1] - p[j] || nz[j] > q - j)
            return fail(buffer, "slots p and nz of L must give each column its diagonal and "
                                "at most the space between its pointers");
    for (int j = 0; j < q; ++j)
        if (colcount[j] < 1 || colcount[j] > q - j)
            return fail(buffer, "slot colcount of L must count between 1 and q - j rows in "
                                "column j");
    SEXP rowsSlot = getSlotOrNull(factor, zev4_iSym);
    // The pointers are known to rise from 0 by now, so p[q] is the largest of them and this one
    // comparison covers each column's entries.
    if (TYPEOF(rowsSlot) != INTSXP || XLENGTH(rowsSlot) < p[q])
        return fail(buffer, "slot i of L must be an integer vector of length %d", p[q]);
    // A negative `values` means that there is no slot x to measure, so a pattern factor skips this
    // test.
    if (values >= 0 && values < p[q])
        return fail(buffer, "slot x of L must be a double vector of length %d", p[q]);
    const int* rows = INTEGER(rowsSlot);
    // The first entry must be j itself, and the later ones increase strictly from it, so they are
    // below the diagonal without a separate test. For column 1 with q = 4, the rows 1, 3 pass,
    // while 1, 1 fails as not increasing and 1, 4 as out of range.
    for (int j = 0; j < q; ++j) {
        if (rows[p[j]] != j)
            return fail(buffer, "slot i of L must start each column at its diagonal");
        for (int k = p[j] + 1; k < p[j] + nz[j]; ++k)
            if (rows[k] <= rows[k - 1] || rows[k] >= q)
                return fail(buffer, "slot i of L must hold increasing row indices below the "
                                    "diagonal in each column");
    }
    if (!findColumnListFailure(next, previous, q, buffer))
        return 0;
    if (view != NULL) {
        view->nzmax = (size_t)(values >= 0 ? values : XLENGTH(rowsSlot));
        view->p = (void*)p;
        view->i = (void*)rows;
        view->nz = (void*)nz;
        view->next = (void*)next;
        view->prev = (void*)previous;
    }
    return 1;
}

// The checks of a supernodal factor; fills the supernodal part of `view`
// (when not NULL) from the checked slots.
static int findSupernodalFailure(SEXP factor, int q, R_xlen_t values, cholmod_factor* view,
                                 char* buffer) {
    // Six entries are needed, against four for the simplicial form, because type[4] and type[5]
    // supply maxcsize and maxesize of the view.
    const int* type = factorIntegers(factor, "type", 6, buffer);
    if (type == NULL)
        return 0;
    if (type[1] != 1 || type[2] != 1)
        return fail(buffer, "Slot L must be a monotonic LL' factorization of size dims['q']");
    SEXP superSlot = getSlotOrNull(factor, Rf_install("super"));
    if (TYPEOF(superSlot) != INTSXP || XLENGTH(superSlot) < 2)
        return fail(buffer, "slot super of L must be an integer vector of length at least 2");
    // The number of supernodes is not stored; it follows from the length of `super`, which has one
    // boundary more than there are supernodes. The length test above guarantees at least one.
    const int nsuper = (int)XLENGTH(superSlot) - 1;
    const int* super = INTEGER(superSlot);
    const int *pi = factorIntegers(factor, "pi", (R_xlen_t)nsuper + 1, buffer), *px;
    if (pi == NULL || (px = factorIntegers(factor, "px", (R_xlen_t)nsuper + 1, buffer)) == NULL)
        return 0;
    // With both ends of `super` fixed, the loop below only has to require at least one column in
    // each supernode for them to cover 0 .. q-1 without gap or overlap.
    if (super[0] != 0 || super[nsuper] != q || pi[0] != 0 || px[0] != 0)
        return fail(buffer, "slots super, pi and px of L must start at 0 and cover its %d columns",
                    q);
    // A supernode is a dense block of rows times columns values. For q = 3 with super 0, 2, 3, pi
    // 0, 3, 4 and px 0, 6, 7, the first has 2 columns and 3 rows, thus 6 values, and the second
    // has 1 column and 1 row, thus 1 value. The product is taken in long long, as it may not fit
    // an int.
    for (int s = 0; s < nsuper; ++s) {
        const long long columns = super[s + 1] - super[s], rows = pi[s + 1] - pi[s];
        if (columns < 1 || rows < columns || (long long)px[s + 1] - px[s] != rows * columns)
            return fail(buffer, "slots super, pi and px of L must describe its supernodes");
    }
    SEXP rowsSlot = getSlotOrNull(factor, Rf_install("s"));
    if (TYPEOF(rowsSlot) != INTSXP || XLENGTH(rowsSlot) < pi[nsuper])
        return fail(buffer, "slot s of L must be an integer vector of length %d", pi[nsuper]);
    if (values >= 0 && values < px[nsuper])
        return fail(buffer, "slot x of L must be a double vector of length %d", px[nsuper]);
    // Each supernode lists its own columns super[s] .. super[s + 1] - 1
    // first (within 0 .. q-1, as super covers the columns in order), then
    // rows that increase from there and stay below q.
    const int* rows = INTEGER(rowsSlot);
    // For super 0, 2, 3 and pi 0, 3, 4, the slot 0, 1, 2, 2 passes. In the first supernode `own`
    // is 2: positions 0 and 1 must hold its columns 0 and 1, and row 2 follows, above 1 and below
    // q = 3. The second has only its own column 2. Rows were found to be no fewer than columns, so
    // `own` never passes pi[s + 1].
    int increasing = 1;
    for (int s = 0; s < nsuper; ++s) {
        const int own = pi[s] + super[s + 1] - super[s];
        for (int k = pi[s]; k < own; ++k)
            increasing &= rows[k] == super[s] + (k - pi[s]);
        int previous = super[s + 1] - 1;
        for (int k = own; k < pi[s + 1]; ++k) {
            increasing &= rows[k] > previous;
            previous = rows[k];
        }
        increasing &= previous < q;
    }
    if (!increasing)
        return fail(buffer, "slot s of L must hold the increasing rows of each supernode");
    if (view != NULL) {
        // A pattern factor has no values, so its xsize is 0 and not the -1 that marks it in
        // `values`.
        view->xsize = (size_t)(values >= 0 ? values : 0);
        view->maxcsize = (size_t)type[4];
        view->maxesize = (size_t)type[5];
        view->nsuper = (size_t)nsuper;
        view->ssize = (size_t)XLENGTH(rowsSlot);
        view->super = (void*)super;
        view->pi = (void*)pi;
        view->px = (void*)px;
        view->s = (void*)rows;
    }
    return 1;
}

// The ordering code type[0] of a factor names one of the orderings that
// the platform's CHOLMOD accepts in a factor it checks: natural, given,
// AMD, COLAMD or postordered (it is built without the graph-partitioning
// orderings, whose codes 3 and 4 its check refuses).
static int isKnownOrdering(int ordering) {
    return ordering == CHOLMOD_NATURAL || ordering == CHOLMOD_GIVEN || ordering == CHOLMOD_AMD ||
           ordering == CHOLMOD_COLAMD || ordering == CHOLMOD_POSTORDERED;
}

int viewConsistentFactor(SEXP factor, int q, int pattern, cholmod_factor* view, char* buffer) {
    // These are the first two names of factorClasses in the same order, so a match gives the same
    // `kind` whichever list is used. With `pattern` zero the two pattern classes are refused.
    static const char* numericClasses[] = {"dCHMsimpl", "dCHMsuper", ""};
    const int kind = IS_S4_OBJECT(factor)
                         ? R_check_class_etc(factor, pattern ? factorClasses : numericClasses)
                         : -1;
    if (kind < 0 || q < 0)
        return fail(buffer, "Slot L must be a monotonic LL' factorization of size dims['q']");
    SEXP dim = getSlotOrNull(factor, zev4_DimSym);
    // An absent Dim arrives as R_NilValue and fails the type test, so it gets this message as
    // well.
    if (!isIntegerOfLength(dim, 2) || INTEGER(dim)[0] != q || INTEGER(dim)[1] != q)
        return fail(buffer, "Slot L must be a monotonic LL' factorization of size dims['q']");
    SEXP permSlot = getSlotOrNull(factor, zev4_permSym);
    if (!isIntegerOfLength(permSlot, q))
        return fail(buffer, "slot perm of L must be an integer vector of length %d", q);
    // A permutation: every position 0 .. q-1 exactly once. The marks live
    // on the transient stack of the call.
    const void* vmax = vmaxget();
    // At least one byte is requested, so that q = 0 does not ask for an empty block.
    char* seen = (char*)R_alloc(q > 0 ? q : 1, 1);
    for (int k = 0; k < q; ++k)
        seen[k] = 0;
    const int* perm = INTEGER(permSlot);
    int permutation = 1;
    // The range is tested before `seen` is indexed. For q = 3, the entries 2, 0, 2 fail at the
    // third, whose mark is set, and 0, 3, 1 fail at the second. No further pass is needed: q
    // distinct values within 0 .. q-1 must include each of them.
    for (int k = 0; permutation && k < q; ++k) {
        permutation = perm[k] >= 0 && perm[k] < q && !seen[perm[k]];
        if (permutation)
            seen[perm[k]] = 1;
    }
    vmaxset(vmax);
    if (!permutation)
        return fail(buffer, "slot perm of L must be a permutation of 0, ..., %d", q - 1);
    const int* colcount = factorIntegers(factor, "colcount", q, buffer);
    if (colcount == NULL)
        return 0;
    // Numeric factors hold their values in "x"; pattern factors have none.
    R_xlen_t values = -1;
    // The marker is -1 because 0 is a real length, that of an empty slot x. An absent slot x in a
    // numeric factor fails the type test below.
    if (kind == 0 || kind == 1) {
        SEXP x = getSlotOrNull(factor, zev4_xSym);
        if (TYPEOF(x) != REALSXP)
            return fail(buffer, "slot x of L must be a double vector");
        values = XLENGTH(x);
    }
    // Four entries are enough for the fields common to both forms; findSupernodalFailure asks
    // again for the six it needs.
    const int* type = factorIntegers(factor, "type", 4, buffer);
    if (type == NULL)
        return 0;
    if (!isKnownOrdering(type[0]))
        return fail(buffer, "slot type of L holds the unknown ordering code %d", type[0]);
    // The view is filled here before the form's own checks have run, so after a return of 0 it may
    // be partly written and must not be used. Its pointers lead into the slots of `factor`, which
    // has to stay protected for as long as the view is in use.
    if (view != NULL) {
        // What both forms share; the form's own checks add the rest. A
        // pattern factor has no values.
        memset(view, 0, sizeof(cholmod_factor));
        // CHOLMOD sets `minor` to n when a factorization went through, and to the failing column
        // otherwise, so equal values present this factor as complete.
        view->n = view->minor = (size_t)q;
        view->Perm = (void*)perm;
        view->ColCount = (void*)colcount;
        view->x = values >= 0 ? (void*)REAL(getSlotOrNull(factor, zev4_xSym)) : NULL;
        view->ordering = type[0];
        view->is_ll = type[1] != 0;
        view->is_super = type[2] != 0;
        view->is_monotonic = type[3] != 0;
        view->itype = CHOLMOD_INT;
        view->xtype = values >= 0 ? CHOLMOD_REAL : CHOLMOD_PATTERN;
        view->dtype = CHOLMOD_DOUBLE;
    }
    // Even positions in the class list are simplicial, odd ones supernodal. The flags copied above
    // are confirmed only now: each form requires the type[2] that matches its class, and type[1]
    // equal to 1.
    return kind % 2 == 0 ? findSimplicialFailure(factor, q, values, view, buffer)
                         : findSupernodalFailure(factor, q, values, view, buffer);
}

int findFactorFailure(SEXP factor, int q, int pattern, char* buffer) {
    return viewConsistentFactor(factor, q, pattern, NULL, buffer);
}

// --- Priors --------------------------------------------------------------------

static const char* familyNames[] = {
    "flat", "gamma", "inverse gamma", "Wishart", "inverse Wishart", "normal", "mvt", "point"};

// The decoded codes of a prior object: its slots checked for type.
struct PriorCodes {
    int type; // PRIOR_TYPE_NONE for an empty "type"
    // These pointers lead into the prior's own slots and copy nothing, so they hold only while the
    // prior object is protected. The counts beside them must be checked before an element is read,
    // since any of the slots may be empty.
    const int *families, *scales;
    R_xlen_t numFamilies, numScales, numHyperparameters;
    const double* hyperparameters;
};

// The names are indexed by family code, so their order must follow the PRIOR_FAMILY_ constants.
// Callers pass -1 when a prior has no family code, which reads as "unknown" here.
static const char* familyName(int code) {
    return code >= 0 && code < PRIOR_FAMILY_COUNT ? familyNames[code] : "unknown";
}

// Reads the codes of the prior `prior` found in `where`; 0 with a message
// for an object that is not a prior, a slot of the wrong type, or a type
// code outside the table.
static int readPriorCodes(SEXP prior, const char* where, PriorCodes* codes, char* buffer) {
    if (!isOfClass(prior, priorClasses))
        return fail(buffer, "%s must be a prior object (\"vidaPrior\") or NULL", where);
    SEXP type = getSlotOrNull(prior, voru_prior_typeSym),
         families = getSlotOrNull(prior, voru_prior_familiesSym),
         scales = getSlotOrNull(prior, voru_prior_scalesSym),
         hyperparameters = getSlotOrNull(prior, voru_prior_hyperparametersSym);
    // A length of 0 is accepted, since an empty slot stands for no prior; only more than one entry
    // is refused.
    if (TYPEOF(type) != INTSXP || XLENGTH(type) > 1)
        return fail(buffer, "slot type of the prior in %s must be one integer", where);
    if (TYPEOF(families) != INTSXP)
        return fail(buffer, "slot families of the prior in %s must be an integer vector", where);
    if (TYPEOF(scales) != INTSXP)
        return fail(buffer, "slot scales of the prior in %s must be an integer vector", where);
    if (TYPEOF(hyperparameters) != REALSXP)
        return fail(buffer, "slot hyperparameters of the prior in %s must be a double vector",
                    where);
    codes->type = XLENGTH(type) ? INTEGER(type)[0] : PRIOR_TYPE_NONE;
    // An NA type code is a negative int and is refused here too. Later functions can take the code
    // to be within the table when they ask for its name or its counts.
    if (codes->type < 0 || codes->type >= PRIOR_TYPE_COUNT)
        return fail(buffer, "the prior in %s has the unknown type code %d", where, codes->type);
    codes->families = INTEGER(families);
    codes->numFamilies = XLENGTH(families);
    codes->scales = INTEGER(scales);
    codes->numScales = XLENGTH(scales);
    codes->hyperparameters = REAL(hyperparameters);
    codes->numHyperparameters = XLENGTH(hyperparameters);
    return 1;
}

// The scale codes (each sd or var) and hyperparameters that the families
// of a covariance prior on a term of the given order need.
static int findComponentCountFailure(const PriorCodes& codes, const char* where, int order,
                                     char* buffer) {
    // The callers have compared the number of family codes with the type's layout before calling,
    // so the counting functions receive a complete list. Both counts must match exactly; surplus
    // codes or values are refused as well as missing ones.
    const int numFamilies = (int)codes.numFamilies;
    const int scales =
        getCovariancePriorScaleCount(codes.type, codes.families, numFamilies, order);
    if (codes.numScales != scales)
        return fail(buffer, "the prior in %s needs %d scale codes but has %lld", where, scales,
                    (long long)codes.numScales);
    // Runs only after the count was found equal, so `scales` bounds the array that is read.
    for (int k = 0; k < scales; ++k)
        if (codes.scales[k] != PRIOR_SCALE_SD && codes.scales[k] != PRIOR_SCALE_VARIANCE)
            return fail(buffer, "the prior in %s has the scale code %d where sd or var belongs",
                        where, codes.scales[k]);
    const long long needed =
        getCovariancePriorHyperparameterCount(codes.type, codes.families, numFamilies, order);
    if (codes.numHyperparameters != needed)
        return fail(buffer, "the prior in %s needs %lld hyperparameters but has %lld", where,
                    needed, (long long)codes.numHyperparameters);
    return 1;
}

// The covariance prior of a term of the given order: its family codes by
// the type's layout, each family one that the place takes, then the
// family's scales and hyperparameters.
static int findCovariancePriorFailure(const PriorCodes& codes, const char* where, int order,
                                      char* buffer) {
    // A prior without a type is accepted whatever its other slots contain; they have been checked
    // for type but not for length.
    if (codes.type == PRIOR_TYPE_NONE)
        return 1;
    const int numFamilies = getCovariancePriorFamilyCount(codes.type, order);
    if (codes.type == PRIOR_TYPE_DIRECT) {
        if (codes.numFamilies != numFamilies)
            return fail(buffer, "the direct prior in %s needs one family code", where);
        const int family = codes.families[0];
        // A flat family needs nothing further, so its scales and hyperparameters are not examined.
        if (family == PRIOR_FAMILY_FLAT)
            return 1;
        if (isGammaTypeFamily(family))
            return findComponentCountFailure(codes, where, order, buffer);
        if (!isWishartTypeFamily(family))
            return fail(buffer, "a %s prior cannot be the covariance prior in %s",
                        familyName(family), where);
        // The order is not stored; the hyperparameters (df, log det S, S or
        // its inverse) give it.
        const int needed = getFamilyHyperparameterCount(family, order);
        if (codes.numScales != getFamilyScaleCount(family) || codes.numHyperparameters != needed)
            return fail(buffer,
                        "the %s prior in %s must be of the order %d of its term (%d "
                        "hyperparameters)",
                        familyName(family), where, order, needed);
        return 1;
    }
    // For a correlation prior the family codes are one for each of the `order` components, then
    // one for the matrix. With order 3, indices 0 to 2 are the components and index 3 is the
    // matrix family, read from families[order] below.
    const int correlation = codes.type == PRIOR_TYPE_CORRELATION;
    if (codes.numFamilies != numFamilies)
        return fail(buffer, "the %s prior in %s needs %d family codes for a term of order %d",
                    getPriorTypeName(codes.type), where, numFamilies, order);
    // The message counts components from 1, as R users do, while k counts from 0.
    for (int k = 0; k < order; ++k) {
        const int family = codes.families[k];
        if (family != PRIOR_FAMILY_FLAT && !isGammaTypeFamily(family))
            return fail(buffer, "a %s prior cannot be component %d of the prior in %s",
                        familyName(family), k + 1, where);
    }
    if (correlation) {
        const int family = codes.families[order];
        if (family != PRIOR_FAMILY_FLAT && !isWishartTypeFamily(family))
            return fail(buffer, "a %s prior cannot be the matrix prior in %s", familyName(family),
                        where);
    }
    return findComponentCountFailure(codes, where, order, buffer);
}

static int findFixedEffectPriorFailure(const PriorCodes& codes, int p, char* buffer) {
    const char* where = "fixef.prior";
    if (codes.type == PRIOR_TYPE_NONE)
        return 1;
    if (codes.type != PRIOR_TYPE_DIRECT)
        return fail(buffer, "a %s prior cannot be the fixed-effect prior in fixef.prior",
                    getPriorTypeName(codes.type));
    // An empty slot gives -1 in place of a read past its end, and familyName turns that into
    // "unknown" for the message. The scale code below is read in the same way.
    const int family = codes.numFamilies ? codes.families[0] : -1;
    if (family != PRIOR_FAMILY_NORMAL && family != PRIOR_FAMILY_MVT)
        return fail(buffer, "a %s prior cannot be the fixed-effect prior in fixef.prior",
                    familyName(family));
    const int scale = codes.numScales ? codes.scales[0] : -1;
    if (scale != PRIOR_SCALE_ABSOLUTE && scale != PRIOR_SCALE_COMMON)
        return fail(buffer, "the prior in %s needs the scale code absolute or common", where);
    // log det Sigma, then 1/s (spherical), p inverse standard deviations
    // (diagonal) or F and Sigma inverse (full).
    const long long k = (long long)codes.numHyperparameters - 1;
    // With p = 3 the accepted totals are 2, 4 and 19 hyperparameters: k is 1, 3 or 2 * 9 = 18
    // after the leading log determinant is taken off. The factor 2LL keeps the product out of int,
    // where p = 40000 would already overflow with 3200000000. An empty slot gives k = -1, and the
    // message adds the 1 back.
    if (k != 1 && k != p && k != 2LL * p * p)
        return fail(buffer,
                    "Internal error: for a normal prior there are %lld hyperparameters but %d "
                    "coefficients.",
                    k + 1, p);
    return 1;
}

static int findCommonScalePriorFailure(const PriorCodes& codes, char* buffer) {
    if (codes.type == PRIOR_TYPE_NONE)
        return 1;
    if (codes.type != PRIOR_TYPE_DIRECT)
        return fail(buffer, "a %s prior cannot be the common-scale prior in var.prior",
                    getPriorTypeName(codes.type));
    const int family = codes.numFamilies ? codes.families[0] : -1;
    if (family == PRIOR_FAMILY_FLAT || isGammaTypeFamily(family))
        return 1; // no effect on the fit
    if (family != PRIOR_FAMILY_POINT)
        return fail(buffer, "a %s prior cannot be the common-scale prior in var.prior",
                    familyName(family));
    const int scale = codes.numScales ? codes.scales[0] : -1;
    if (scale != PRIOR_SCALE_SD && scale != PRIOR_SCALE_VARIANCE)
        return fail(buffer, "the point prior in var.prior needs the scale code sd or var");
    // The length is tested first, so that element 0 exists when it is read. Writing the test as
    // !(value > 0) also refuses NaN, for which each ordered comparison is false; infinity passes
    // that test and is caught by R_FINITE.
    if (codes.numHyperparameters != 1 || !(codes.hyperparameters[0] > 0) ||
        !R_FINITE(codes.hyperparameters[0]))
        return fail(buffer, "the point prior in var.prior needs one positive value");
    return 1;
}

// The model's slots must have passed findModelSlotFailure first: they are read here with
// R_do_slot, and dims, ST and the covariance priors are used as the types checked there. Priors
// are examined in the order covariance, fixed effects, common scale, and the first failure ends
// the search.
int findModelPriorFailure(SEXP model, char* buffer) {
    SEXP dims = R_do_slot(model, zev4_dimsSym), st = R_do_slot(model, zev4_STSym);
    if (XLENGTH(dims) <= p_POS)
        return fail(buffer, "dims slot not named or incorrect length");
    const int nt = INTEGER(dims)[nt_POS], p = INTEGER(dims)[p_POS];
    // One struct serves all the priors in turn. readPriorCodes fills every field when it succeeds,
    // so nothing of the previous prior is left when the next is checked.
    PriorCodes codes;
    char where[64];
    SEXP covariance = R_do_slot(model, voru_covariancePriorSym);
    const R_xlen_t terms = covariance == R_NilValue ? 0 : XLENGTH(covariance);
    // The shortest of the prior list, the term count in dims and the ST list ends the loop, so
    // none of them is read past its end. A NULL entry means that the term has no prior.
    for (R_xlen_t i = 0; i < terms && i < nt && i < XLENGTH(st); ++i) {
        SEXP prior = VECTOR_ELT(covariance, i);
        if (prior == R_NilValue)
            continue;
        // The text fits `where` at any index: two numbers of 10 digits make 41 characters, within
        // the 64 bytes.
        snprintf(where, sizeof where, "cov.prior[[%d]] (term %d)", (int)i + 1, (int)i + 1);
        if (!readPriorCodes(prior, where, &codes, buffer))
            return 0;
        SEXP term = VECTOR_ELT(st, i);
        // The order of a term is the number of rows of its ST matrix. An element that is not a
        // double matrix counts as order 0, and the prior is then measured against that.
        const int order = isDoubleMatrix(term) ? Rf_nrows(term) : 0;
        if (!findCovariancePriorFailure(codes, where, order, buffer))
            return 0;
    }
    SEXP fixed = R_do_slot(model, voru_unmodeledCoefficientPriorSym);
    // The order within the condition matters: findFixedEffectPriorFailure reads `codes`, which are
    // filled only if readPriorCodes returned 1. The common-scale prior below follows the same
    // pattern.
    if (fixed != R_NilValue && (!readPriorCodes(fixed, "fixef.prior", &codes, buffer) ||
                                !findFixedEffectPriorFailure(codes, p, buffer)))
        return 0;
    SEXP scale = R_do_slot(model, voru_commonScalePriorSym);
    if (scale != R_NilValue && (!readPriorCodes(scale, "var.prior", &codes, buffer) ||
                                !findCommonScalePriorFailure(codes, buffer)))
        return 0;
    return 1;
}

// Raises the message as an R error, so it returns only when the priors fit. It relies on the slot
// types that checkModelSlots establishes and has to run after it.
void checkModelPriors(SEXP model) {
    char buffer[CHECK_MESSAGE_SIZE];
    if (!findModelPriorFailure(model, buffer))
        voru_error("%s", buffer);
}
