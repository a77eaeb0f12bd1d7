// SPDX-License-Identifier: GPL-2.0-or-later
// The parameterisation self-check, separated from its registered routine
// so that a table of expected values other than the built-in one can be
// checked (the tests shift one entry and expect that check's message).
#ifndef VORU_SELFCHECK_PARAMETERS_TEST_H
#define VORU_SELFCHECK_PARAMETERS_TEST_H

// Runs the 33 conversion checks in order against `expected`, laid out as
// parameterExpected in parameters_fixtures.h. The first failing check
// raises its message as an R error; returns only when every check passed.
void runParameterChecks(const double* expected);

#endif
