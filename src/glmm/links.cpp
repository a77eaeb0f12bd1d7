// SPDX-License-Identifier: GPL-2.0-or-later
// Link and variance functions of the generalised models, and their deviance
// residuals.
//
// The inverse links keep mu strictly inside the range of its variance
// function where the exact value would round onto its boundary: logit and
// complementary log-log clamp exp(eta) beyond |eta| > 30, probit clamps
// beyond the standard-normal quantiles of the machine epsilon, and both
// binomial links other than logit cap mu at 1 - epsilon (for the
// complementary log-log, -expm1(-exp(eta)) rounds to 1 already from
// eta ~ 3.6). All comparisons are strict: eta = +-30 takes the formula.
#include <voru/glmm.h>
#include <voru/errors.h>
#include <Rmath.h>
#include <float.h>
#include <math.h>

static const double EPSILON = DBL_EPSILON; // 2^-52
static const double ONE_MINUS_EPSILON = 1.0 - DBL_EPSILON;

// Standard-normal quantiles of epsilon and of 1 - epsilon (its negation),
// computed on first use and kept for the life of the process.
static double probitLower = 0.0, probitUpper = 0.0;
static int probitThresholdsReady = 0;

static void ensureProbitThresholds(void) {
    if (probitThresholdsReady)
        return;
    probitLower = Rf_qnorm5(EPSILON, 0.0, 1.0, 1, 0);
    probitUpper = -probitLower;
    probitThresholdsReady = 1;
}

void applyInverseLink(int code, const double* eta, int n, double* mu, double* muEta) {
    if (n <= 0)
        return;
    switch (code) {
    case LINK_LOGIT:
        for (int i = 0; i < n; ++i) {
            const double e = eta[i];
            const double t = e < -30.0 ? EPSILON : (e > 30.0 ? 1.0 / EPSILON : exp(e));
            const double m = t / (1.0 + t);
            mu[i] = m;
            muEta[i] = m * (1.0 - m);
        }
        return;
    case LINK_PROBIT:
        ensureProbitThresholds();
        for (int i = 0; i < n; ++i) {
            const double e = eta[i];
            mu[i] = e < probitLower
                        ? EPSILON
                        : (e > probitUpper ? ONE_MINUS_EPSILON : Rf_pnorm5(e, 0.0, 1.0, 1, 0));
            const double density = Rf_dnorm4(e, 0.0, 1.0, 0);
            muEta[i] = density < EPSILON ? EPSILON : density;
        }
        return;
    case LINK_CAUCHIT:
        zev4_error("cauchit link not yet coded");
    case LINK_CLOGLOG:
        for (int i = 0; i < n; ++i) {
            const double e = eta[i];
            double t, m;
            if (e < -30.0) {
                t = EPSILON;
                m = EPSILON;
            } else if (e > 30.0) {
                t = 4503599627370496.0; // 2^52
                m = ONE_MINUS_EPSILON;
            } else {
                t = exp(e);
                m = -expm1(-t);
                m = m < EPSILON ? EPSILON : (m > ONE_MINUS_EPSILON ? ONE_MINUS_EPSILON : m);
            }
            mu[i] = m;
            muEta[i] = t * exp(-t);
        }
        return;
    case LINK_IDENTITY:
        for (int i = 0; i < n; ++i) {
            mu[i] = eta[i];
            muEta[i] = 1.0;
        }
        return;
    case LINK_LOG:
        for (int i = 0; i < n; ++i) {
            const double t = exp(eta[i]);
            mu[i] = muEta[i] = t < EPSILON ? EPSILON : t;
        }
        return;
    case LINK_SQRT:
        for (int i = 0; i < n; ++i) {
            mu[i] = eta[i] * eta[i];
            muEta[i] = 2.0 * eta[i];
        }
        return;
    case LINK_SQUARE:
        for (int i = 0; i < n; ++i) {
            const double root = sqrt(eta[i]);
            mu[i] = root;
            muEta[i] = 1.0 / (2.0 * root);
        }
        return;
    case LINK_INVERSE:
        for (int i = 0; i < n; ++i) {
            mu[i] = 1.0 / eta[i];
            muEta[i] = -1.0 / (eta[i] * eta[i]);
        }
        return;
    default:
        zev4_error("General form of glmer_linkinv not yet written");
    }
}

// The range checks are written so that a NaN mu passes them.
[[noreturn]] void raiseMeanOutOfRange(int code, double mu, int i) {
    if (code == VARIANCE_BINOMIAL)
        zev4_error("mu[i] must be in the range (0,1): mu = %g, i = %d", mu, i);
    zev4_error("mu[i] must be positive: mu = %g, i = %d", mu, i);
}

int computeVarianceFunction(int code, const double* mu, int n, double* var) {
    switch (code) {
    case VARIANCE_CONSTANT:
        for (int i = 0; i < n; ++i)
            var[i] = 1.0;
        return -1;
    case VARIANCE_BINOMIAL:
        for (int i = 0; i < n; ++i) {
            const double m = mu[i];
            if (m <= 0.0 || m >= 1.0)
                return i;
            var[i] = m * (1.0 - m);
        }
        return -1;
    case VARIANCE_POISSON:
        for (int i = 0; i < n; ++i) {
            if (mu[i] <= 0.0)
                return i;
            var[i] = mu[i];
        }
        return -1;
    case VARIANCE_GAMMA:
        for (int i = 0; i < n; ++i) {
            if (mu[i] <= 0.0)
                return i;
            var[i] = mu[i] * mu[i];
        }
        return -1;
    case VARIANCE_INVERSE_GAUSSIAN:
        for (int i = 0; i < n; ++i) {
            if (mu[i] <= 0.0)
                return i;
            var[i] = mu[i] * mu[i] * mu[i];
        }
        return -1;
    default:
        zev4_error("Unknown vTyp value %d", code);
    }
}

void applyVarianceFunction(int code, const double* mu, int n, double* var) {
    const int i = computeVarianceFunction(code, mu, n, var);
    if (i >= 0)
        raiseMeanOutOfRange(code, mu[i], i);
}

// a log(a / b), with the limit 0 at a = 0.
static inline double ylogy(double a, double b) {
    return a == 0.0 ? 0.0 : a * log(a / b);
}

// The unit deviance of each variance function, times the prior weight w:
//   constant           w r^2
//   binomial           2 w (y log(y/mu) + (1-y) log((1-y)/(1-mu)))
//   Poisson            2 w (y log(y/mu) - r)
//   Gamma              2 w (-log(y/mu) + r/mu)
//   inverse Gaussian   w r^2 / (y mu^2)
// with r = y - mu.
double* accumulateDevianceResiduals(const double* mu, const double* weights, const double* y, int n,
                                    int varianceCode, double* sums, const int* groups) {
    if (varianceCode < VARIANCE_CONSTANT || varianceCode > VARIANCE_INVERSE_GAUSSIAN)
        zev4_error("Unknown vTyp value %d", varianceCode);
    for (int i = 0; i < n; ++i) {
        const double m = mu[i], yi = y[i], r = yi - m, w = weights ? weights[i] : 1.0;
        double d;
        switch (varianceCode) {
        case VARIANCE_CONSTANT:
            d = w * r * r;
            break;
        case VARIANCE_BINOMIAL:
            d = 2.0 * w * (ylogy(yi, m) + ylogy(1.0 - yi, 1.0 - m));
            break;
        case VARIANCE_POISSON:
            d = 2.0 * w * (ylogy(yi, m) - r);
            break;
        case VARIANCE_GAMMA:
            d = 2.0 * w * (-log(yi / m) + r / m);
            break;
        default:
            d = w * r * r / (yi * m * m);
            break;
        }
        sums[groups ? groups[i] - 1 : 0] += d;
    }
    return sums;
}
