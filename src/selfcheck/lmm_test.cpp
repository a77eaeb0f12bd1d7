// SPDX-License-Identifier: GPL-2.0-or-later
// Self-check of the linear mixed-model engine: a built-in model of 50
// observations, 3 fixed effects and two random-effects terms (5 levels;
// 2 and 3 coefficients, q = 25) with prior weights, run through the
// rotation, the weights, the blocked factorisation, the joint mode, the
// profiled criteria and two Newton steps on the common scale, each result
// compared with tables computed densely by tools/lmm_fixtures.R.
#include "lmm_test.h"
#include "lmm_fixtures.h"
#include <voru/dense.h>
#include <voru/errors.h>
#include <voru/lmm.h>
#include "../lmm/engine.h"
#include <voru/model.h>
#include <voru/priors.h>
#include <math.h>
#include <string.h>

// Builds an R model object slot by slot and drives the linear engine over it in one fixed
// sequence. Model, decoded view and cache are shared by the whole run: each step reads what
// earlier steps left in them, and its check compares the slots or buffers it has just written. The
// checks therefore cannot be reordered or run alone. After the deviance check the fixed-effect
// prior is replaced twice, and each time the factorisation and projections are redone before one
// step for sigma. The first mismatch releases the cache and the model and raises an R error.
static const double selfCheckTolerance = 1e-10;
// A hundred times the tolerance: a value that agreed before it was moved is at least 9.9e-9 off
// afterwards, so the perturbed check has to fail.
static const double perturbation = 1e-8;

// A new host vector holding a copy of a built-in table.
static SEXP realVector(const double* values, int length) {
    // The vector is returned unprotected. Nothing allocates between here and the return, but the
    // caller must protect it or hand it straight to setSlot, which does.
    SEXP vector = Rf_allocVector(REALSXP, length);
    if (length > 0)
        memcpy(REAL(vector), values, (size_t)length * sizeof(double));
    return vector;
}

static SEXP integerVector(const int* values, int length) {
    SEXP vector = Rf_allocVector(INTSXP, length);
    if (length > 0)
        memcpy(INTEGER(vector), values, (size_t)length * sizeof(int));
    return vector;
}

static SEXP zeroMatrix(int rows, int cols) {
    SEXP matrix = PROTECT(Rf_allocMatrix(REALSXP, rows, cols));
    for (int k = 0; k < rows * cols; ++k)
        REAL(matrix)[k] = 0.0;
    UNPROTECT(1);
    return matrix;
}

// The inner PROTECT keeps the class definition alive while the object is allocated from it. Both
// protections are dropped before the return, so the caller has to protect the result before it
// allocates again.
static SEXP newObject(const char* className) {
    SEXP object = PROTECT(R_do_new_object(PROTECT(R_do_MAKE_CLASS(className))));
    UNPROTECT(2);
    return object;
}

// Protects the value while the name is installed and the slot assigned, both of which may
// allocate. That is why callers can pass a freshly allocated, unprotected value; the object itself
// must already be protected by the caller.
static void setSlot(SEXP object, const char* name, SEXP value) {
    PROTECT(value);
    R_do_slot_assign(object, Rf_install(name), value);
    UNPROTECT(1);
}

static SEXP dimension(int rows, int cols) {
    SEXP dim = Rf_allocVector(INTSXP, 2);
    INTEGER(dim)[0] = rows;
    INTEGER(dim)[1] = cols;
    return dim;
}

// Zt or A: q x n with 5 entries per column; A's values are left at 0.
static SEXP designMatrix(int withValues) {
    SEXP matrix = PROTECT(newObject("dgCMatrix"));
    // Compressed column pointers: column j owns entries 5j to 5j + 4, so column 3 holds entries 15
    // to 19. The five entries are the 2 + 3 coefficients of the two terms, and the extra last
    // pointer is the total, 5 * 50 = 250.
    int columnPointers[LMM_TEST_N + 1];
    for (int j = 0; j <= LMM_TEST_N; ++j)
        columnPointers[j] = 5 * j;
    setSlot(matrix, "p", integerVector(columnPointers, LMM_TEST_N + 1));
    setSlot(matrix, "i", integerVector(lmmTestZtRows, LMM_TEST_ZT_NNZ));
    SEXP values = PROTECT(realVector(lmmTestZtValues, LMM_TEST_ZT_NNZ));
    // A gets the row indices and column pointers of Zt but no values, so the rotation check can
    // only match if rotateSparseDesignMatrix has written them.
    if (!withValues)
        memset(REAL(values), 0, LMM_TEST_ZT_NNZ * sizeof(double));
    setSlot(matrix, "x", values);
    UNPROTECT(1);
    setSlot(matrix, "Dim", dimension(LMM_TEST_Q, LMM_TEST_N));
    UNPROTECT(1);
    return matrix;
}

// The simplicial LL' factor with the built-in structure; values zero.
static SEXP sparseFactor(void) {
    // The factor's pattern is fixed here and its values are filled in by the factorisation step.
    // Row indices, column pointers, column counts and permutation must describe the same matrix,
    // since the numbers are written into this layout.
    SEXP factor = PROTECT(newObject("dCHMsimpl"));
    setSlot(factor, "Dim", dimension(LMM_TEST_Q, LMM_TEST_Q));
    setSlot(factor, "perm", integerVector(lmmTestLPerm, LMM_TEST_Q));
    setSlot(factor, "colcount", integerVector(lmmTestLColcount, LMM_TEST_Q));
    setSlot(factor, "type", integerVector(lmmTestLType, 4));
    setSlot(factor, "p", integerVector(lmmTestLColumnPointers, LMM_TEST_Q + 1));
    setSlot(factor, "i", integerVector(lmmTestLRows, LMM_TEST_L_NNZ));
    setSlot(factor, "nz", integerVector(lmmTestLNz, LMM_TEST_Q));
    // The column links have q + 2 entries rather than q because CHOLMOD's doubly linked column
    // list also stores a head and a tail.
    setSlot(factor, "nxt", integerVector(lmmTestLNext, LMM_TEST_Q + 2));
    setSlot(factor, "prv", integerVector(lmmTestLPrevious, LMM_TEST_Q + 2));
    SEXP values = PROTECT(Rf_allocVector(REALSXP, LMM_TEST_L_NNZ));
    memset(REAL(values), 0, LMM_TEST_L_NNZ * sizeof(double));
    setSlot(factor, "x", values);
    UNPROTECT(2);
    return factor;
}

// Each PROTECT in the body is paired with an UNPROTECT except the one on the model itself, which
// is left for the caller. Helper results go straight into setSlot, so they need no protection of
// their own here.
SEXP createTestRegression(void) {
    const int n = LMM_TEST_N, p = LMM_TEST_P, q = LMM_TEST_Q;
    SEXP model = PROTECT(newObject("vida"));

    // Complete bookkeeping vectors: the engine's entry checks read 18 dims
    // and 13 deviance entries. Only nt, n, p, q, s and nST matter here.
    SEXP dims = PROTECT(Rf_allocVector(INTSXP, DIMS_LENGTH));
    memset(INTEGER(dims), 0, DIMS_LENGTH * sizeof(int));
    INTEGER(dims)[nt_POS] = 2;
    INTEGER(dims)[n_POS] = n;
    INTEGER(dims)[p_POS] = p;
    INTEGER(dims)[q_POS] = q;
    INTEGER(dims)[s_POS] = 1;
    // A term with k coefficients has k(k + 1)/2 covariance parameters: 3 for the term with 2 and 6
    // for the term with 3, so 9 in all.
    INTEGER(dims)[nST_POS] = 3 + 6;
    INTEGER(dims)[useREML_POS] = 0;
    setSlot(model, "dims", dims);
    UNPROTECT(1);
    setSlot(model, "deviance", zeroMatrix(DEVIANCE_LENGTH, 1));
    // zeroMatrix gives a one-column matrix; removing its dim attribute leaves a plain numeric
    // vector. The same is done below for fixef, u, Cx and the predictor slots.
    Rf_setAttrib(R_do_slot(model, zev4_devianceSym), R_DimSymbol, R_NilValue);

    // Running offsets of the terms within the random effects: 2 * 5 = 10 for the first and 3 * 5 =
    // 15 more for the second, giving 0, 10, 25. The last one has to equal q.
    int gp[3] = {0, 0, 0};
    for (int i = 0; i < 2; ++i)
        gp[i + 1] = gp[i] + lmmTestNumColumns[i] * lmmTestNumLevels[i];
    setSlot(model, "Gp", integerVector(gp, 3));

    // Stored by column: the intercept at 0 to 49, the first covariate from 50 and the second from
    // 100. The offsets are written out for three columns, so a change of p needs a change here.
    SEXP x = PROTECT(Rf_allocMatrix(REALSXP, n, p));
    for (int i = 0; i < n; ++i) {
        REAL(x)[i] = 1.0;
        REAL(x)[i + n] = lmmTestCovariate1[i];
        REAL(x)[i + 2 * n] = lmmTestCovariate2[i];
    }
    setSlot(model, "X", x);
    UNPROTECT(1);
    setSlot(model, "y", realVector(lmmTestResponse, n));
    SEXP weights = PROTECT(Rf_allocMatrix(REALSXP, n, 1));
    // The slot holds square roots of the prior weights, while the fixture table holds the weights
    // themselves.
    for (int i = 0; i < n; ++i)
        REAL(weights)[i] = sqrt(lmmTestWeights[i]);
    setSlot(model, "sqrtXWt", weights);
    UNPROTECT(1);

    setSlot(model, "Zt", designMatrix(1));
    setSlot(model, "A", designMatrix(0));
    SEXP st = PROTECT(Rf_allocVector(VECSXP, 2));
    // Each matrix is stored in the protected list as soon as it is allocated, so the next
    // allocation cannot collect it.
    SET_VECTOR_ELT(st, 0, Rf_allocMatrix(REALSXP, 2, 2));
    memcpy(REAL(VECTOR_ELT(st, 0)), lmmTestST1, 4 * sizeof(double));
    SET_VECTOR_ELT(st, 1, Rf_allocMatrix(REALSXP, 3, 3));
    memcpy(REAL(VECTOR_ELT(st, 1)), lmmTestST2, 9 * sizeof(double));
    setSlot(model, "ST", st);
    UNPROTECT(1);
    setSlot(model, "L", sparseFactor());

    setSlot(model, "offset", Rf_allocVector(REALSXP, 0));
    setSlot(model, "var", Rf_allocVector(REALSXP, 0));
    setSlot(model, "fixef", zeroMatrix(p, 1));
    Rf_setAttrib(R_do_slot(model, zev4_fixefSym), R_DimSymbol, R_NilValue);
    setSlot(model, "u", zeroMatrix(q, 1));
    Rf_setAttrib(R_do_slot(model, zev4_uSym), R_DimSymbol, R_NilValue);
    // The predictor, mean and residuals are not read by the linear engine
    // but are checked with every slot of a model object.
    const char* vectorSlots[] = {"ranef", "eta", "mu", "resid"};
    // Parallel to vectorSlots: ranef has one entry per random effect, the other three one per
    // observation. Keep the two arrays in the same order.
    const int lengths[] = {q, n, n, n};
    for (int k = 0; k < 4; ++k) {
        setSlot(model, vectorSlots[k], zeroMatrix(lengths[k], 1));
        Rf_setAttrib(R_do_slot(model, Rf_install(vectorSlots[k])), R_DimSymbol, R_NilValue);
    }
    // Cx has one value for each stored entry of Zt, as A does, and is filled by the weights step.
    setSlot(model, "Cx", zeroMatrix(LMM_TEST_ZT_NNZ, 1));
    Rf_setAttrib(R_do_slot(model, zev4_CxSym), R_DimSymbol, R_NilValue);
    setSlot(model, "RX", zeroMatrix(p, p));
    setSlot(model, "RZX", zeroMatrix(q, p));

    // Comes last, when the other slots are in place. setAbsoluteNormalPrior later edits the prior
    // object it finds in the model.
    guaranteeValidPrior(model);
    return model;
}

// One table or scalar comparison; a perturbed check first moves the first
// value of its result by 1e-8.
static int tableMatches(double* actual, const double* expected, int length, int perturb) {
    // The shift is written into the engine's own buffer, not into a copy. A later step would read
    // it, but the check that asked for it fails first and ends the run.
    if (perturb && length > 0)
        actual[0] += perturbation;
    return allApproximatelyEqual(actual, expected, length, selfCheckTolerance);
}

static int scalarMatches(double actual, double expected) {
    // A NaN difference makes the comparison false, so a NaN result counts as a mismatch.
    return fabs(actual - expected) <= selfCheckTolerance;
}

// Releases the workspace and the model, then raises the check's message.
[[noreturn]] static void failCheck(LMMCache* cache, const char* message) {
    // The cache must be freed before the error is raised, because voru_error does not return here.
    // The single UNPROTECT matches the protection createTestRegression leaves on the model.
    deleteLMMCache(cache);
    UNPROTECT(1);
    voru_error("%s", message);
}

// The steps below are those of every evaluation of a fit
// (prepareLinearModelEvaluation, then rotateProjections, updateDeviance and
// profileCommonScale), run one at a time with their results checked.
static int rotateSparseDesignMatrix_test(ModelView* view, int perturb) {
    rotateDesign(view);
    SEXP a = R_do_slot(view->model, zev4_ASym);
    return tableMatches(REAL(R_do_slot(a, zev4_xSym)), lmmExpectedA, LMM_TEST_ZT_NNZ, perturb);
}

// The weighted dense design and response are the workspace's from its
// creation; an evaluation weights the sparse design.
static int updateWeights_test(ModelView* view, LMMCache* cache, int perturb) {
    SEXP model = view->model;
    updateWeightedSparseDesign(view);
    return tableMatches(cache->weightedDesign, lmmExpectedWeightedDesign, LMM_TEST_N * LMM_TEST_P,
                        perturb) &&
           tableMatches(cache->weightedResponse, lmmExpectedWeightedResponse, LMM_TEST_N, 0) &&
           tableMatches(REAL(R_do_slot(model, zev4_CxSym)), lmmExpectedCx, LMM_TEST_ZT_NNZ, 0);
}

static int updateAugmentedDesignMatrixFactorizations_test(ModelView* view, LMMCache* cache,
                                                          int perturb) {
    SEXP model = view->model;
    updateAugmentedDesignMatrixFactorizations(view, cache);
    SEXP factor = R_do_slot(model, zev4_LSym);
    // The last column pointer is the number of stored entries. It is compared first, so that a
    // factor of another size is rejected before its values are read against a table of fixed
    // length.
    const int count = INTEGER(R_do_slot(factor, zev4_pSym))[LMM_TEST_Q];
    return count == LMM_TEST_L_NNZ &&
           tableMatches(REAL(R_do_slot(factor, zev4_xSym)), lmmExpectedL, count, perturb) &&
           tableMatches(REAL(R_do_slot(model, zev4_RZXSym)), lmmExpectedRZX,
                        LMM_TEST_Q * LMM_TEST_P, 0) &&
           tableMatches(REAL(R_do_slot(model, zev4_RXSym)), lmmExpectedRX, LMM_TEST_P * LMM_TEST_P,
                        0);
}

static int calculateJointMode_test(const ModelView* view, LMMCache* cache, int perturb) {
    SEXP model = view->model;
    calculateFixedEffectProjection(view, cache);
    calculatePenalizedWeightedResidualSumOfSquaresFromProjections(view, cache);
    rotateProjections(view, cache);
    return tableMatches(REAL(R_do_slot(model, zev4_uSym)), lmmExpectedU, LMM_TEST_Q, perturb) &&
           tableMatches(REAL(R_do_slot(model, zev4_fixefSym)), lmmExpectedFixef, LMM_TEST_P, 0);
}

static int calculateDevianceAndCommonScale_test(const ModelView* view, const LMMCache* cache,
                                                int perturb) {
    updateDeviance(view, cache);
    profileCommonScale(view, cache);
    double* deviance = view->deviance;
    if (perturb)
        deviance[ML_POS] += perturbation;
    return scalarMatches(deviance[weightedRSS_POS], lmmExpectedWeightedRSS) &&
           scalarMatches(deviance[uSquared_POS], lmmExpectedUSquared) &&
           scalarMatches(deviance[ML_POS], lmmExpectedML) &&
           scalarMatches(deviance[sigmaML_POS], lmmExpectedSigmaML);
}

// Sets the fixed-effect prior to a direct normal prior on the absolute
// scale with the given hyperparameters.
static void setAbsoluteNormalPrior(SEXP model, const double* hyperparameters, int length) {
    // Changes the prior object held by the model in place. The hyperparameters are the log
    // determinant of the prior covariance followed by inverse standard deviations: one shared
    // value, or one for each fixed effect.
    SEXP prior = R_do_slot(model, voru_unmodeledCoefficientPriorSym);
    R_do_slot_assign(prior, voru_prior_typeSym, Rf_ScalarInteger(PRIOR_TYPE_DIRECT));
    R_do_slot_assign(prior, voru_prior_familiesSym, Rf_ScalarInteger(PRIOR_FAMILY_NORMAL));
    R_do_slot_assign(prior, voru_prior_scalesSym, Rf_ScalarInteger(PRIOR_SCALE_ABSOLUTE));
    SEXP values = PROTECT(realVector(hyperparameters, length));
    R_do_slot_assign(prior, voru_prior_hyperparametersSym, values);
    UNPROTECT(1);
}

// The view is decoded again: the prior it holds has just been replaced,
// and with it the workspace's basis (a prior on the fixed effects keeps
// the user's). Then the sigma-free part of an evaluation and one step.
static int newtonStep_test(SEXP model, LMMCache* cache, double expectedSigma, double expectedPwrss,
                           const double* expectedRX, int perturb) {
    ModelView view;
    decodeModelView(model, &view);
    updateWeightedDenseDesign(&view, cache);
    prepareLinearModelEvaluation(&view, cache);
    const double sigma = performOneStepOfNewtonsMethodForCommonScale(&view, cache);
    return scalarMatches(sigma, expectedSigma) &&
           scalarMatches(DEV_SLOT(model)[pwrss_POS], expectedPwrss) &&
           tableMatches(REAL(R_do_slot(model, zev4_RXSym)), expectedRX, LMM_TEST_P * LMM_TEST_P,
                        perturb);
}

SEXP runLinearModelSelfCheck(int perturbedCheck) {
    SEXP model = createTestRegression();
    ModelView view;
    decodeModelView(model, &view);
    LMMCache* cache = createLMMCache(&view);

    if (!rotateSparseDesignMatrix_test(&view, perturbedCheck == LMM_CHECK_ROTATION))
        failCheck(cache, "rotateSparseDesignMatrix_test() failed.");
    if (!updateWeights_test(&view, cache, perturbedCheck == LMM_CHECK_WEIGHTS))
        failCheck(cache, "updateWeights_test() failed.");
    if (!updateAugmentedDesignMatrixFactorizations_test(&view, cache,
                                                        perturbedCheck == LMM_CHECK_FACTORIZATIONS))
        failCheck(cache, "updateAugmentedDesignMatrixFactorizations_test() failed.");
    if (!calculateJointMode_test(&view, cache, perturbedCheck == LMM_CHECK_JOINT_MODE))
        failCheck(cache, "calculateJointMode_test() failed.");
    if (!calculateDevianceAndCommonScale_test(&view, cache, perturbedCheck == LMM_CHECK_DEVIANCE))
        failCheck(cache, "calculateDevianceAndCommonScale_test() failed.");

    // Spherical prior: log det Sigma = 2p log 1.5, inverse sd 2/3; then the
    // diagonal prior with inverse sds 1, 2/3, 1/2 (log det Sigma = log 9),
    // starting from the sigma the first step left.
    const double p = LMM_TEST_P;
    const double spherical[2] = {(p + p) * 0.4054651081081644, 0.6666666666666666};
    const double diagonal[LMM_TEST_P + 1] = {2.1972245773362196, 1.0, 0.6666666666666666, 0.5};
    setAbsoluteNormalPrior(model, spherical, 2);
    if (!newtonStep_test(model, cache, lmmExpectedNewton1Sigma, lmmExpectedNewton1Pwrss,
                         lmmExpectedNewton1RX, perturbedCheck == LMM_CHECK_NEWTON))
        failCheck(cache, "newtonsMethodUpdateCommonScale_test() failed.");
    setAbsoluteNormalPrior(model, diagonal, LMM_TEST_P + 1);
    if (!newtonStep_test(model, cache, lmmExpectedNewton2Sigma, lmmExpectedNewton2Pwrss,
                         lmmExpectedNewton2RX, 0))
        failCheck(cache, "newtonsMethodUpdateCommonScale_test() failed.");

    deleteLMMCache(cache);
    UNPROTECT(1);
    return Rf_ScalarLogical(TRUE);
}

extern "C" SEXP vida_lmmTest(void) {
    return runLinearModelSelfCheck(LMM_CHECK_NONE);
}
