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
#include <float.h>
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

// The profiled criteria have no finite minimum when the fixed effects fit
// the response exactly: pwrss is then zero for every "ST". It counts as
// zero when the residuals are at the rounding level, below sqrt(n) times
// 4 eps max_i |y~_i| (the rounding of the data) plus 1024 eps max_i
// |y~_w,i| (the rounding of the steps, which work on the centred
// response) in norm.
static const double dataRounding = 4.0 * DBL_EPSILON, stepRounding = 1024.0 * DBL_EPSILON;

static void checkProfiledPwrss(const ModelView* view, const LMMCache* cache) {
    const WorkingBasis* basis = cache->basis;
    const double resolution =
        ldexp(dataRounding * basis->largestResponse + stepRounding * basis->largestCentredResponse,
              -basis->exponent);
    if (basis->pwrss <= (double)view->n * resolution * resolution)
        voru_error("the fixed effects fit the response exactly (the penalised residual sum of "
                   "squares is zero): with the residual scale estimated, the criterion has no "
                   "finite minimum");
}

// deviance entries uSquared := ||u||^2, discrepancy = weightedRSS := pwrss -
// uSquared, ML and REML: with sigma held or optimised at the deviance's
// sigma entries, otherwise in profiled form. Every value is formed from
// the working basis's pwrss_w and u_w = 2^-e u, so a response whose
// squares lie beyond the double range still gives finite criteria (the
// sums of squares in the slots are then infinite or zero). A zero pwrss
// with the profiled scale is an error (checkProfiledPwrss); a criterion
// that cannot be computed (NaN) is plus infinity.
void updateDeviance(const ModelView* view, const LMMCache* cache) {
    const int q = view->q;
    const WorkingBasis* basis = cache->basis;
    const int e = basis->exponent;
    const double* u = view->u;
    double* deviance = view->deviance;
    double uSquared = 0.0;
    for (int i = 0; i < q; ++i) {
        const double effect = e != 0 ? ldexp(u[i], -e) : u[i];
        uSquared += effect * effect;
    }
    const double pwrss = basis->pwrss;
    deviance[uSquared_POS] = ldexp(uSquared, 2 * e);
    deviance[discrepancy_POS] = deviance[weightedRSS_POS] = ldexp(pwrss - uSquared, 2 * e);

    double countML, countREML;
    getEffectiveCounts(view, &countML, &countREML);
    const double logDetL2 = deviance[logDetL2_POS], logDetRX2 = deviance[logDetRX2_POS];
    double ml, reml;
    if (view->commonScale != COMMON_SCALE_PROFILED) {
        const double varianceML = deviance[sigmaML_POS] * deviance[sigmaML_POS];
        const double varianceREML = deviance[sigmaREML_POS] * deviance[sigmaREML_POS];
        // pwrss / sigma^2 = pwrss_w (2^e / sigma)^2
        const double scaledML =
            e != 0 ? pwrss * pow(ldexp(1.0, e) / deviance[sigmaML_POS], 2) : pwrss / varianceML;
        const double scaledREML =
            e != 0 ? pwrss * pow(ldexp(1.0, e) / deviance[sigmaREML_POS], 2) : pwrss / varianceREML;
        ml = scaledML + countML * log(twoPi * varianceML) + logDetL2;
        reml = scaledREML + (logDetL2 + logDetRX2) + countREML * log(twoPi * varianceREML);
    } else {
        checkProfiledPwrss(view, cache);
        // log(pwrss) = log(pwrss_w) + 2 e log 2
        const double logPwrss = e != 0 ? log(pwrss) + 2.0 * e * M_LN2 : log(pwrss);
        ml = (logPwrss + 1.0 + log(twoPi / countML)) * countML + logDetL2;
        reml = (1.0 + logPwrss + log(twoPi / countREML)) * countREML + (logDetL2 + logDetRX2);
    }
    deviance[ML_POS] = ISNAN(ml) ? R_PosInf : ml;
    deviance[REML_POS] = ISNAN(reml) ? R_PosInf : reml;
}

// sigmaML := sqrt(pwrss / d), d = sum of sqrtrWt^2 when that slot is
// non-empty, else n_ML; sigmaREML := sqrt(n_ML / n_REML) sigmaML; pwrss
// taken as 2^{2e} pwrss_w, so sigma = 2^e sqrt(pwrss_w / d).
void profileCommonScale(const ModelView* view, const LMMCache* cache) {
    double countML, countREML;
    getEffectiveCounts(view, &countML, &countREML);
    double denominator = countML;
    if (view->sqrtrWt) {
        denominator = 0.0;
        for (int i = 0; i < view->n; ++i)
            denominator += view->sqrtrWt[i] * view->sqrtrWt[i];
    }
    double* deviance = view->deviance;
    deviance[sigmaML_POS] = ldexp(sqrt(cache->basis->pwrss / denominator), cache->basis->exponent);
    deviance[sigmaREML_POS] = sqrt(countML / countREML) * deviance[sigmaML_POS];
}

// Rotation, weighted sparse design, factorisations, projections and pwrss:
// the part of an evaluation that does not depend on sigma. The weighted
// dense design and response and their cross-products do not depend on
// "ST" either; the workspace holds them from its creation.
void prepareLinearModelEvaluation(ModelView* view, LMMCache* cache) {
    rotateDesign(view);
    updateWeightedSparseDesign(view);
    updateAugmentedDesignMatrixFactorizations(view, cache);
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
    updateDeviance(view, cache);
    if (view->commonScale == COMMON_SCALE_PROFILED)
        profileCommonScale(view, cache);
    return selectedCriterion(view);
}

// The same evaluation without treating sigma: no Newton steps and no
// profiled estimates; the sigma entries are left as they are.
double lmmApproximateDeviance(ModelView* view, LMMCache* cache) {
    prepareLinearModelEvaluation(view, cache);
    rotateProjections(view, cache);
    updateDeviance(view, cache);
    return selectedCriterion(view);
}
