// SPDX-License-Identifier: GPL-2.0-or-later
// The linear-model self-check, separated from its registered routine so
// that the tests can perturb the result of one engine step and see that
// step's check fail with its message.
#ifndef VORU_SELFCHECK_LMM_TEST_H
#define VORU_SELFCHECK_LMM_TEST_H

#include <R.h>
#include <Rinternals.h>

// The checked steps, in order. A perturbed step has 1e-8 added to the first
// value of its result before the comparison.
enum LinearModelCheck {
    LMM_CHECK_NONE = 0,
    LMM_CHECK_ROTATION = 1,
    LMM_CHECK_WEIGHTS = 2,
    LMM_CHECK_FACTORIZATIONS = 3,
    LMM_CHECK_JOINT_MODE = 4,
    LMM_CHECK_DEVIANCE = 5,
    LMM_CHECK_NEWTON = 6
};

// Builds the test model, runs the engine's steps one by one and compares
// each result with the built-in tables. Returns a logical TRUE, or raises
// the message of the first failing check.
SEXP runLinearModelSelfCheck(int perturbedCheck);

// The protected test model (the caller releases one protection).
SEXP createTestRegression(void);

#endif
