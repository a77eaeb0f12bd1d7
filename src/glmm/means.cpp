// SPDX-License-Identifier: GPL-2.0-or-later
// Conditional means: everything that depends on the fixed effects and the
// spherical random effects observation by observation.
//
//   gamma = offset + X fixef + A' P' u          (n s entries)
//   nonlinear:   eta = f(gamma), V = df/dgamma  (the model evaluated in "env")
//   generalised: mu = g^{-1}(eta), muEta = dmu/deta, var = v(mu)
//   resid = sqrtrWt (y - mu), weightedRSS = |resid|^2, uSquared = |u|^2,
//   pwrss = uSquared + weightedRSS, sigmaML = sqrt(pwrss / sum sqrtrWt^2).
#include "view.h"
#include "families.h"
#include "nodes.h"
#include <voru/errors.h>
#include <voru/model.h>
#include <R_ext/BLAS.h>
#include <string.h>
#include <type_traits>

// The nonlinear model's parameters (the column names of "V", decoded with
// the view) are length-n double vectors in "env"; each receives its block
// of gamma in place before "nlmodel" is evaluated there. The value goes
// into "eta", its "gradient" attribute into "V". Parameters copied before
// a failure keep their new values.
static void evaluateNonlinearModel(GeneralizedModelView* view, const double* gamma) {
    if (view->expansion != NULL)
        view->expansion->calls += 1;
    const int n = view->base.n, s = view->base.s;
    SEXP env = view->env;
    for (int j = 0; j < s; ++j) {
        SEXP symbol = view->parameterSymbols[j];
        SEXP parameter = Rf_findVarInFrame(env, symbol);
        if (TYPEOF(parameter) != REALSXP || XLENGTH(parameter) != n)
            zev4_error("Parameter %s in the environment must be a length %d numeric vector",
                       CHAR(PRINTNAME(symbol)), n);
        double* values = REAL(parameter);
        const double* block = gamma + (size_t)j * n;
        for (int i = 0; i < n; ++i)
            values[i] = block[i];
    }
    SEXP value = PROTECT(Rf_eval(view->nlmodel, env));
    if (TYPEOF(value) != REALSXP || XLENGTH(value) != n)
        zev4_error("evaluated model is not a numeric vector of length %d", n);
    SEXP gradient = Rf_getAttrib(value, zev4_gradientSym);
    if (TYPEOF(gradient) != REALSXP || !Rf_isMatrix(gradient))
        zev4_error("gradient attribute of evaluated model must be a numeric matrix");
    const int* dim = INTEGER(Rf_getAttrib(gradient, R_DimSymbol));
    if (dim[0] != n || dim[1] != s)
        zev4_error("gradient matrix must be of size %d by %d", n, s);
    const double* values = REAL(value);
    const double* derivatives = REAL(gradient);
    for (int i = 0; i < n; ++i)
        view->base.eta[i] = values[i];
    for (size_t k = 0; k < (size_t)n * s; ++k)
        view->base.v[k] = derivatives[k];
    UNPROTECT(1);
}

void evaluateNonlinearModelAt(GeneralizedModelView* view, const double* gamma) {
    void* mark = vmaxget();
    evaluateNonlinearModel(view, gamma);
    vmaxset(mark);
}

void formFixedPredictor(const GeneralizedModelView* view, const double* fixef) {
    FixedPredictor* predictor = view->fixedPredictor;
    const int ns = view->base.n * view->base.s, p = view->base.p;
    if (predictor->current &&
        (p == 0 || memcmp(predictor->fixef, fixef, (size_t)p * sizeof(double)) == 0))
        return;
    double* gamma = predictor->values;
    for (int i = 0; i < ns; ++i)
        gamma[i] = view->base.offset ? view->base.offset[i] : 0.0;
    if (p > 0) {
        const double one = 1.0;
        const int increment = 1;
        F77_CALL(dgemv)
        ("N", &ns, &p, &one, view->base.x, &ns, fixef, &increment, &one, gamma, &increment FCONE);
        memcpy(predictor->fixef, fixef, (size_t)p * sizeof(double));
    }
    predictor->current = 1;
}

void formLinearPredictor(const GeneralizedModelView* view, const double* w, int first, int last,
                         double* eta) {
    const int* ap = (const int*)view->base.a.p;
    const int* ai = (const int*)view->base.a.i;
    const double* ax = (const double*)view->base.a.x;
    const double* start = view->fixedPredictor->values + first;
    if (view->singleEntryColumns) {
        ai += first;
        ax += first;
        for (int i = 0; i < last - first; ++i)
            eta[i] = start[i] + (0.0 + ax[i] * w[ai[i]]);
    } else
        for (int i = 0; i < last - first; ++i) {
            double sum = 0.0;
            for (int k = ap[first + i]; k < ap[first + i + 1]; ++k)
                sum += ax[k] * w[ai[k]];
            eta[i] = start[i] + sum;
        }
}

// The sums of the update that follow the means: the residuals
// resid = sqrtrWt (y - mu), the weighted RSS and the sum of the squared
// residual weights (the denominator of sigmaML), accumulated in ascending i.
struct ResidualSums {
    double weightedRSS, squaredWeights;
};

static ResidualSums formResiduals(const GeneralizedModelView* view) {
    const double *y = view->base.y, *mu = view->base.mu, *sqrtrWt = view->base.sqrtrWt;
    double* resid = view->base.resid;
    double weightedRSS = 0.0, squaredWeights = 0.0;
    for (int i = 0; i < view->base.n; ++i) {
        const double w = sqrtrWt ? sqrtrWt[i] : 1.0;
        const double r = (y[i] - mu[i]) * w;
        resid[i] = r;
        weightedRSS += r * r;
        squaredWeights += w * w;
    }
    return ResidualSums{weightedRSS, squaredWeights};
}

// The means of observations first ... n - 1 by the whole link (after a mean
// outside the range: eta, mu and muEta are written for every observation).
template <class Link>
static void completeMeans(const GeneralizedModelView* view, const Link& link, const double* w,
                          int first) {
    double *eta = view->base.eta, *mu = view->base.mu, *muEta = view->base.muEta;
    formLinearPredictor(view, w, first, view->base.n, eta + first);
    for (int j = first; j < view->base.n; ++j)
        link(eta[j], mu[j], muEta[j]);
}

// The arithmetic of a staged link after its calls, for `Count` observations
// whose means are always in range: mu, muEta, var, the residuals and their
// squares (the sums follow in order). With `Count` a constant and no
// pointer overlapping another, the compiler may run it on packed doubles
// (the same bits: the operations are the same correctly rounded ones).
template <int Count, class Link, class Variance>
static inline void finishStagedMeans(const Link& link, const double* __restrict transcendental,
                                     const double* __restrict eta, const double* __restrict y,
                                     const double* __restrict sqrtrWt, double* __restrict mu,
                                     double* __restrict muEta, double* __restrict var,
                                     double* __restrict resid, double* __restrict squares) {
    for (int i = 0; i < Count; ++i) {
        double m, d;
        link.finish(eta[i], transcendental[i], m, d);
        mu[i] = m;
        muEta[i] = d;
        var[i] = Variance::of(m);
        const double r = (y[i] - m) * sqrtrWt[i];
        resid[i] = r;
        squares[i] = r * r;
    }
}

// The conditional means of a generalised model of one parameter block (A
// is q x n) in blocks of observations: eta = offset + X fixef + A' w from
// the fixed predictor, mu and muEta by the link (a staged link: its calls
// of the block first), var by the variance function after its range check
// and, when the pair's means can never leave the range, the residuals and
// their sums in the same pass (else in a second pass once every mean has
// passed). A mean outside the range ends the pass as the separate tables
// would: eta, mu and muEta are written for every observation, var before
// the failing one, the residuals not at all; its index is returned, else
// -1. Every sum runs in ascending order of the observations, so the
// blocks change no bit. (The arrays are read into locals first: the calls
// into the mathematical library could otherwise make the compiler reload
// them from the view at each observation.)
template <class Link, class Variance>
static int computeGeneralizedMeans(const GeneralizedModelView* view, const Link& link,
                                   const double* w, ResidualSums* sums) {
    const int n = view->base.n;
    const double *y = view->base.y, *sqrtrWt = view->base.sqrtrWt;
    double *eta = view->base.eta, *mu = view->base.mu, *muEta = view->base.muEta;
    double *var = view->base.var, *resid = view->base.resid;
    constexpr bool alwaysInRange = Variance::template alwaysInRange<Link>();
    const int BLOCK = 256;
    double transcendentals[BLOCK], squares[BLOCK];
    double weightedRSS = 0.0, squaredWeights = 0.0;
    for (int first = 0; first < n; first += BLOCK) {
        const int last = n - first < BLOCK ? n : first + BLOCK;
        formLinearPredictor(view, w, first, last, eta + first);
        if constexpr (Link::staged)
            for (int i = first; i < last; ++i)
                transcendentals[i - first] = link.transcendental(eta[i]);
        if constexpr (Link::staged && alwaysInRange) {
            if (sqrtrWt) {
                if (last - first == BLOCK)
                    finishStagedMeans<BLOCK, Link, Variance>(
                        link, transcendentals, eta + first, y + first, sqrtrWt + first, mu + first,
                        muEta + first, var + first, resid + first, squares);
                else
                    for (int i = first; i < last; ++i)
                        finishStagedMeans<1, Link, Variance>(
                            link, transcendentals + (i - first), eta + i, y + i, sqrtrWt + i,
                            mu + i, muEta + i, var + i, resid + i, squares + (i - first));
                for (int i = first; i < last; ++i) {
                    weightedRSS += squares[i - first];
                    squaredWeights += sqrtrWt[i] * sqrtrWt[i];
                }
                continue;
            }
        }
        for (int i = first; i < last; ++i) {
            double m, d;
            if constexpr (Link::staged)
                link.finish(eta[i], transcendentals[i - first], m, d);
            else
                link(eta[i], m, d);
            mu[i] = m;
            muEta[i] = d;
            if (!alwaysInRange && !Variance::inRange(m)) {
                completeMeans(view, link, w, i + 1);
                return i;
            }
            var[i] = Variance::of(m);
            if (alwaysInRange) {
                const double weight = sqrtrWt ? sqrtrWt[i] : 1.0;
                const double r = (y[i] - m) * weight;
                resid[i] = r;
                weightedRSS += r * r;
                squaredWeights += weight * weight;
            }
        }
    }
    *sums = alwaysInRange ? ResidualSums{weightedRSS, squaredWeights} : formResiduals(view);
    return -1;
}

// The first of `length` values that is not finite, or -1.
static int findNonFinite(const double* values, int length) {
    for (int i = 0; i < length; ++i)
        if (!R_FINITE(values[i]))
            return i;
    return -1;
}

// The update; a mean outside the variance function's range either raises
// the range message (`raiseOutOfRange`) or ends the update there with
// "eta", "mu", "muEta" and the entries of "var" before it written, "resid"
// and the deviance entries as they were, and plus infinity returned. A
// nonlinear model's parameters that are not finite are refused before the
// model is evaluated (with a message, or plus infinity); its values that
// are not finite give plus infinity where the range failure would.
static double updateConditionalMeans(GeneralizedModelView* view, int raiseOutOfRange) {
    const int n = view->base.n, p = view->base.p, q = view->base.q, ns = n * view->base.s;
    double* deviance = view->base.deviance;

    formFixedPredictor(view, view->base.fixef);
    // w = P' u: w[perm[k]] = u[k].
    double* w = view->permutedU;
    for (int k = 0; k < q; ++k)
        w[view->base.perm ? view->base.perm[k] : k] = view->base.u[k];

    ResidualSums sums;
    int outside = -1;
    if (view->generalized && !view->nonlinear && view->base.s == 1 &&
        families::isCodedLink(view->linkType) && families::isVarianceCode(view->varianceType)) {
        families::withLink(view->linkType, [&](const auto& link) {
            using Link = std::decay_t<decltype(link)>;
            families::withVariance(view->varianceType, [&](auto variance) {
                using Variance = decltype(variance);
                outside = computeGeneralizedMeans<Link, Variance>(view, link, w, &sums);
            });
        });
    } else {
        // The general order of the steps: gamma (the view's scratch for
        // nonlinear models, otherwise "eta" itself), the nonlinear model,
        // the link and the variance function as whole tables.
        void* mark = vmaxget();
        double* gamma = view->nonlinear ? view->gamma : view->base.eta;
        const double* start = view->fixedPredictor->values;
        for (int i = 0; i < ns; ++i)
            gamma[i] = start[i];
        addTransposedProduct(&view->base.a, w, gamma);
        if (view->nonlinear) {
            // The user's model never sees a parameter that is not a
            // number; a value that is not one makes the point one that
            // cannot be taken (plus infinity) where the caller allows it.
            const int parameter = findNonFinite(gamma, ns);
            if (parameter >= 0) {
                if (raiseOutOfRange)
                    voru_error("the parameters of the nonlinear model are not finite at "
                               "observation %d",
                               parameter % n + 1);
                return R_PosInf;
            }
            if (view->expansion != NULL && view->expansion->active)
                evaluateNonlinearExpansion(view, gamma);
            else
                evaluateNonlinearModel(view, gamma);
            if (!raiseOutOfRange && findNonFinite(view->base.eta, n) >= 0)
                return R_PosInf;
        }
        vmaxset(mark);
        if (view->generalized) {
            applyInverseLink(view->linkType, view->base.eta, n, view->base.mu, view->base.muEta);
            outside = computeVarianceFunction(view->varianceType, view->base.mu, n, view->base.var);
        } else {
            for (int i = 0; i < n; ++i)
                view->base.mu[i] = view->base.eta[i];
        }
        if (outside < 0)
            sums = formResiduals(view);
    }
    if (outside >= 0) {
        if (raiseOutOfRange)
            raiseMeanOutOfRange(view->varianceType, view->base.mu[outside], outside);
        return R_PosInf;
    }

    const double weightedRSS = sums.weightedRSS;
    double uSquared = 0.0;
    for (int k = 0; k < q; ++k)
        uSquared += view->base.u[k] * view->base.u[k];
    const double pwrss = uSquared + weightedRSS;
    deviance[weightedRSS_POS] = weightedRSS;
    deviance[uSquared_POS] = uSquared;
    deviance[pwrss_POS] = pwrss;

    if (view->base.commonScale == COMMON_SCALE_PROFILED) {
        const double denominator = view->base.sqrtrWt ? sums.squaredWeights : (double)n;
        deviance[sigmaML_POS] = sqrt(pwrss / denominator);
        deviance[sigmaREML_POS] = view->generalized || view->nonlinear
                                      ? NA_REAL
                                      : deviance[sigmaML_POS] * sqrt(n / (double)(n - p));
    }
    return pwrss;
}

double computeConditionalMeans(GeneralizedModelView* view) {
    return updateConditionalMeans(view, 1);
}

double computeConditionalMeansOrInfinity(GeneralizedModelView* view) {
    return updateConditionalMeans(view, 0);
}

// eta = offset + X fixef by the update's own dgemv (the fixed predictor), so
// that both see the same means; nothing of the model is written and
// nothing is allocated. A link and variance pair whose means cannot leave
// the range needs no pass at all.
int conditionalMeansInRangeAtZeroU(const GeneralizedModelView* view, const double* fixef,
                                   int raise) {
    if (!view->generalized)
        return 1;
    int alwaysInRange = 0;
    if (families::isCodedLink(view->linkType) && families::isVarianceCode(view->varianceType))
        families::withLink(view->linkType, [&](const auto& link) {
            families::withVariance(view->varianceType, [&](auto variance) {
                using Link = std::decay_t<decltype(link)>;
                alwaysInRange = decltype(variance)::template alwaysInRange<Link>();
            });
        });
    if (alwaysInRange)
        return 1;
    formFixedPredictor(view, fixef);
    const double* start = view->fixedPredictor->values;
    for (int i = 0; i < view->base.n; ++i) {
        double mu, muEta, var;
        applyInverseLink(view->linkType, start + i, 1, &mu, &muEta);
        if (computeVarianceFunction(view->varianceType, &mu, 1, &var) >= 0) {
            if (raise)
                raiseMeanOutOfRange(view->varianceType, mu, i);
            return 0;
        }
    }
    return 1;
}
