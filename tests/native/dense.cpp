// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the dense kernels: each takes host matrices (double
// storage, checked by the R-side wrappers of the tests), copies them into
// fresh results where the kernel overwrites its input, and calls one kernel.
#include <voru/dense.h>
#include <voru/lsq.h>
#include <voru/errors.h>
#include <R.h>
#include <Rinternals.h>
#include <string.h>

// Turns R values into the raw pointers and dimensions the dense kernels take, and hands what they
// wrote back to R. Shapes come from the dim attribute through rowsOf and colsOf; operands are not
// compared with each other, so the calling test must pass shapes that fit. A status code from a
// decomposition or solver is returned as the first list element rather than raised, so a test can
// inspect it. The last two routines serve the dense self-check: one runs it on a table with
// shifted entries, the other exposes that table and its block offsets.
static int rowsOf(SEXP x) {
    SEXP dims = Rf_getAttrib(x, R_DimSymbol);
    return Rf_isNull(dims) ? Rf_length(x) : INTEGER(dims)[0];
}

// A value without a dim attribute counts as one column, matching rowsOf: a plain vector of 5
// numbers is seen as 5 x 1 and can serve as a right-hand side.
static int colsOf(SEXP x) {
    SEXP dims = Rf_getAttrib(x, R_DimSymbol);
    return Rf_isNull(dims) ? 1 : INTEGER(dims)[1];
}

// Arguments of a .Call may be shared with variables of the calling R code, so a kernel that writes
// into its operand must get a duplicate. The dim attribute is duplicated too, so a copied matrix
// comes back as a matrix. The result is unprotected and callers wrap it in PROTECT at once.
static SEXP copyOf(SEXP x) {
    return Rf_duplicate(x);
}

// The list is returned unprotected; callers only drop their own protection and return it, with no
// allocation in between that could collect it.
static SEXP pairOf(SEXP first, SEXP second) {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(list, 0, first);
    SET_VECTOR_ELT(list, 1, second);
    UNPROTECT(1);
    return list;
}

extern "C" SEXP test_multiplyMatrices(SEXP a, SEXP b) {
    // The result takes its rows from a and its columns from b: 2 x 3 times 3 x 4 gives 2 x 4.
    SEXP c = PROTECT(Rf_allocMatrix(REALSXP, rowsOf(a), colsOf(b)));
    // Poison the result so that entries the kernel fails to write show up.
    for (R_xlen_t i = 0; i < XLENGTH(c); ++i)
        REAL(c)[i] = 12345.0;
    multiplyMatrices(REAL(a), rowsOf(a), colsOf(a), REAL(b), rowsOf(b), colsOf(b), REAL(c));
    UNPROTECT(1);
    return c;
}

extern "C" SEXP test_multiplyMatricesWithTranspose(SEXP a, SEXP transposeA, SEXP b,
                                                   SEXP transposeB) {
    // Each flag swaps the roles of rows and columns for its own operand. With a 2 x 3 and b 4 x 2,
    // both transposed, m is 3 and n is 4. The kernel still receives the stored dimensions, not the
    // swapped ones, together with the flags.
    const int ta = Rf_asInteger(transposeA), tb = Rf_asInteger(transposeB);
    const int m = ta ? colsOf(a) : rowsOf(a);
    const int n = tb ? rowsOf(b) : colsOf(b);
    SEXP c = PROTECT(Rf_allocMatrix(REALSXP, m, n));
    for (R_xlen_t i = 0; i < XLENGTH(c); ++i)
        REAL(c)[i] = 12345.0;
    multiplyMatricesWithTranspose(REAL(a), rowsOf(a), colsOf(a), ta, REAL(b), rowsOf(b), colsOf(b),
                                  tb, REAL(c));
    UNPROTECT(1);
    return c;
}

// C starts as a copy of `initial`; alpha is NULL for the plain kernel.
extern "C" SEXP test_singleMatrixCrossproduct(SEXP a, SEXP initial, SEXP transpose,
                                              SEXP triangleType, SEXP alpha) {
    // The caller's matrix fixes the shape and the starting content of the result, so a test sees
    // both what the kernel adds to and which entries it leaves alone.
    SEXP c = PROTECT(copyOf(initial));
    if (Rf_isNull(alpha))
        singleMatrixCrossproduct(REAL(a), rowsOf(a), colsOf(a), REAL(c), Rf_asInteger(transpose),
                                 Rf_asInteger(triangleType));
    else
        singleMatrixCrossproductWithUpdate(REAL(a), rowsOf(a), colsOf(a), Rf_asReal(alpha), REAL(c),
                                           Rf_asInteger(transpose), Rf_asInteger(triangleType));
    UNPROTECT(1);
    return c;
}

extern "C" SEXP test_singleTriangularMatrixCrossproduct(SEXP t, SEXP transpose, SEXP triangleType) {
    const int n = rowsOf(t);
    // The operand is square, so its row count alone gives the order of the result. The fill value
    // makes entries that were not written visible, as in test_multiplyMatrices.
    SEXP r = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    for (R_xlen_t i = 0; i < XLENGTH(r); ++i)
        REAL(r)[i] = 12345.0;
    singleTriangularMatrixCrossproduct(REAL(t), n, Rf_asInteger(transpose),
                                       Rf_asInteger(triangleType), REAL(r));
    UNPROTECT(1);
    return r;
}

// y starts as a copy of `initial`; alpha is NULL for the plain kernel.
extern "C" SEXP test_multiplyMatrixByVector(SEXP a, SEXP transpose, SEXP x, SEXP initial,
                                            SEXP alpha) {
    // The length of the starting vector is not checked against a: it must have as many entries as
    // a has rows, or as a has columns when transpose is nonzero.
    SEXP y = PROTECT(copyOf(initial));
    if (Rf_isNull(alpha))
        multiplyMatrixByVector(REAL(a), rowsOf(a), colsOf(a), Rf_asInteger(transpose), REAL(x),
                               REAL(y));
    else
        multiplyMatrixByVectorWithUpdate(REAL(a), rowsOf(a), colsOf(a), Rf_asInteger(transpose),
                                         REAL(x), Rf_asReal(alpha), REAL(y));
    UNPROTECT(1);
    return y;
}

extern "C" SEXP test_transposeMatrix(SEXP a) {
    // Rows and columns are exchanged for the result, so a 2 x 3 input needs a 3 x 2 output.
    SEXP b = PROTECT(Rf_allocMatrix(REALSXP, colsOf(a), rowsOf(a)));
    for (R_xlen_t i = 0; i < XLENGTH(b); ++i)
        REAL(b)[i] = 12345.0;
    transposeMatrix(REAL(a), rowsOf(a), colsOf(a), REAL(b));
    UNPROTECT(1);
    return b;
}

// list(info, values, vectors)
extern "C" SEXP test_spectralDecomposition(SEXP a) {
    const int n = rowsOf(a);
    // The kernel gets a duplicate to work in, while the eigenvalues and vectors go to separate
    // storage of length n and n x n.
    SEXP work = PROTECT(copyOf(a));
    SEXP values = PROTECT(Rf_allocVector(REALSXP, n));
    SEXP vectors = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    const int info = getSpectralDecompositionOfPositiveDefiniteMatrix(REAL(work), n, REAL(values),
                                                                      REAL(vectors));
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(info));
    SET_VECTOR_ELT(result, 1, values);
    SET_VECTOR_ELT(result, 2, vectors);
    // Balances work, values, vectors and result. The two outputs remain reachable through the list
    // once their own protection ends.
    UNPROTECT(4);
    return result;
}

// list(info, factored copy of a)
extern "C" SEXP test_denseCholesky(SEXP a, SEXP triangleType) {
    // The factor replaces the matrix in this copy, which is why the copy itself is returned next
    // to the status.
    SEXP work = PROTECT(copyOf(a));
    const int info =
        getDenseCholeskyDecomposition(REAL(work), rowsOf(a), Rf_asInteger(triangleType));
    SEXP result = pairOf(Rf_ScalarInteger(info), work);
    UNPROTECT(1);
    return result;
}

// c(log-determinant, sign) for kind "general", "triangular" or
// "positiveDefinite" (sign NA there). The input is checked unmodified.
extern "C" SEXP test_logDeterminant(SEXP a, SEXP kind) {
    const char* which = CHAR(STRING_ELT(kind, 0));
    const int n = rowsOf(a);
    SEXP before = PROTECT(copyOf(a));
    // The positive definite kernel takes no sign argument, so this value survives that branch and
    // marks the sign as not available.
    int sign = NA_INTEGER;
    double value;
    if (strcmp(which, "general") == 0)
        value = getLogDeterminant(REAL(a), n, &sign);
    else if (strcmp(which, "triangular") == 0)
        value = getLogDeterminantOfTriangularMatrix(REAL(a), n, &sign);
    else
        value = getLogDeterminantOfPositiveDefiniteMatrix(REAL(a), n);
    // Comparing bytes is stricter than comparing numbers: a change from 0.0 to -0.0 is caught,
    // while an untouched NaN still counts as equal.
    if (memcmp(REAL(before), REAL(a), XLENGTH(a) * sizeof(double)) != 0)
        voru_error("the log-determinant modified its input");
    UNPROTECT(1);
    SEXP result = Rf_allocVector(REALSXP, 2);
    REAL(result)[0] = value;
    // The integer NA is an ordinary int to C++, and a bare cast would turn it into -2147483648, so
    // it is mapped to the double NA explicitly.
    REAL(result)[1] = sign == NA_INTEGER ? NA_REAL : (double)sign;
    return result;
}

// list(info, X)
extern "C" SEXP test_solveSystem(SEXP a, SEXP b) {
    // Both operands are duplicated because the solver is handed them as writable work space; the
    // solution goes to x, which has the shape of b. A plain vector of 3 therefore comes back as a
    // 3 x 1 matrix.
    SEXP aWork = PROTECT(copyOf(a)), bWork = PROTECT(copyOf(b));
    SEXP x = PROTECT(Rf_allocMatrix(REALSXP, rowsOf(b), colsOf(b)));
    const int info = solveSystem(REAL(aWork), rowsOf(a), REAL(bWork), colsOf(b), REAL(x));
    SEXP result = pairOf(Rf_ScalarInteger(info), x);
    UNPROTECT(3);
    return result;
}

// list(info, overwritten A, overwritten B)
extern "C" SEXP test_solveSymmetricSystem(SEXP a, SEXP b) {
    SEXP aWork = PROTECT(copyOf(a)), bWork = PROTECT(copyOf(b));
    // There is no separate output argument, so both work copies are returned for the test to see
    // what the solver left in them.
    const int info = solveSymmetricSystem(REAL(aWork), rowsOf(a), REAL(bWork), colsOf(b));
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(info));
    SET_VECTOR_ELT(result, 1, aWork);
    SET_VECTOR_ELT(result, 2, bWork);
    UNPROTECT(3);
    return result;
}

// Solves the CHOLMOD system `code` for a host factor object (class
// "CHMfactor"), the result overwriting a copy of B in place (X = B).
extern "C" SEXP test_solveSparseCholeskySystem(SEXP code, SEXP factor, SEXP b) {
    cholmod_factor view;
    M_as_cholmod_factor(&view, factor);
    SEXP x = PROTECT(copyOf(b));
    solveSparseCholeskySystem(Rf_asInteger(code), &view, REAL(x), colsOf(b), REAL(x));
    UNPROTECT(1);
    return x;
}

// kind: "lower", "unitLower", "upper", "unitUpper".
extern "C" SEXP test_invertTriangularMatrix(SEXP a, SEXP kind) {
    const char* which = CHAR(STRING_ELT(kind, 0));
    const int n = rowsOf(a);
    SEXP x = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i)
        REAL(x)[i] = 12345.0;
    // A kind that matches none of the three names tested here falls through to the unit upper
    // triangular kernel; a misspelt name is not reported.
    if (strcmp(which, "lower") == 0)
        invertLowerTriangularMatrix(REAL(a), n, REAL(x));
    else if (strcmp(which, "unitLower") == 0)
        invertUnitLowerTriangularMatrix(REAL(a), n, REAL(x));
    else if (strcmp(which, "upper") == 0)
        invertUpperTriangularMatrix(REAL(a), n, REAL(x));
    else
        invertUnitUpperTriangularMatrix(REAL(a), n, REAL(x));
    UNPROTECT(1);
    return x;
}

extern "C" SEXP test_cayleyTransform(SEXP a, SEXP inverse) {
    const int n = rowsOf(a);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    if (Rf_asInteger(inverse))
        getInverseCayleyTransform(REAL(a), n, REAL(out));
    else
        getCayleyTransform(REAL(a), n, REAL(out));
    UNPROTECT(1);
    return out;
}

// kind: "approximate", "absolute", "exact"; length may be shorter than a.
extern "C" SEXP test_compare(SEXP a, SEXP b, SEXP length, SEXP tolerance, SEXP kind) {
    const char* which = CHAR(STRING_ELT(kind, 0));
    // Nothing compares this count with the lengths of a and b, so it must not exceed the shorter
    // of the two.
    const int n = Rf_asInteger(length);
    int value;
    if (strcmp(which, "approximate") == 0)
        value = allApproximatelyEqual(REAL(a), REAL(b), n, Rf_asReal(tolerance));
    else if (strcmp(which, "absolute") == 0)
        value = allApproximatelyAbsolutelyEqual(REAL(a), REAL(b), n, Rf_asReal(tolerance));
    else
        value = allEqual(REAL(a), REAL(b), n);
    return Rf_ScalarInteger(value);
}

// The shape comes from the arguments and not from the dim attribute, so a plain vector can be
// printed as a matrix; rows times cols must stay within its length.
extern "C" SEXP test_printMatrix(SEXP a, SEXP rows, SEXP cols) {
    printMatrix(REAL(a), Rf_asInteger(rows), Rf_asInteger(cols));
    return R_NilValue;
}

// The dense-kernel self-check against a copy of its built-in expected
// table with entries `indices` (0-based) shifted by `shifts`.
#include "selfcheck/matrix_fixtures.h"
#include "selfcheck/matrix_test.h"

extern "C" SEXP test_runMatrixChecks(SEXP indices, SEXP shifts) {
    // R reclaims this memory when the .Call ends, also when an error jumps out of the check, so no
    // release is needed here.
    double* expected = (double*)R_alloc(MATRIX_EXPECTED_LENGTH, sizeof(double));
    memcpy(expected, matrixExpected, sizeof(matrixExpected));
    for (int i = 0; i < Rf_length(indices); ++i) {
        const int at = INTEGER(indices)[i];
        // A negative index is refused as well, which includes the integer NA.
        if (at < 0 || at >= MATRIX_EXPECTED_LENGTH)
            voru_error("index %d out of range", at);
        // Shifts add up when an index is repeated: indices 0 and 0 with shifts 1 and 2 raise entry
        // 0 by 3. The shifts must be doubles, at least as many as the indices.
        expected[at] += REAL(shifts)[i];
    }
    runMatrixChecks(expected);
    return Rf_ScalarLogical(TRUE);
}

// list(start of each check's block and the end of the last, the built-in
// expected table).
extern "C" SEXP test_matrixExpectedTable(void) {
    // One more entry than there are checks, so that check k covers the positions from offsets[k]
    // up to but not including offsets[k + 1], the last check included.
    SEXP offsets = PROTECT(Rf_allocVector(INTSXP, MATRIX_CHECK_COUNT + 1));
    for (int i = 0; i <= MATRIX_CHECK_COUNT; ++i)
        INTEGER(offsets)[i] = matrixExpectedOffset[i];
    SEXP values = PROTECT(Rf_allocVector(REALSXP, MATRIX_EXPECTED_LENGTH));
    memcpy(REAL(values), matrixExpected, sizeof(matrixExpected));
    SEXP result = pairOf(offsets, values);
    UNPROTECT(2);
    return result;
}
