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
#include "families.h"

namespace families {

// Computed on first use and kept for the life of the process.
static double probitLower = 0.0, probitUpper = 0.0;
static int probitThresholdsReady = 0;

void getProbitThresholds(double* lower, double* upper) {
    if (!probitThresholdsReady) {
        probitLower = Rf_qnorm5(EPSILON, 0.0, 1.0, 1, 0);
        probitUpper = -probitLower;
        probitThresholdsReady = 1;
    }
    *lower = probitLower;
    *upper = probitUpper;
}

} // namespace families

using namespace families;

void applyInverseLink(int code, const double* eta, int n, double* mu, double* muEta) {
    if (n <= 0)
        return;
    withLink(code, [&](auto link) {
        for (int i = 0; i < n; ++i)
            link(eta[i], mu[i], muEta[i]);
    });
}

[[noreturn]] void raiseMeanOutOfRange(int code, double mu, int i) {
    if (code == VARIANCE_BINOMIAL)
        zev4_error("mu[i] must be in the range (0,1): mu = %g, i = %d", mu, i);
    zev4_error("mu[i] must be positive: mu = %g, i = %d", mu, i);
}

int computeVarianceFunction(int code, const double* mu, int n, double* var) {
    int outside = -1;
    withVariance(code, [&](auto variance) {
        for (int i = 0; i < n; ++i) {
            if (!variance.inRange(mu[i])) {
                outside = i;
                return;
            }
            var[i] = variance.of(mu[i]);
        }
    });
    return outside;
}

void applyVarianceFunction(int code, const double* mu, int n, double* var) {
    const int i = computeVarianceFunction(code, mu, n, var);
    if (i >= 0)
        raiseMeanOutOfRange(code, mu[i], i);
}

double* accumulateDevianceResiduals(const double* mu, const double* weights, const double* y, int n,
                                    int varianceCode, double* sums, const int* groups) {
    withVariance(varianceCode, [&](auto variance) {
        for (int i = 0; i < n; ++i)
            sums[groups ? groups[i] - 1 : 0] +=
                variance.deviance(y[i], mu[i], weights ? weights[i] : 1.0);
    });
    return sums;
}
