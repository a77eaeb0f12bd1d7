// SPDX-License-Identifier: GPL-2.0-or-later
// The ML and REML criteria of a linear mixed model and the treatment of
// the common scale sigma.
//
// For relative covariance factors fixed, -2 log-likelihood at the joint
// mode is  pwrss/sigma^2 + n log(2 pi sigma^2) + log det(L)^2  (ML) and,
// integrating the fixed effects out, pwrss/sigma^2 + (n - p) log(2 pi
// sigma^2) + log det(L)^2 + log det(RX)^2 (REML). sigma is
//   profiled  when pwrss does not depend on it: sigma^2 = pwrss/n_ML, and
//             the criteria take their profiled forms;
//   optimised by Newton steps when a normal fixed-effect prior on the
//             "absolute" scale puts sigma^2 Omega into RX (newton.cpp);
//   held      at the value in "deviance" under a point prior.
#include "engine.h"
#include <voru/errors.h>
#include <math.h>

static const double twoPi = 6.283185307179586;

// The Newton iteration on sigma stops after this many steps even when two
// successive values still differ by 1e-10 or more.
static const int maximumNewtonSteps = 100;

// Effective counts n_ML = n and n_REML = n - p; a normal prior on the
// "common" scale contributes p pseudo-observations to both.
static void getEffectiveCounts(const ModelView* view, double* countML, double* countREML) {
    const int n = view->n, p = view->p;
    const FixedEffectPrior* prior = &view->fixefPrior;
    const double extra = prior->form != FIXED_PRIOR_NONE && prior->common ? (double)p : 0.0;
    *countML = (double)n + extra;
    *countREML = (double)(n - p) + extra;
}

// deviance entries uSquared := ||u||^2, discrepancy = weightedRSS := pwrss -
// uSquared, ML and REML: with sigma held or optimised at the deviance's
// sigma entries, otherwise in profiled form.
void updateDeviance(const ModelView* view) {
    const int q = view->q;
    const double* u = view->u;
    double* deviance = view->deviance;
    double uSquared = 0.0;
    for (int i = 0; i < q; ++i)
        uSquared += u[i] * u[i];
    const double pwrss = deviance[pwrss_POS];
    deviance[uSquared_POS] = uSquared;
    deviance[discrepancy_POS] = deviance[weightedRSS_POS] = pwrss - uSquared;

    double countML, countREML;
    getEffectiveCounts(view, &countML, &countREML);
    const double logDetL2 = deviance[logDetL2_POS], logDetRX2 = deviance[logDetRX2_POS];
    if (view->commonScale != COMMON_SCALE_PROFILED) {
        const double varianceML = deviance[sigmaML_POS] * deviance[sigmaML_POS];
        const double varianceREML = deviance[sigmaREML_POS] * deviance[sigmaREML_POS];
        deviance[ML_POS] = pwrss / varianceML + countML * log(twoPi * varianceML) + logDetL2;
        deviance[REML_POS] =
            pwrss / varianceREML + (logDetL2 + logDetRX2) + countREML * log(twoPi * varianceREML);
    } else {
        deviance[ML_POS] = (log(pwrss) + 1.0 + log(twoPi / countML)) * countML + logDetL2;
        deviance[REML_POS] =
            (1.0 + log(pwrss) + log(twoPi / countREML)) * countREML + (logDetL2 + logDetRX2);
    }
}

// sigmaML := sqrt(pwrss / d), d = sum of sqrtrWt^2 when that slot is
// non-empty, else n_ML; sigmaREML := sqrt(n_ML / n_REML) sigmaML.
void profileCommonScale(const ModelView* view) {
    double countML, countREML;
    getEffectiveCounts(view, &countML, &countREML);
    profileScale(view, countML, countREML);
}

// Rotation, weighted sparse design, factorisations, projections and pwrss:
// the part of an evaluation that does not depend on sigma. The weighted
// dense design and response and their cross-products do not depend on
// "ST" either; the workspace holds them from its creation.
void prepareLinearModelEvaluation(ModelView* view, LMMCache* cache) {
    rotateDesign(view);
    updateWeightedSparseDesign(view);
    updateSparseFactor(view);
    updateOffDiagonalBlockAndRandomEffectProjection(view, cache);
    updateDenseBlockFactor(view, cache);
    calculateFixedEffectProjection(view, cache);
    calculatePenalizedWeightedResidualSumOfSquaresFromProjections(view, cache);
}

// The criterion matching dims[useREML].
static double selectedCriterion(const ModelView* view) {
    return view->deviance[view->useREML ? REML_POS : ML_POS];
}

// Full evaluation at the model's current "ST": every step above, then the
// Newton iteration on sigma when the scale must be optimised (until two
// successive values differ by less than 1e-10, a NaN difference, or
// maximumNewtonSteps steps), the joint mode, the criteria and, when the
// scale can be profiled, its profiled estimates. Returns REML when
// dims[useREML] is nonzero, else ML.
double lmmCalculateDeviance(ModelView* view, LMMCache* cache) {
    prepareLinearModelEvaluation(view, cache);
    if (view->commonScale == COMMON_SCALE_OPTIMIZED) {
        double sigma = *getCommonScaleEntry(view);
        for (int step = 0; step < maximumNewtonSteps; ++step) {
            const double next = performOneStepOfNewtonsMethodForCommonScale(view, cache);
            const double change = fabs(next - sigma);
            if (!(change >= 1e-10))
                break;
            sigma = next;
        }
    }
    rotateProjections(view, cache);
    updateDeviance(view);
    if (view->commonScale == COMMON_SCALE_PROFILED)
        profileCommonScale(view);
    return selectedCriterion(view);
}

// The same evaluation without treating sigma: no Newton steps and no
// profiled estimates; the sigma entries are left as they are.
double lmmApproximateDeviance(ModelView* view, LMMCache* cache) {
    prepareLinearModelEvaluation(view, cache);
    rotateProjections(view, cache);
    updateDeviance(view);
    return selectedCriterion(view);
}
