// SPDX-License-Identifier: GPL-2.0-or-later
// The dense-kernel self-check, separated from its registered routine so
// that a table of expected values other than the built-in one can be
// checked (the tests shift one entry and expect that check's message).
#ifndef VORU_SELFCHECK_MATRIX_TEST_H
#define VORU_SELFCHECK_MATRIX_TEST_H

// Runs the 21 dense-kernel checks in order against `expected`, laid out as
// matrixExpected in matrix_fixtures.h. The first failing check raises its
// message as an R error; returns only when every check passed.
void runMatrixChecks(const double* expected);

#endif
