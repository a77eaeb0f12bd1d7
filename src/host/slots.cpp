// SPDX-License-Identifier: GPL-2.0-or-later
// Slot utilities used throughout the library.
#include <voru/model.h>

// The doubles of a numeric slot, or NULL for a slot of length 0; this is
// the one test of emptiness for optional numeric slots.
double* SLOT_REAL_NULL(SEXP obj, SEXP sym) {
    SEXP value = R_do_slot(obj, sym);
    return LENGTH(value) ? REAL(value) : NULL;
}

SEXP ALLOC_SLOT(SEXP obj, SEXP sym, SEXPTYPE type, int length) {
    SEXP value = PROTECT(Rf_allocVector(type, length));
    R_do_slot_assign(obj, sym, value);
    UNPROTECT(1);
    return value;
}

SEXP SET_DIMS(SEXP obj, int nrow, int ncol) {
    SEXP dims = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dims)[0] = nrow;
    INTEGER(dims)[1] = ncol;
    Rf_setAttrib(obj, R_DimSymbol, dims);
    UNPROTECT(1);
    return obj;
}
