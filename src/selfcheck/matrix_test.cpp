// SPDX-License-Identifier: GPL-2.0-or-later
// Self-check of the dense kernels: every kernel is applied to the built-in
// inputs in a fixed order and compared with the expected tables of
// matrix_fixtures.h (absolute tolerance 1e-6; the transposition exactly).
// The first failure raises that check's message; later checks do not run.
#include "matrix_test.h"
#include "matrix_fixtures.h"
#include <voru/dense.h>
#include <voru/errors.h>
#include <R.h>
#include <Rinternals.h>
#include <math.h>
#include <string.h>

// Exercises the dense kernels on small fixture matrices and stops with an R error at the first
// disagreement. The registered routine hands the built-in table to runMatrixChecks, which also
// accepts another table with the same layout. For each check a kernel writes into a local buffer,
// expectedBlock finds the reference values by check number, and requireCheck turns a mismatch into
// the error. The buffers are reused from check to check, so a result must be compared before the
// next kernel call overwrites it.
static const double CHECK_TOLERANCE = 1e-6;

// The expected block of check `number` (1-based) within the table.
static const double* expectedBlock(const double* expected, int number) {
    return expected + matrixExpectedOffset[number - 1];
}

// Does not return when the check failed. The message goes through "%s", so a percent sign in it is
// not read as a format.
static void requireCheck(int passed, const char* message) {
    if (!passed)
        voru_error("%s", message);
}

// A log-determinant check: the value within the tolerance (a NaN fails)
// and, where a sign is given, a positive sign.
static int scalarAgrees(double value, double expected) {
    // Any comparison with NaN is false, which is what makes a NaN fail here. The sign is tested by
    // the callers, not in this function.
    return fabs(value - expected) <= CHECK_TOLERANCE;
}

// The length counts doubles, not bytes, and the two ranges must not overlap because memcpy is
// used.
static void copyArray(double* to, const double* from, int length) {
    memcpy(to, from, (size_t)length * sizeof(double));
}

// The check numbers are literals that index the offset table, so inserting a check midway means
// renumbering the later ones and changing the table with them.
void runMatrixChecks(const double* expected) {
    const double* x = matrixFixtureB; // the vector x is B's first two entries
    // Sixteen entries fit the largest result, the 4 x 4 crossproduct in check 3. Being on the
    // stack, the buffers need no release when a check raises its error.
    double result[16], work[16], other[16];
    // Starts at 0 so that check 17 fails if the kernel leaves the sign unwritten.
    int sign = 0;

    multiplyMatrices(matrixFixtureA, 4, 2, matrixFixtureB, 2, 3, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 1), 12, CHECK_TOLERANCE),
                 "multiplyMatrices_test() failed.");

    // Both factors are transposed: B' is 3 x 2 and A' is 2 x 4, giving a 3 x 4 result with 12
    // entries.
    multiplyMatricesWithTranspose(matrixFixtureB, 2, 3, 1, matrixFixtureA, 4, 2, 1, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 2), 12, CHECK_TOLERANCE),
                 "multiplyMatricesWithTranspose_test() failed.");

    singleMatrixCrossproduct(matrixFixtureA, 4, 2, result, 0, TRIANGLE_BOTH);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 3), 4, CHECK_TOLERANCE),
                 "singleMatrixCrossproduct_test() failed.");
    // Block 3 holds two results: the 2 x 2 crossproduct in its first 4 entries, then the 4 x 4 one
    // in the next 16, hence the + 4 below.
    singleMatrixCrossproduct(matrixFixtureA, 4, 2, result, 1, TRIANGLE_BOTH);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 3) + 4, 16, CHECK_TOLERANCE),
                 "singleMatrixCrossproduct_test() failed.");

    singleTriangularMatrixCrossproduct(matrixFixtureL, 3, 1, TRIANGLE_LOWER, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 4), 9, CHECK_TOLERANCE),
                 "singleTriangularMatrixCrossproduct_test() failed.");

    // The update form builds on what its output already holds, so the starting matrix is loaded
    // first; otherwise values left by check 4 would enter the sum.
    copyArray(result, matrixFixtureC0, 4);
    singleMatrixCrossproductWithUpdate(matrixFixtureA, 4, 2, 1.0, result, 0, TRIANGLE_BOTH);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 5), 4, CHECK_TOLERANCE),
                 "singleMatrixCrossproductWithUpdate_test() failed.");

    multiplyMatrixByVector(matrixFixtureA, 4, 2, 0, x, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 6), 4, CHECK_TOLERANCE),
                 "multiplyMatrixByVector_test() failed.");

    copyArray(result, matrixFixtureY0, 4);
    multiplyMatrixByVectorWithUpdate(matrixFixtureA, 4, 2, 0, x, 1.0, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 7), 4, CHECK_TOLERANCE),
                 "multiplyMatrixByVectorWithUpdate_test() failed.");

    transposeMatrix(matrixFixtureA, 4, 2, result);
    // Transposing only moves values and involves no rounding, so exact equality is required.
    requireCheck(allEqual(result, expectedBlock(expected, 8), 8), "transposeMatrix_test() failed.");

    // The solves overwrite their matrix and right-hand sides: writable copies.
    copyArray(work, matrixFixtureQ, 9);
    copyArray(other, matrixFixtureR, 6);
    solveSystem(work, 3, other, 2, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 9), 6, CHECK_TOLERANCE),
                 "solveSystem_test() failed.");

    copyArray(work, matrixFixtureSigma, 9);
    // This solver takes no separate output: the right-hand sides go into result and are replaced
    // there by the solution.
    copyArray(result, matrixFixtureR, 6);
    solveSymmetricSystem(work, 3, result, 2);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 10), 6, CHECK_TOLERANCE),
                 "solveSymmetricSystem_test() failed.");

    invertLowerTriangularMatrix(matrixFixtureL, 3, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 11), 9, CHECK_TOLERANCE),
                 "invertLowerTriangularMatrix_test() failed.");

    invertUnitLowerTriangularMatrix(matrixFixtureL1, 3, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 12), 9, CHECK_TOLERANCE),
                 "invertUnitLowerTriangularMatrix_test() failed.");

    // The upper triangular input is L transposed, so the expected inverse is the transpose of the
    // one in check 11.
    transposeMatrix(matrixFixtureL, 3, 3, work);
    invertUpperTriangularMatrix(work, 3, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 13), 9, CHECK_TOLERANCE),
                 "invertUpperTriangularMatrix_test() failed.");

    invertUnitUpperTriangularMatrix(matrixFixtureU1, 3, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 14), 9, CHECK_TOLERANCE),
                 "invertUnitUpperTriangularMatrix_test() failed.");

    // Eigenvectors are determined up to sign: compared by magnitude.
    copyArray(work, matrixFixtureSigma, 9);
    double eigenvalues[3];
    const int info = getSpectralDecompositionOfPositiveDefiniteMatrix(work, 3, eigenvalues, result);
    // A positive info counts eigenvectors that did not converge; a negative one gives the position
    // of a bad argument, so -6 is reported as argument 6. Both are raised before the outputs are
    // compared.
    if (info > 0)
        voru_error("%d eigenvectors failed to converge, check IFAIL array.", info);
    if (info < 0)
        voru_error("error in call to LAPACK routine 'dsyevx': argument %d illegal", -info);
    requireCheck(
        allApproximatelyEqual(eigenvalues, expectedBlock(expected, 15), 3, CHECK_TOLERANCE),
        "getSpectralDecompositionOfPositiveDefiniteMatrix_test() failed.");
    // Block 15 stores the 3 eigenvalues first and the 9 eigenvector entries after them.
    requireCheck(allApproximatelyAbsolutelyEqual(result, expectedBlock(expected, 15) + 3, 9,
                                                 CHECK_TOLERANCE),
                 "getSpectralDecompositionOfPositiveDefiniteMatrix_test() failed.");

    copyArray(result, matrixFixtureSigma, 9);
    getDenseCholeskyDecomposition(result, 3, TRIANGLE_LOWER);
    // The factor is made in place and only its lower triangle counts. Clearing column-major
    // entries 3, 6 and 7 removes what lies above the diagonal, so all 9 entries can be compared.
    for (int j = 1; j < 3; ++j)
        for (int i = 0; i < j; ++i)
            result[i + j * 3] = 0.0;
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 16), 9, CHECK_TOLERANCE),
                 "getCholeskyDecomposition_test() failed.");

    double value = getLogDeterminant(matrixFixtureSigma, 3, &sign);
    requireCheck(scalarAgrees(value, *expectedBlock(expected, 17)) && sign == 1,
                 "getLogDeterminant_test() failed.");

    value = getLogDeterminantOfTriangularMatrix(matrixFixtureL, 3, &sign);
    requireCheck(scalarAgrees(value, *expectedBlock(expected, 18)) && sign == 1,
                 "getLogDeterminantOfTriangularMatrix_test() failed.");

    // No sign is returned here, since the determinant of a positive definite matrix is positive.
    value = getLogDeterminantOfPositiveDefiniteMatrix(matrixFixtureSigma, 3);
    requireCheck(scalarAgrees(value, *expectedBlock(expected, 19)),
                 "getLogDeterminantOfPositiveDefiniteMatrix_test() failed.");

    getCayleyTransform(matrixFixtureP, 3, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 20), 9, CHECK_TOLERANCE),
                 "getCayleyTransform_test() failed.");

    // Starts from its own fixture rather than the result of check 20, so an error in one transform
    // cannot cancel in the other.
    getInverseCayleyTransform(matrixFixtureQ, 3, result);
    requireCheck(allApproximatelyEqual(result, expectedBlock(expected, 21), 9, CHECK_TOLERANCE),
                 "getInverseCayleyTransform_test() failed.");
}

// Registered routine: TRUE when every check passes against the built-in
// tables; a failing check raises its message instead.
extern "C" SEXP vida_matrixTest(void) {
    runMatrixChecks(matrixExpected);
    // The new R object is returned at once, with no allocation in between, so it needs no
    // protection.
    return Rf_ScalarLogical(TRUE);
}
