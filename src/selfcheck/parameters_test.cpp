// SPDX-License-Identifier: GPL-2.0-or-later
// Self-check of the covariance conversions: each of the 33 conversions is
// applied to the built-in covariance of order 3 in its source form (the
// scaled ones with c = 0.5) and its whole result compared with the
// expected table of parameters_fixtures.h (absolute tolerance 1e-6). The
// first failure raises that check's message; later checks do not run.
#include "parameters_test.h"
#include "parameters_fixtures.h"
#include <voru/parameters.h>
#include <voru/dense.h>
#include <voru/errors.h>
#include <R.h>
#include <Rinternals.h>
#include <string.h>

static const double CHECK_TOLERANCE = 1e-6;
// Written into the result before each conversion: an entry the conversion
// fails to write then differs from any expected value (a NaN would pass
// the comparison).
static const double UNWRITTEN = 1e300;

// One check: exactly one of the three conversion pointers is set, by the
// routine's signature (constant input, input used as workspace, scaled).
struct ParameterCheck {
    const char* message;
    const double* input;
    int inputLength;
    void (*convert)(const double*, int, double*);
    void (*convertInPlace)(double*, int, double*);
    void (*convertWithScale)(const double*, int, double*, double);
    int compared;
};

#define Q PARAMETER_FIXTURE_ORDER
#define SQUARE (Q * Q)
#define PACKED (Q * (Q + 1) / 2)
#define PRIOR (Q * (Q + 3) / 2)

#define CHECK(routine, input, length, compared)                                                    \
    { #routine "_test() failed.", input, length, routine, NULL, NULL, compared }
#define CHECK_IN_PLACE(routine, input, length, compared)                                           \
    { #routine "_test() failed.", input, length, NULL, routine, NULL, compared }
#define CHECK_WITH_SCALE(routine, input, length, compared)                                         \
    { #routine "_test() failed.", input, length, NULL, NULL, routine, compared }

static const double* const COV = parameterFixtureCovariance;
static const double* const SDC = parameterFixtureSDCorrelation;
static const double* const SPE = parameterFixtureSpectral;
static const double* const STV = parameterFixtureST;
static const double* const CHO = parameterFixtureCholesky;
static const double* const PRC = parameterFixturePriorCorrelation;

static const ParameterCheck parameterChecks[PARAMETER_CHECK_COUNT] = {
    CHECK(convertSDCorrelationToCovariance, SDC, PACKED, SQUARE),
    CHECK(convertSpectralToCovariance, SPE, PACKED, SQUARE),
    CHECK(convertSTToCovariance, STV, PACKED, SQUARE),
    CHECK_WITH_SCALE(convertSTToCovarianceWithScale, STV, PACKED, SQUARE),
    CHECK(convertCholeskyToCovariance, CHO, SQUARE, SQUARE),
    CHECK(convertPriorCorrelationToCovariance, PRC, PRIOR, SQUARE),
    CHECK(convertSTToCovarianceInverse, STV, PACKED, SQUARE),
    CHECK_WITH_SCALE(convertSTToCovarianceInverseWithScale, STV, PACKED, SQUARE),
    CHECK(convertCovarianceToSDCorrelation, COV, SQUARE, PACKED),
    CHECK(convertSpectralToSDCorrelation, SPE, PACKED, PACKED),
    CHECK(convertSTToSDCorrelation, STV, PACKED, PACKED),
    CHECK(convertCholeskyToSDCorrelation, CHO, SQUARE, PACKED),
    CHECK(convertPriorCorrelationToSDCorrelation, PRC, PRIOR, PACKED),
    CHECK_IN_PLACE(convertCovarianceToSpectral, COV, SQUARE, PACKED),
    // Only the eigenvalues are compared here.
    CHECK(convertSDCorrelationToSpectral, SDC, PACKED, Q),
    CHECK(convertSTToSpectral, STV, PACKED, PACKED),
    CHECK(convertCholeskyToSpectral, CHO, SQUARE, PACKED),
    CHECK(convertPriorCorrelationToSpectral, PRC, PRIOR, PACKED),
    CHECK_IN_PLACE(convertCovarianceToST, COV, SQUARE, PACKED),
    CHECK(convertSDCorrelationToST, SDC, PACKED, PACKED),
    CHECK(convertSpectralToST, SPE, PACKED, PACKED),
    CHECK(convertCholeskyToST, CHO, SQUARE, PACKED),
    CHECK(convertPriorCorrelationToST, PRC, PRIOR, PACKED),
    CHECK(convertCovarianceToCholesky, COV, SQUARE, SQUARE),
    CHECK(convertSDCorrelationToCholesky, SDC, PACKED, SQUARE),
    // This check's message names the routine differently.
    {"convertSpectralCholesky_test() failed.", SPE, PACKED, convertSpectralToCholesky, NULL, NULL,
     SQUARE},
    CHECK(convertSTToCholesky, STV, PACKED, SQUARE),
    CHECK(convertPriorCorrelationToCholesky, PRC, PRIOR, SQUARE),
    CHECK_IN_PLACE(convertCovarianceToPriorCorrelation, COV, SQUARE, PRIOR),
    CHECK(convertSDCorrelationToPriorCorrelation, SDC, PACKED, PRIOR),
    CHECK(convertSpectralToPriorCorrelation, SPE, PACKED, PRIOR),
    CHECK(convertSTToPriorCorrelation, STV, PACKED, PRIOR),
    CHECK(convertCholeskyToPriorCorrelation, CHO, SQUARE, PRIOR),
};

void runParameterChecks(const double* expected) {
    // The input is always handed over as a writable copy of its fixture:
    // three of the conversions use it as workspace.
    double input[SQUARE > PRIOR ? SQUARE : PRIOR];
    double result[SQUARE > PRIOR ? SQUARE : PRIOR];
    for (int c = 0; c < PARAMETER_CHECK_COUNT; ++c) {
        const ParameterCheck* check = &parameterChecks[c];
        memcpy(input, check->input, (size_t)check->inputLength * sizeof(double));
        for (size_t i = 0; i < sizeof(result) / sizeof(result[0]); ++i)
            result[i] = UNWRITTEN;
        if (check->convert)
            check->convert(input, Q, result);
        else if (check->convertInPlace)
            check->convertInPlace(input, Q, result);
        else
            check->convertWithScale(input, Q, result, PARAMETER_FIXTURE_SCALE);
        if (!allApproximatelyEqual(result, expected + parameterExpectedOffset[c], check->compared,
                                   CHECK_TOLERANCE))
            voru_error("%s", check->message);
    }
}

// Registered routine: TRUE when every check passes against the built-in
// tables; a failing check raises its message instead.
extern "C" SEXP vida_parametersTest(void) {
    runParameterChecks(parameterExpected);
    return Rf_ScalarLogical(TRUE);
}
