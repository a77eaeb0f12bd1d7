// SPDX-License-Identifier: GPL-2.0-or-later
// The prior penalty: minus twice the log-density of the priors at the
// current parameters, added to the deviance by the optimiser.
//
// Every random-effects term contributes through its covariance prior; the
// normal prior on the fixed effects contributes only for generalised and
// nonlinear models (the linear-model engine builds it into its own
// criterion); the common-scale prior contributes nothing (a point prior
// fixes the scale instead). The covariance priors are on the covariance of
// a term, s2 times its relative covariance, where s2 is the current
// common-scale variance of a linear model (read from the deviance slot,
// which the deviance evaluation of the same step has just written) and 1
// otherwise.
#include <voru/priors.h>
#include <voru/optim.h>
#include <voru/model.h>
#include <voru/errors.h>
#include <voru/dense.h>
#include <voru/densities.h>
#include <voru/improper.h>
#include <voru/parameters.h>
#include <Rmath.h>
#include <math.h>

// Half of log(2 pi).
static const double HALF_LOG_TWO_PI = 0.9189385332046727;

// Deviance (-2 log density) of a gamma (shape, rate) or inverse-gamma
// (shape, scale b) prior at x > 0; the inverse gamma by the change of
// variable 1/x of a gamma with rate b.
static double getGammaTypeDeviance(int family, double x, double shape, double parameter) {
    if (family == PRIOR_FAMILY_GAMMA && parameter == 0.0)
        return getImproperGammaDeviance(x, shape);
    if (family == PRIOR_FAMILY_GAMMA)
        return -2.0 * dgamma(x, shape, 1.0 / parameter, 1);
    return -2.0 * (dgamma(1.0 / x, shape, 1.0 / parameter, 1) - 2.0 * log(x));
}

// A gamma-type component at value x. Returns 1 when x is exactly 0 and the
// whole prior's deviance is then infinite (*deviance set to +inf for an
// inverse gamma and for a gamma of shape above 1, -inf below 1); otherwise
// returns 0 and adds the component's deviance to *deviance (at x = 0 a gamma
// of shape 1 contributes -2 log(rate)).
static int addGammaTypeComponent(int family, double x, const double* hyperparameters,
                                 double* deviance) {
    double shape = hyperparameters[0], parameter = hyperparameters[1];
    if (x == 0.0) {
        if (family == PRIOR_FAMILY_GAMMA && shape == 1.0) {
            // the rate-0 kernel of shape 1 is constant: 0
            *deviance += parameter == 0.0 ? 0.0 : -2.0 * log(parameter);
            return 0;
        }
        *deviance = family == PRIOR_FAMILY_GAMMA && shape < 1.0 ? R_NegInf : R_PosInf;
        return 1;
    }
    *deviance += getGammaTypeDeviance(family, x, shape, parameter);
    return 0;
}

// A Wishart-type prior (hyperparameters df, log det S, then the q x q
// S^{-1} for the Wishart, S for the inverse Wishart) on the covariance
// c T S S T' of the ST block `st`; 0 for any other family. Scratch of
// q x q doubles is released before returning.
static double getMatrixFamilyDeviance(int family, const double* st, int q, double c,
                                      const double* h) {
    if (!isWishartTypeFamily(family))
        return 0.0;
    const void* vmax = vmaxget();
    double* matrix = (double*)R_alloc(q * q > 0 ? q * q : 1, sizeof(double));
    double deviance;
    if (family == PRIOR_FAMILY_WISHART) {
        convertSTToCovarianceWithScale(st, q, matrix, c);
        deviance = getWishartPriorDeviance(matrix, q, h);
    } else {
        convertSTToCovarianceInverseWithScale(st, q, matrix, 1.0 / c);
        deviance = -2.0 * diwish2(matrix, q, h[0], h[1], h + 2, 1);
    }
    vmaxset(vmax);
    return deviance;
}

// Direct type: a gamma-type prior on sigma s_0 (or its square), or a
// Wishart-type prior on the covariance s2 T S S T' of the ST block.
static double calculateDirectCovarianceDeviance(const DecodedPrior* prior, double s2,
                                                const double* st, int q) {
    const int family = getDecodedFamily(prior, 0);
    const double* h = prior->hyperparameters;
    double deviance = 0.0;
    if (isGammaTypeFamily(family)) {
        double x = sqrt(s2) * st[0];
        if (getDecodedScale(prior, 0) == PRIOR_SCALE_VARIANCE)
            x *= x;
        addGammaTypeComponent(family, x, h, &deviance);
        return deviance;
    }
    return getMatrixFamilyDeviance(family, st, q, s2, h);
}

// Correlation type: block a_0..a_{q-1}, then the ST block of the inner
// matrix C. The covariance s2 D C D is split as (sqrt(sigma) D)(sigma C)
// (sqrt(sigma) D): the component priors see sqrt(sigma) a_i (or sigma a_i^2),
// the matrix prior sees sigma C.
static double calculateCorrelationCovarianceDeviance(const DecodedPrior* prior, double s2,
                                                     const double* block, int q) {
    int scaleIndex = 0;
    const double* h = prior->hyperparameters;
    double sigma = sqrt(s2), rootSigma = sqrt(sigma), deviance = 0.0;
    for (int i = 0; i < q; ++i) {
        int family = getDecodedFamily(prior, i);
        if (!isGammaTypeFamily(family))
            continue;
        double x = block[i] * rootSigma;
        if (getDecodedScale(prior, scaleIndex++) == PRIOR_SCALE_VARIANCE)
            x *= x;
        if (addGammaTypeComponent(family, x, h, &deviance))
            return deviance;
        h += getFamilyHyperparameterCount(family, 1);
    }
    return deviance + getMatrixFamilyDeviance(getDecodedFamily(prior, q), block + q, q, sigma, h);
}

// Spectral type: a gamma-type prior on the variance s2 lambda_i along each
// eigenvector (or its square root); the rotation carries no prior.
static double calculateSpectralCovarianceDeviance(const DecodedPrior* prior, double s2,
                                                  const double* block, int q) {
    int scaleIndex = 0;
    const double* h = prior->hyperparameters;
    double deviance = 0.0;
    for (int i = 0; i < q; ++i) {
        int family = getDecodedFamily(prior, i);
        if (!isGammaTypeFamily(family))
            continue;
        double x = s2 * block[i];
        if (getDecodedScale(prior, scaleIndex++) == PRIOR_SCALE_SD)
            x = sqrt(x);
        if (addGammaTypeComponent(family, x, h, &deviance))
            return deviance;
        h += getFamilyHyperparameterCount(family, 1);
    }
    return deviance;
}

double calculateCovarianceDeviance(const DecodedPrior* prior, double s2, const double* parameters,
                                   int q) {
    switch (prior->type) {
    case PRIOR_TYPE_DIRECT:
        return calculateDirectCovarianceDeviance(prior, s2, parameters, q);
    case PRIOR_TYPE_CORRELATION:
        return calculateCorrelationCovarianceDeviance(prior, s2, parameters, q);
    case PRIOR_TYPE_SPECTRAL:
        return calculateSpectralCovarianceDeviance(prior, s2, parameters, q);
    default:
        return 0.0;
    }
}

// Normal log-densities of x (n values) about mean (NULL: about 0), given
// the log-determinant of the covariance. dmvn: precision a^2 I; dmvn2:
// precision diag(d^2); dmvn3: symmetric precision M (n x n).
double dmvn(const double* x, int n, const double* mean, double a, double logDet, int giveLog) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        double y = mean ? x[j] - mean[j] : x[j];
        sum += y * y;
    }
    double value = -0.5 * a * a * sum - 0.5 * logDet - n * HALF_LOG_TWO_PI;
    return giveLog ? value : exp(value);
}

double dmvn2(const double* x, int n, const double* mean, const double* d, double logDet,
             int giveLog) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        double y = d[j] * (mean ? x[j] - mean[j] : x[j]);
        sum += y * y;
    }
    double value = -0.5 * sum - 0.5 * logDet - n * HALF_LOG_TWO_PI;
    return giveLog ? value : exp(value);
}

double dmvn3(const double* x, int n, const double* mean, const double* M, double logDet,
             int giveLog) {
    double sum = 0.0;
    if (n >= 1) {
        const void* vmax = vmaxget();
        double* y = (double*)R_alloc(n, sizeof(double));
        double* z = (double*)R_alloc(n, sizeof(double));
        for (int j = 0; j < n; ++j)
            y[j] = mean ? x[j] - mean[j] : x[j];
        multiplyMatrixByVector(M, n, n, 1, y, z);
        for (int j = 0; j < n; ++j)
            sum += y[j] * z[j];
        vmaxset(vmax);
    }
    double value = -0.5 * sum - 0.5 * logDet - n * HALF_LOG_TWO_PI;
    return giveLog ? value : exp(value);
}

// The normal fixed-effect prior. Hyperparameters: log det Sigma_beta,
// then 1/s (spherical), p inverse standard deviations (diagonal), or a
// factor F with F'F = Sigma_beta^-1 followed by Sigma_beta^-1 (full, 2 p^2
// values). With the common scale the covariance is s2 Sigma_beta.
double calculateGaussianDeviance(const FixedEffectPrior* normal, double s2,
                                 const double* coefficients, int p) {
    const double* h = normal->h;
    const int common = normal->common;
    double logDet = h[0], sigma = sqrt(s2);
    if (common)
        logDet += p * log(s2);
    if (normal->form == FIXED_PRIOR_SPHERICAL)
        return -2.0 * dmvn(coefficients, p, NULL, common ? h[1] / sigma : h[1], logDet, 1);

    const void* vmax = vmaxget();
    double deviance;
    if (normal->form == FIXED_PRIOR_DIAGONAL) {
        double* d = (double*)R_alloc(p, sizeof(double));
        for (int j = 0; j < p; ++j)
            d[j] = common ? h[1 + j] / sigma : h[1 + j];
        deviance = -2.0 * dmvn2(coefficients, p, NULL, d, logDet, 1);
    } else {
        double* M = (double*)R_alloc(p * p, sizeof(double));
        for (int j = 0; j < p * p; ++j)
            M[j] = common ? normal->precision[j] / s2 : normal->precision[j];
        deviance = -2.0 * dmvn3(coefficients, p, NULL, M, logDet, 1);
    }
    vmaxset(vmax);
    return deviance;
}

// calculateMVTDeviance(): the multivariate t prior is not available.
double calculateMVTDeviance(void) {
    voru_error("mvt not yet implemented");
}

// The fixed-effect prior's deviance by its family (direct type only).
static double calculateFixedEffectDeviance(const FitLayout* layout, double s2,
                                           const double* coefficients) {
    switch (layout->fixefPriorFamily) {
    case PRIOR_FAMILY_NORMAL:
        return calculateGaussianDeviance(&layout->fixefPrior, s2, coefficients, layout->p);
    case PRIOR_FAMILY_MVT:
        return calculateMVTDeviance();
    default:
        return 0.0;
    }
}

double calculatePriorPenalty(const FitLayout* layout, const double* parameters) {
    // Covariance priors act on sigma^2 Lambda Lambda', with sigma the common
    // scale the deviance has just stored: the linear criteria and the
    // nonlinear Laplace and quadrature deviances profile it; a generalised
    // model has no common scale (sigma = 1).
    double s2 = 1.0;
    if (layout->kind == MODEL_LINEAR) {
        double sigma = layout->deviance[layout->useREML ? sigmaREML_POS : sigmaML_POS];
        s2 = sigma * sigma;
    } else if (layout->kind == MODEL_NONLINEAR) {
        double sigma = layout->deviance[sigmaML_POS];
        s2 = sigma * sigma;
    }
    double penalty = 0.0;
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        penalty += calculateCovarianceDeviance(&term->prior, s2, parameters + term->offset, term->q);
    }
    if (layout->kind != MODEL_LINEAR && layout->fixefPriorType == PRIOR_TYPE_DIRECT)
        penalty += calculateFixedEffectDeviance(layout, s2, parameters + layout->fixedOffset);
    return penalty;
}
