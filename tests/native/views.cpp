// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the CHOLMOD views that the library fills from the
// checked slots: each is compared field by field with the view that the
// host package's own conversion builds of the same object.
#include <voru/view.h>
#include <voru/checks.h>
#include <R.h>
#include <Rinternals.h>

// Appends `name` to the list of differing fields when the two differ.
#define COMPARE_FIELD(ours, host, field)                                                           \
    if ((ours).field != (host).field)                                                              \
        names[count++] = #field;

static SEXP differingFields(const char** names, int count) {
    SEXP result = PROTECT(Rf_allocVector(STRSXP, count));
    for (int k = 0; k < count; ++k)
        SET_STRING_ELT(result, k, Rf_mkChar(names[k]));
    UNPROTECT(1);
    return result;
}

// The names of the fields in which viewSparseMatrix and the host's
// conversion disagree for the "dgCMatrix" `matrix` (character(0): none).
extern "C" SEXP test_compareSparseViews(SEXP matrix) {
    cholmod_sparse ours, host;
    viewSparseMatrix(matrix, "M", &ours);
    M_as_cholmod_sparse(&host, matrix, (Rboolean)TRUE, (Rboolean)FALSE);
    const char* names[16];
    int count = 0;
    COMPARE_FIELD(ours, host, nrow)
    COMPARE_FIELD(ours, host, ncol)
    COMPARE_FIELD(ours, host, nzmax)
    COMPARE_FIELD(ours, host, p)
    COMPARE_FIELD(ours, host, i)
    COMPARE_FIELD(ours, host, nz)
    COMPARE_FIELD(ours, host, x)
    COMPARE_FIELD(ours, host, z)
    COMPARE_FIELD(ours, host, stype)
    COMPARE_FIELD(ours, host, itype)
    COMPARE_FIELD(ours, host, xtype)
    COMPARE_FIELD(ours, host, dtype)
    COMPARE_FIELD(ours, host, sorted)
    COMPARE_FIELD(ours, host, packed)
    return differingFields(names, count);
}

// The same for viewCheckedFactorObject and a numeric factor of order q.
extern "C" SEXP test_compareFactorViews(SEXP factor, SEXP q) {
    cholmod_factor ours, host;
    viewCheckedFactorObject(factor, Rf_asInteger(q), &ours);
    M_as_cholmod_factor(&host, factor);
    const char* names[32];
    int count = 0;
    COMPARE_FIELD(ours, host, n)
    COMPARE_FIELD(ours, host, minor)
    COMPARE_FIELD(ours, host, Perm)
    COMPARE_FIELD(ours, host, ColCount)
    COMPARE_FIELD(ours, host, IPerm)
    COMPARE_FIELD(ours, host, nzmax)
    COMPARE_FIELD(ours, host, p)
    COMPARE_FIELD(ours, host, i)
    COMPARE_FIELD(ours, host, x)
    COMPARE_FIELD(ours, host, z)
    COMPARE_FIELD(ours, host, nz)
    COMPARE_FIELD(ours, host, next)
    COMPARE_FIELD(ours, host, prev)
    COMPARE_FIELD(ours, host, nsuper)
    COMPARE_FIELD(ours, host, ssize)
    COMPARE_FIELD(ours, host, xsize)
    COMPARE_FIELD(ours, host, maxcsize)
    COMPARE_FIELD(ours, host, maxesize)
    COMPARE_FIELD(ours, host, super)
    COMPARE_FIELD(ours, host, pi)
    COMPARE_FIELD(ours, host, px)
    COMPARE_FIELD(ours, host, s)
    COMPARE_FIELD(ours, host, ordering)
    COMPARE_FIELD(ours, host, is_ll)
    COMPARE_FIELD(ours, host, is_super)
    COMPARE_FIELD(ours, host, is_monotonic)
    COMPARE_FIELD(ours, host, itype)
    COMPARE_FIELD(ours, host, xtype)
    COMPARE_FIELD(ours, host, dtype)
    COMPARE_FIELD(ours, host, useGPU)
    return differingFields(names, count);
}
