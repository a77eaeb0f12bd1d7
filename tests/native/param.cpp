// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the covariance conversions and their self-check.
// test_convert calls one conversion by name on a copy of its input and
// returns both the result (poisoned beforehand, so unwritten entries show)
// and the input as the conversion left it.
#include <voru/parameters.h>
#include <voru/errors.h>
#include "selfcheck/parameters_test.h"
#include "selfcheck/parameters_fixtures.h"
#include <R.h>
#include <Rinternals.h>
#include <string.h>

// Makes the covariance conversions callable from R by name and exposes their self-check and its
// fixtures. A static table ties each name to a function pointer and to the storage forms of its
// input and output. test_convert looks a name up, validates the input length from the source form,
// sizes the result from the target form and calls whichever pointer is set. The remaining routines
// list the names, run the self-check on a shifted copy of the expected table, and return that
// table with the inputs. A form here stands for a storage length, so different parameterisations
// may share one.
enum Form { COVARIANCE, PACKED_FORM, PRIOR_CORRELATION };

// Exactly one of the three function pointers is set in each entry, and test_convert picks the call
// by testing which one it is. The signatures differ in whether the input is writable and whether a
// scale is passed.
struct Conversion {
    const char* name;
    Form source, target;
    void (*convert)(const double*, int, double*);
    void (*convertInPlace)(double*, int, double*);
    void (*convertWithScale)(const double*, int, double*, double);
};

// The macro argument is used both as text and as the function itself, so the name a test looks up
// cannot drift from the function that runs. The two NULLs keep the one-pointer rule of Conversion.
#define PLAIN(name, source, target)                                                                \
    { #name, source, target, name, NULL, NULL }
#define IN_PLACE(name, source, target)                                                             \
    { #name, source, target, NULL, name, NULL }
#define SCALED(name, source, target)                                                               \
    { #name, source, target, NULL, NULL, name }

// Cholesky entries use COVARIANCE because they too occupy a full q x q block. The forms decide
// buffer sizes in test_convert, so a wrong one would let a conversion read or write past its
// storage.
static const Conversion conversions[] = {
    PLAIN(convertSDCorrelationToCovariance, PACKED_FORM, COVARIANCE),
    PLAIN(convertSpectralToCovariance, PACKED_FORM, COVARIANCE),
    PLAIN(convertSTToCovariance, PACKED_FORM, COVARIANCE),
    SCALED(convertSTToCovarianceWithScale, PACKED_FORM, COVARIANCE),
    PLAIN(convertCholeskyToCovariance, COVARIANCE, COVARIANCE),
    PLAIN(convertPriorCorrelationToCovariance, PRIOR_CORRELATION, COVARIANCE),
    PLAIN(convertSTToCovarianceInverse, PACKED_FORM, COVARIANCE),
    SCALED(convertSTToCovarianceInverseWithScale, PACKED_FORM, COVARIANCE),
    PLAIN(convertCovarianceToSDCorrelation, COVARIANCE, PACKED_FORM),
    PLAIN(convertSpectralToSDCorrelation, PACKED_FORM, PACKED_FORM),
    PLAIN(convertSTToSDCorrelation, PACKED_FORM, PACKED_FORM),
    PLAIN(convertCholeskyToSDCorrelation, COVARIANCE, PACKED_FORM),
    PLAIN(convertPriorCorrelationToSDCorrelation, PRIOR_CORRELATION, PACKED_FORM),
    IN_PLACE(convertCovarianceToSpectral, COVARIANCE, PACKED_FORM),
    PLAIN(convertSDCorrelationToSpectral, PACKED_FORM, PACKED_FORM),
    PLAIN(convertSTToSpectral, PACKED_FORM, PACKED_FORM),
    PLAIN(convertCholeskyToSpectral, COVARIANCE, PACKED_FORM),
    PLAIN(convertPriorCorrelationToSpectral, PRIOR_CORRELATION, PACKED_FORM),
    IN_PLACE(convertCovarianceToST, COVARIANCE, PACKED_FORM),
    PLAIN(convertSDCorrelationToST, PACKED_FORM, PACKED_FORM),
    PLAIN(convertSpectralToST, PACKED_FORM, PACKED_FORM),
    PLAIN(convertCholeskyToST, COVARIANCE, PACKED_FORM),
    PLAIN(convertPriorCorrelationToST, PRIOR_CORRELATION, PACKED_FORM),
    PLAIN(convertCovarianceToCholesky, COVARIANCE, COVARIANCE),
    PLAIN(convertSDCorrelationToCholesky, PACKED_FORM, COVARIANCE),
    PLAIN(convertSpectralToCholesky, PACKED_FORM, COVARIANCE),
    PLAIN(convertSTToCholesky, PACKED_FORM, COVARIANCE),
    PLAIN(convertPriorCorrelationToCholesky, PRIOR_CORRELATION, COVARIANCE),
    IN_PLACE(convertCovarianceToPriorCorrelation, COVARIANCE, PRIOR_CORRELATION),
    PLAIN(convertSDCorrelationToPriorCorrelation, PACKED_FORM, PRIOR_CORRELATION),
    PLAIN(convertSpectralToPriorCorrelation, PACKED_FORM, PRIOR_CORRELATION),
    PLAIN(convertSTToPriorCorrelation, PACKED_FORM, PRIOR_CORRELATION),
    PLAIN(convertCholeskyToPriorCorrelation, COVARIANCE, PRIOR_CORRELATION),
};
// Derived from the table, so a new entry is picked up by the name list and the lookup without
// another edit.
static const int conversionCount = sizeof(conversions) / sizeof(conversions[0]);

// For q = 2 the lengths are 4, 3 and 5. For q = 3 they are 9, 6 and 9, so at that order the length
// alone no longer tells the first form from the last.
static int lengthOfForm(Form form, int q) {
    switch (form) {
    case COVARIANCE:
        return q * q;
    case PACKED_FORM:
        return q * (q + 1) / 2;
    default:
        return q * (q + 3) / 2;
    }
}

// Names of the conversions, in the order of the self-check.
extern "C" SEXP test_conversionNames(void) {
    SEXP names = PROTECT(Rf_allocVector(STRSXP, conversionCount));
    for (int i = 0; i < conversionCount; ++i)
        SET_STRING_ELT(names, i, Rf_mkChar(conversions[i].name));
    UNPROTECT(1);
    return names;
}

// list(result, input after the call). `scale` is used by the two scaled
// conversions only. The result starts as `poison` in every entry.
extern "C" SEXP test_convert(SEXP name, SEXP input, SEXP order, SEXP scale, SEXP poison) {
    const char* wanted = CHAR(STRING_ELT(name, 0));
    const Conversion* conversion = NULL;
    for (int i = 0; i < conversionCount; ++i)
        if (strcmp(conversions[i].name, wanted) == 0)
            conversion = &conversions[i];
    // Without a match the pointer is still NULL, and this must be ruled out before its source form
    // is read below.
    if (!conversion)
        voru_error("no conversion named %s", wanted);
    const int q = Rf_asInteger(order);
    // The order is tested first, so the length formula only sees positive values; an NA order is
    // negative as an int and is refused too. For convertCholeskyToST with order 2 the input must
    // hold 4 doubles, and the result gets 3.
    if (q < 1 || TYPEOF(input) != REALSXP ||
        Rf_length(input) != lengthOfForm(conversion->source, q))
        voru_error("input of %s must be a double vector of %d values", wanted,
                   q < 1 ? 0 : lengthOfForm(conversion->source, q));

    // Every kind of conversion runs on this duplicate, including those that take a const input, so
    // the test can compare it with the original and the caller's vector stays unchanged.
    SEXP workspace = PROTECT(Rf_duplicate(input));
    SEXP result = PROTECT(Rf_allocVector(REALSXP, lengthOfForm(conversion->target, q)));
    for (R_xlen_t i = 0; i < XLENGTH(result); ++i)
        REAL(result)[i] = Rf_asReal(poison);
    // The scale is converted and used only in the last branch; for the other conversions its value
    // has no effect.
    if (conversion->convert)
        conversion->convert(REAL(workspace), q, REAL(result));
    else if (conversion->convertInPlace)
        conversion->convertInPlace(REAL(workspace), q, REAL(result));
    else
        conversion->convertWithScale(REAL(workspace), q, REAL(result), Rf_asReal(scale));

    SEXP pair = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(pair, 0, result);
    SET_VECTOR_ELT(pair, 1, workspace);
    UNPROTECT(3);
    return pair;
}

// Runs the parameterisation checks against the built-in expected table
// with the entries at the zero-based `indices` shifted by `shifts`.
extern "C" SEXP test_runParameterChecks(SEXP indices, SEXP shifts) {
    // The built-in table stays unmodified, so later calls start again from the true values. R
    // frees this copy at the end of the .Call, even when a failing check raises an error.
    double* expected = (double*)R_alloc(PARAMETER_EXPECTED_LENGTH, sizeof(double));
    memcpy(expected, parameterExpected, sizeof(parameterExpected));
    for (int i = 0; i < Rf_length(indices); ++i) {
        const int at = INTEGER(indices)[i];
        // Keeps the write below inside the copy.
        if (at < 0 || at >= PARAMETER_EXPECTED_LENGTH)
            voru_error("index %d out of range", at);
        expected[at] += REAL(shifts)[i];
    }
    // A failing check leaves through an R error, so the TRUE below is reached only when all checks
    // passed.
    runParameterChecks(expected);
    return Rf_ScalarLogical(TRUE);
}

// list(start of each check's block and the end of the last, the expected
// table, the six input fixtures by form).
extern "C" SEXP test_parameterFixtures(void) {
    // The extra entry closes the last block, so the length of any block is the difference of two
    // neighbouring offsets.
    SEXP offsets = PROTECT(Rf_allocVector(INTSXP, PARAMETER_CHECK_COUNT + 1));
    for (int i = 0; i <= PARAMETER_CHECK_COUNT; ++i)
        INTEGER(offsets)[i] = parameterExpectedOffset[i];
    SEXP values = PROTECT(Rf_allocVector(REALSXP, PARAMETER_EXPECTED_LENGTH));
    memcpy(REAL(values), parameterExpected, sizeof(parameterExpected));

    const double* fixtures[] = {parameterFixtureCovariance, parameterFixtureSDCorrelation,
                                parameterFixtureSpectral,   parameterFixtureST,
                                parameterFixtureCholesky,   parameterFixturePriorCorrelation};
    // These are the lengths lengthOfForm gives for order 3. The pointers, lengths and names are
    // parallel arrays and must keep the same order.
    const int lengths[] = {9, 6, 6, 6, 9, 9};
    const char* names[] = {"covariance", "sdCorrelation", "spectral",
                           "st",         "cholesky",      "priorCorrelation"};
    SEXP forms = PROTECT(Rf_allocVector(VECSXP, 6));
    SEXP formNames = PROTECT(Rf_allocVector(STRSXP, 6));
    for (int f = 0; f < 6; ++f) {
        SEXP form = Rf_allocVector(REALSXP, lengths[f]);
        // The new vector is attached to the protected list before Rf_mkChar allocates again, so it
        // needs no protection of its own.
        SET_VECTOR_ELT(forms, f, form);
        memcpy(REAL(form), fixtures[f], (size_t)lengths[f] * sizeof(double));
        SET_STRING_ELT(formNames, f, Rf_mkChar(names[f]));
    }
    Rf_setAttrib(forms, R_NamesSymbol, formNames);

    SEXP list = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(list, 0, offsets);
    SET_VECTOR_ELT(list, 1, values);
    SET_VECTOR_ELT(list, 2, forms);
    // Covers offsets, values, forms, formNames and list; the first three stay reachable through
    // the list, and the names through the attribute of forms.
    UNPROTECT(5);
    return list;
}
