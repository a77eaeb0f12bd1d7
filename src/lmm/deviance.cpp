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
#include <voru/model.h>
#include <voru/optim.h>
#include <math.h>

static const double twoPi = 6.283185307179586;

// The Newton iteration on sigma stops after this many steps even when two
// successive values still differ by 1e-10 or more.
static const int maximumNewtonSteps = 100;

// Effective counts n_ML = n and n_REML = n - p; a normal prior on the
// "common" scale contributes p pseudo-observations to both.
static void getEffectiveCounts(SEXP model, double* countML, double* countREML)
{
    const int* dims = DIMS_SLOT(model);
    const int n = dims[n_POS], p = dims[p_POS];
    FixedEffectPrior prior;
    getFixedEffectPrior(model, p, &prior);
    const double extra = prior.form != FIXED_PRIOR_NONE && prior.common ? (double)p : 0.0;
    *countML = (double)n + extra;
    *countREML = (double)(n - p) + extra;
}

// deviance entries uSquared := ||u||^2, discrepancy = weightedRSS := pwrss -
// uSquared, ML and REML: with sigma held or optimised at the deviance's
// sigma entries, otherwise in profiled form.
void updateDeviance(SEXP model)
{
    const int q = DIMS_SLOT(model)[q_POS];
    const double* u = REAL(R_do_slot(model, zev4_uSym));
    double* deviance = DEV_SLOT(model);
    double uSquared = 0.0;
    for (int i = 0; i < q; ++i) uSquared += u[i] * u[i];
    const double pwrss = deviance[pwrss_POS];
    deviance[uSquared_POS] = uSquared;
    deviance[discrepancy_POS] = deviance[weightedRSS_POS] = pwrss - uSquared;

    double countML, countREML;
    getEffectiveCounts(model, &countML, &countREML);
    const double logDetL2 = deviance[logDetL2_POS], logDetRX2 = deviance[logDetRX2_POS];
    if (!canProfileCommonScale(model)) {
        const double varianceML = deviance[sigmaML_POS] * deviance[sigmaML_POS];
        const double varianceREML = deviance[sigmaREML_POS] * deviance[sigmaREML_POS];
        deviance[ML_POS] = pwrss / varianceML + countML * log(twoPi * varianceML) + logDetL2;
        deviance[REML_POS] = pwrss / varianceREML + (logDetL2 + logDetRX2) +
                             countREML * log(twoPi * varianceREML);
    } else {
        deviance[ML_POS] = (log(pwrss) + 1.0 + log(twoPi / countML)) * countML + logDetL2;
        deviance[REML_POS] =
            (1.0 + log(pwrss) + log(twoPi / countREML)) * countREML + (logDetL2 + logDetRX2);
    }
}

// sigmaML := sqrt(pwrss / d), d = sum of sqrtrWt^2 when that slot is
// non-empty, else n_ML; sigmaREML := sqrt(n_ML / n_REML) sigmaML.
void profileCommonScale(SEXP model)
{
    const int n = DIMS_SLOT(model)[n_POS];
    double* deviance = DEV_SLOT(model);
    double countML, countREML;
    getEffectiveCounts(model, &countML, &countREML);
    double denominator = countML;
    const double* residualWeights = SLOT_REAL_NULL(model, zev4_sqrtrWtSym);
    if (residualWeights) {
        denominator = 0.0;
        for (int i = 0; i < n; ++i) denominator += residualWeights[i] * residualWeights[i];
    }
    deviance[sigmaML_POS] = sqrt(deviance[pwrss_POS] / denominator);
    deviance[sigmaREML_POS] = sqrt(countML / countREML) * deviance[sigmaML_POS];
}

// Rotation, weights, factorisations, projections and pwrss: the part of an
// evaluation that does not depend on sigma.
void prepareLinearModelEvaluation(SEXP model, LMMCache* cache)
{
    rotateSparseDesignMatrix(model);
    updateWeightedSparseDesign(model);
    updateWeightedDenseDesign(model, cache);
    updateSparseFactor(model);
    updateOffDiagonalBlock(model, cache);
    updateDenseBlockFactor(model, cache);
    calculateProjections(model, cache);
    calculatePenalizedWeightedResidualSumOfSquaresFromProjections(model, cache);
}

// The criterion matching dims[useREML].
static double selectedCriterion(SEXP model)
{
    return DEV_SLOT(model)[DIMS_SLOT(model)[useREML_POS] ? REML_POS : ML_POS];
}

// Full evaluation at the model's current "ST": every step above, then the
// Newton iteration on sigma when the scale must be optimised (until two
// successive values differ by less than 1e-10, a NaN difference, or
// maximumNewtonSteps steps), the joint mode, the criteria and, when the
// scale can be profiled, its profiled estimates. Returns REML when
// dims[useREML] is nonzero, else ML.
double lmmCalculateDeviance(SEXP model, LMMCache* cache)
{
    prepareLinearModelEvaluation(model, cache);
    if (commonScaleRequiresOptimization(model)) {
        double sigma = *getCommonScaleEntry(model);
        for (int step = 0; step < maximumNewtonSteps; ++step) {
            const double next = performOneStepOfNewtonsMethodForCommonScale(model, cache);
            const double change = fabs(next - sigma);
            if (!(change >= 1e-10)) break;
            sigma = next;
        }
    }
    rotateProjections(model, cache);
    updateDeviance(model);
    if (canProfileCommonScale(model)) profileCommonScale(model);
    return selectedCriterion(model);
}

// The same evaluation without treating sigma: no Newton steps and no
// profiled estimates; the sigma entries are left as they are.
double lmmApproximateDeviance(SEXP model, LMMCache* cache)
{
    prepareLinearModelEvaluation(model, cache);
    rotateProjections(model, cache);
    updateDeviance(model);
    return selectedCriterion(model);
}
