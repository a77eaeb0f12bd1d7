// SPDX-License-Identifier: GPL-2.0-or-later
// Internal declarations of the generalised and nonlinear core: the model
// decoded once per routine call, with what the conditional means, PIRLS
// and the deviances read besides the shared least-squares view.
//
// Notation: eta = offset + X fixef + A' P' u (n s entries), M the weighted
// design that is factored (q x n: "A"'s pattern with the values of "Cx",
// or "Cm"), L L' = P (M M' + I) P'.
#ifndef VORU_GLMM_VIEW_H
#define VORU_GLMM_VIEW_H

#include <voru/glmm.h>
#include <voru/view.h>

// offset + X fixef (n s entries, "offset" empty: X fixef), formed by BLAS
// dgemv as the conditional means need it and kept with the fixed effects
// it was formed for: the p fixed effects stay as they are through a PIRLS
// run and a quadrature, so the means of each trial step start from it.
// "X" and "offset" never change while a view lives.
struct FixedPredictor {
    double* values; // n s
    double* fixef;  // p: the fixed effects of `values`
    int current;    // values and fixef are set
};

struct GeneralizedModelView {
    ModelView base; // the shared view: counts, slot arrays, A, M, L
    int linkType, varianceType, verbosity, scaleFlag, nAGQ;
    int generalized, nonlinear;
    // 0: a conditional mean outside its variance function's range at u = 0
    // (PIRLS) or at a quadrature node raises the range message; 1 (a fit):
    // the deviance is plus infinity instead. Trial steps of PIRLS never
    // raise on it.
    int reportInvalidMeans;
    // 1: runPenalizedIRLS starts from the u the view holds (the mode the
    // last evaluation left) when the conditional means there are in range
    // and finite, else from u = 0; 0: from u = 0 (every evaluation outside
    // a fit). The fit driver sets it after each evaluation (setWarmStart).
    int warmStart;
    // The last PIRLS run ended at the criterion's rounding level.
    int lastRunAtRounding;
    // The secant model of the mode as a function of the optimisation
    // vector (enableModeSecant), or NULL: u at the best point of the fit
    // so far and a q x nv Jacobian from Broyden's updates.
    struct ModeSecant {
        int nv, hasBase;
        double best;   // the objective at the base point
        double* x;     // nv: the base point
        double* u;     // q: the mode there
        double* J;     // q x nv, by columns
        double* s;     // nv: scratch
    }* secant;
    // Scratch of max(q, 1) doubles each, taken with the view: P'u in the
    // conditional means, the sparse product, PIRLS's increment and its
    // previous u. A view decoded once serves every evaluation of a fit
    // without allocating.
    double *permutedU, *productScratch, *delta, *uOld;
    // Taken with the view; written through a const view too (a cache).
    FixedPredictor* fixedPredictor;
    // Every column of "A" holds exactly one stored entry (one scalar
    // random-effects term): A' w is a gather.
    int singleEntryColumns;
    // Scratch of the adaptive quadrature, taken with the view when
    // dims[nAGQ] > 1 (else NULL): u at the mode and a node's offset from it
    // (q each); the level sums at a node and at the mode and the level
    // integrals (at most q levels each); the place in u of each random
    // effect (q) and the node counters (at most q).
    struct QuadratureScratch {
        double *uHat, *z, *a, *aHat, *G;
        int *place, *ptr;
        // The rule and the grouping, decoded once by the deviance's entry
        // (decodeQuadrature): the nAGQ nodes and weights of "ghx" and
        // "ghw", the n codes (1 ... numLevels) of the single grouping
        // factor, and the random effects per level.
        const double *ghx, *ghw;
        const int* codes;
        int numLevels, nre;
        int decoded;
        // Scratch of the passes at the nodes (nodes.h), taken by
        // decodeQuadrature: one double per level, the node's factors in
        // design order (q) and the transcendentals at the mode (n); for
        // batches of nodes (a binomial logit model with one stored entry
        // per column of "A", else NULL) their random effects and factors
        // (q NODE_BATCH each) and their level sums and scratch (levels
        // NODE_BATCH each).
        double *levelScratch, *factors, *transcendentals;
        double *batchEffects, *batchFactors, *batchSums, *batchScratch;
        // The responses are binary (nodes.h), found once by
        // decodeQuadrature.
        int binaryResponses;
    } * quadrature;
    // Nonlinear models: the model expression "nlmodel", the environment
    // "env" it is evaluated in, the s parameter symbols (the column names
    // of "V"), and gamma, n s doubles of scratch for the model's
    // arguments, all taken with the view.
    SEXP nlmodel, env;
    SEXP* parameterSymbols;
    double* gamma;
    // A nonlinear fit's local model of the model function (expansion.cpp),
    // NULL until the fit takes one; while `active`, the conditional means
    // take eta and V from it instead of evaluating the model.
    struct NonlinearExpansion* expansion;
};

// The model function of a nonlinear model expanded to second order around
// the parameters gamma0 (n s entries) it was last evaluated at: per
// observation i, with d the s-vector gamma_i - gamma0_i,
//   f_i(gamma_i) = f0_i + V0_i' d + d' H_i d / 2,   V_i = V0_i + H_i d,
// H_i (s x s, symmetric) the second derivatives from forward differences
// of the model's gradient. Within a small region it reproduces the model
// to second order, so that the criterion built on it has the model's
// value and gradient at gamma0, without calling the model.
struct NonlinearExpansion {
    double *gamma0, *f0, *v0; // n s, n, n s
    double* h;                // n s s: H_i at h + i s s, column-major
    double* shifted;          // n s scratch: the arguments of a difference
    int active;               // the conditional means use the expansion
    int curvature;            // h holds second derivatives
    int calls;                // calls of the model function since the view was decoded
    // A copy of the expansion and of u, kept while a fit tries a point.
    double *keptGamma0, *keptF0, *keptV0, *keptH, *keptU;
    double* stepStart; // q: u at the start of an outer step of the mode
};

// The model function at gamma (n s entries), its value into "eta" and its
// gradient into "V"; the expansion's call count goes up by one. Raises the
// model-evaluation messages.
void evaluateNonlinearModelAt(GeneralizedModelView* view, const double* gamma);
// The expansion's values at gamma: "eta" and "V" as the model would give
// them to second order (expansion.cpp).
void evaluateNonlinearExpansion(GeneralizedModelView* view, const double* gamma);

// Decodes the model with the shared view ("L must be LL', not LDL'" first
// when `requireLL` and the factor is an LDL' one) and checks what the
// generalised core needs besides: variances for a generalised model, no
// offset for a nonlinear model of several parameters. Raises an R error on
// a malformed model.
void checkGeneralizedModel(SEXP model, int requireLL, GeneralizedModelView* view);
// The same checks and scratch on a model whose shared view `view->base`
// is decoded already (decodeModelView), so that a fit decodes once.
void extendGeneralizedModelView(GeneralizedModelView* view);
// Decodes what the adaptive quadrature reads (nAGQ > 1 only): the rule
// "ghx" and "ghw" of nAGQ entries each, a single grouping factor in
// "flist" whose n codes are among its levels, and q a multiple of its
// level count. Raises the validation's messages.
void decodeQuadrature(GeneralizedModelView* view);

// view->fixedPredictor := offset + X fixef unless it holds that already
// (fixef bitwise equal to the one it was formed for).
void formFixedPredictor(const GeneralizedModelView* view, const double* fixef);

// The conditional-mean update on a decoded model; returns pwrss. A mean
// outside the variance function's range raises the range message.
double computeConditionalMeans(GeneralizedModelView* view);
// The same without raising: a mean outside the range ends the update with
// "resid" and the deviance entries as they were, and the result is plus
// infinity (a trial point that cannot be taken).
double computeConditionalMeansOrInfinity(GeneralizedModelView* view);

// PIRLS on a decoded model with nonempty "sqrtXWt", from u = 0 or, with
// warmStart (for another link than the canonical one only after a run that
// reached the criterion's rounding level), from the u the view holds;
// returns the number of iterations at convergence, 0 on failure (a
// warm run that fails or stops short of the criterion's rounding level is
// repeated from u = 0). A trial step whose means leave
// the range counts as one that did not lower pwrss; when every trial of an
// iteration fails so, u returns to the iteration's start. Means out of
// range at u = 0 raise the range message, or, with reportInvalidMeans,
// return PIRLS_MEANS_OUT_OF_RANGE.
int runPenalizedIRLS(GeneralizedModelView* view);
#define PIRLS_MEANS_OUT_OF_RANGE (-1)

// b := L^{-1} b (CHOLMOD_L) or L'^{-1} b (CHOLMOD_Lt), q entries, in place;
// raises "cholmod_solve (CHOLMOD_L) failed" or "... (CHOLMOD_Lt) failed".
void solveWithFactor(int system, const cholmod_factor* l, double* b, int q);
// eta += A' w (A q x columns): the plain loop over the stored entries (no
// allocation, nothing that can fail inside CHOLMOD).
void addTransposedProduct(const cholmod_sparse* a, const double* w, double* eta);

#endif
