// SPDX-License-Identifier: GPL-2.0-or-later
// The link and variance functions of one observation, as small function
// objects, so that the loops over the observations (the tables on arrays
// in links.cpp, the conditional means in means.cpp) are written once per
// link and variance pair and the compiler inlines the formulas into them.
// Each formula exists here only: every caller gets the same bits.
//
// A link maps eta to mu and dmu/deta. A `staged` link splits the map into
// its one call of the mathematical library, t = transcendental(eta), and
// the arithmetic that follows, finish(eta, t, mu, muEta), so that a loop
// can run the calls of a block of observations back to back and the
// arithmetic in a loop without calls; operator() composes the two. The
// call of an `exponential` staged link is exp(eta) for -30 <= eta <= 30,
// so that there t(eta + h) = t(eta) exp(h) up to rounding. The flags of
// a link say where its mu always lies, whatever eta (NaN aside, which
// every range check lets pass):
//   insideUnitInterval  0 < mu < 1 (the clamped logit and complementary
//                       log-log: mu lies in [eps, 1 - eps]);
//   positive            mu > 0 (the log link: mu >= eps).
// A variance function checks mu against its range and gives var(mu);
// alwaysInRange<Link>() is true when the link's flags imply the range, so
// that the check can never fail for that pair.
#ifndef VORU_GLMM_FAMILIES_H
#define VORU_GLMM_FAMILIES_H

#include <voru/glmm.h>
#include <voru/errors.h>
#include <Rmath.h>
#include <float.h>
#include <math.h>

namespace families {

const double EPSILON = DBL_EPSILON; // 2^-52
const double ONE_MINUS_EPSILON = 1.0 - DBL_EPSILON;

// The probit thresholds: the standard-normal quantiles of epsilon and of
// 1 - epsilon, computed once per process (links.cpp).
void getProbitThresholds(double* lower, double* upper);

// mu = t / (1 + t), t = exp(eta) clamped to [eps, 1/eps] beyond |eta| > 30;
// dmu/deta = mu (1 - mu).
struct LogitLink {
    static constexpr bool insideUnitInterval = true, positive = true, staged = true,
                          exponential = true;
    inline double transcendental(double e) const {
        return e < -30.0 ? EPSILON : (e > 30.0 ? 1.0 / EPSILON : exp(e));
    }
    inline void finish(double, double t, double& mu, double& muEta) const {
        const double m = t / (1.0 + t);
        mu = m;
        muEta = m * (1.0 - m);
    }
    inline void operator()(double e, double& mu, double& muEta) const {
        finish(e, transcendental(e), mu, muEta);
    }
};

// mu = Phi(eta), clamped to eps and 1 - eps beyond the thresholds;
// dmu/deta = max(phi(eta), eps).
struct ProbitLink {
    static constexpr bool insideUnitInterval = false, positive = false, staged = false,
                          exponential = false;
    double lower, upper;
    ProbitLink() { getProbitThresholds(&lower, &upper); }
    inline void operator()(double e, double& mu, double& muEta) const {
        mu = e < lower ? EPSILON : (e > upper ? ONE_MINUS_EPSILON : Rf_pnorm5(e, 0.0, 1.0, 1, 0));
        const double density = Rf_dnorm4(e, 0.0, 1.0, 0);
        muEta = density < EPSILON ? EPSILON : density;
    }
};

// mu = 1 - exp(-t), t = exp(eta) clamped beyond |eta| > 30, mu capped to
// [eps, 1 - eps]; dmu/deta = t exp(-t).
struct CloglogLink {
    static constexpr bool insideUnitInterval = true, positive = true, staged = false,
                          exponential = false;
    inline void operator()(double e, double& mu, double& muEta) const {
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
        mu = m;
        muEta = t * exp(-t);
    }
};

struct IdentityLink {
    static constexpr bool insideUnitInterval = false, positive = false, staged = false,
                          exponential = false;
    inline void operator()(double e, double& mu, double& muEta) const {
        mu = e;
        muEta = 1.0;
    }
};

// mu = dmu/deta = max(exp(eta), eps).
struct LogLink {
    static constexpr bool insideUnitInterval = false, positive = true, staged = true,
                          exponential = true;
    inline double transcendental(double e) const { return exp(e); }
    inline void finish(double, double t, double& mu, double& muEta) const {
        mu = muEta = t < EPSILON ? EPSILON : t;
    }
    inline void operator()(double e, double& mu, double& muEta) const {
        finish(e, transcendental(e), mu, muEta);
    }
};

// eta = sqrt(mu): mu = eta^2, dmu/deta = 2 eta.
struct SqrtLink {
    static constexpr bool insideUnitInterval = false, positive = false, staged = false,
                          exponential = false;
    inline void operator()(double e, double& mu, double& muEta) const {
        mu = e * e;
        muEta = 2.0 * e;
    }
};

// eta = mu^2: mu = sqrt(eta), dmu/deta = 1 / (2 sqrt(eta)).
struct SquareLink {
    static constexpr bool insideUnitInterval = false, positive = false, staged = false,
                          exponential = false;
    inline void operator()(double e, double& mu, double& muEta) const {
        const double root = sqrt(e);
        mu = root;
        muEta = 1.0 / (2.0 * root);
    }
};

// mu = 1 / eta, dmu/deta = -1 / eta^2.
struct InverseLink {
    static constexpr bool insideUnitInterval = false, positive = false, staged = false,
                          exponential = false;
    inline void operator()(double e, double& mu, double& muEta) const {
        mu = 1.0 / e;
        muEta = -1.0 / (e * e);
    }
};

// a log(a / b), with the limit 0 at a = 0.
inline double ylogy(double a, double b) {
    return a == 0.0 ? 0.0 : a * log(a / b);
}

// The range checks are written so that a NaN mu passes them. deviance(y,
// mu, w) is the unit deviance times the prior weight w, with r = y - mu:
//   constant           w r^2
//   binomial           2 w (y log(y/mu) + (1-y) log((1-y)/(1-mu)))
//   Poisson            2 w (y log(y/mu) - r)
//   Gamma              2 w (-log(y/mu) + r/mu)
//   inverse Gaussian   w r^2 / (y mu^2)
struct ConstantVariance {
    template <class Link> static constexpr bool alwaysInRange() { return true; }
    static inline bool inRange(double) { return true; }
    static inline double of(double) { return 1.0; }
    static inline double deviance(double y, double m, double w) {
        const double r = y - m;
        return w * r * r;
    }
};

struct BinomialVariance {
    template <class Link> static constexpr bool alwaysInRange() { return Link::insideUnitInterval; }
    static inline bool inRange(double m) { return !(m <= 0.0 || m >= 1.0); }
    static inline double of(double m) { return m * (1.0 - m); }
    static inline double deviance(double y, double m, double w) {
        return 2.0 * w * (ylogy(y, m) + ylogy(1.0 - y, 1.0 - m));
    }
};

struct PoissonVariance {
    template <class Link> static constexpr bool alwaysInRange() { return Link::positive; }
    static inline bool inRange(double m) { return !(m <= 0.0); }
    static inline double of(double m) { return m; }
    static inline double deviance(double y, double m, double w) {
        return 2.0 * w * (ylogy(y, m) - (y - m));
    }
};

struct GammaVariance {
    template <class Link> static constexpr bool alwaysInRange() { return Link::positive; }
    static inline bool inRange(double m) { return !(m <= 0.0); }
    static inline double of(double m) { return m * m; }
    static inline double deviance(double y, double m, double w) {
        return 2.0 * w * (-log(y / m) + (y - m) / m);
    }
};

struct InverseGaussianVariance {
    template <class Link> static constexpr bool alwaysInRange() { return Link::positive; }
    static inline bool inRange(double m) { return !(m <= 0.0); }
    static inline double of(double m) { return m * m * m; }
    static inline double deviance(double y, double m, double w) {
        const double r = y - m;
        return w * r * r / (y * m * m);
    }
};

// 1 when `code` is a link of the table that is coded (not cauchit), or a
// variance code of the table.
inline int isCodedLink(int code) {
    return code >= LINK_LOGIT && code <= LINK_INVERSE && code != LINK_CAUCHIT;
}
inline int isVarianceCode(int code) {
    return code >= VARIANCE_CONSTANT && code <= VARIANCE_INVERSE_GAUSSIAN;
}

// f(link) with the link object of `code`; raises the table's messages for
// cauchit and for a code outside the table.
template <class F> inline void withLink(int code, F&& f) {
    switch (code) {
    case LINK_LOGIT:
        f(LogitLink());
        return;
    case LINK_PROBIT:
        f(ProbitLink());
        return;
    case LINK_CAUCHIT:
        zev4_error("cauchit link not yet coded");
    case LINK_CLOGLOG:
        f(CloglogLink());
        return;
    case LINK_IDENTITY:
        f(IdentityLink());
        return;
    case LINK_LOG:
        f(LogLink());
        return;
    case LINK_SQRT:
        f(SqrtLink());
        return;
    case LINK_SQUARE:
        f(SquareLink());
        return;
    case LINK_INVERSE:
        f(InverseLink());
        return;
    default:
        zev4_error("General form of glmer_linkinv not yet written");
    }
}

// f(variance) with the variance object of `code`; raises "Unknown vTyp
// value %d" for a code outside the table.
template <class F> inline void withVariance(int code, F&& f) {
    switch (code) {
    case VARIANCE_CONSTANT:
        f(ConstantVariance());
        return;
    case VARIANCE_BINOMIAL:
        f(BinomialVariance());
        return;
    case VARIANCE_POISSON:
        f(PoissonVariance());
        return;
    case VARIANCE_GAMMA:
        f(GammaVariance());
        return;
    case VARIANCE_INVERSE_GAUSSIAN:
        f(InverseGaussianVariance());
        return;
    default:
        zev4_error("Unknown vTyp value %d", code);
    }
}

} // namespace families

#endif
