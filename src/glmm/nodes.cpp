// SPDX-License-Identifier: GPL-2.0-or-later
// Sums of deviance residuals for the Laplace and quadrature deviances
// (nodes.h): at the means the model holds, and at a node combination of
// the adaptive quadrature in one pass per node over the observations.
//
// A node needs of the conditional means only eta, mu and the deviance
// residual: no muEta, variance, residuals or sums of squares, and nothing
// of the model is written, so that u and the means stay at the mode.
// eta and mu are formed by the same operations as the conditional-mean
// update (means.cpp), so a node's means are the update's to the bit.
#include "nodes.h"
#include "families.h"
#include <math.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>

using namespace families;

// A product of binary probabilities (each at least about 2^-53: the links
// keep mu within [eps, 1 - eps]) is multiplied by 2^900 whenever it falls
// below 2^-900, so it stays a normal number; `rescalings` counts the
// factors taken.
static const double PRODUCT_FLOOR = 0x1p-900, PRODUCT_RESCALE = 0x1p900;
static const double RESCALE_DEVIANCE = 1800.0 * M_LN2; // -2 log(2^-900)

// mu where y = 1, 1 - mu where y = 0, without a branch on y (which
// follows no pattern): one of the two products is the exact zero.
static inline double binaryProbability(double y, double mu) {
    return y * mu + (1.0 - y) * (1.0 - mu);
}

static inline void multiplyProbability(double p, double& product, double& rescalings) {
    product *= p;
    if (product < PRODUCT_FLOOR) {
        product *= PRODUCT_RESCALE;
        rescalings += 1.0;
    }
}

// The products of `levels` sums turned into their deviance residual sums.
static void finishProducts(double* sums, const double* rescalings, int levels) {
    for (int k = 0; k < levels; ++k)
        sums[k] = -2.0 * log(sums[k]) + RESCALE_DEVIANCE * rescalings[k];
}

int hasNodePass(const GeneralizedModelView* view) {
    return view->generalized && !view->nonlinear && view->base.s == 1 &&
           isCodedLink(view->linkType) && isVarianceCode(view->varianceType);
}

int hasBinaryResponses(const GeneralizedModelView* view) {
    if (view->varianceType != VARIANCE_BINOMIAL)
        return 0;
    const double *y = view->base.y, *pWt = view->base.pWt;
    int binary = 1;
    for (int i = 0; i < view->base.n; ++i)
        binary &= (y[i] == 0.0) | (y[i] == 1.0);
    if (pWt)
        for (int i = 0; i < view->base.n; ++i)
            binary &= pWt[i] == 1.0;
    return binary;
}

// The deviance residual sum of all n observations when their responses
// are binary, NaN otherwise. The residual of a binary response with prior
// weight 1 is 2 (log(1 / p) + 0) (the binomial formula, one of its terms
// zero), which is 2 log(1 / p) to the bit: the sum is the general one's
// without the branches on the response (which follow no pattern), the
// divisions of a block first (packed where the compiler can).
template <int Count>
static inline void formBinaryReciprocals(const double* __restrict y, const double* __restrict mu,
                                         double* __restrict reciprocals) {
    for (int i = 0; i < Count; ++i)
        reciprocals[i] = 1.0 / binaryProbability(y[i], mu[i]);
}

static double sumBinaryDevianceResiduals(const double* y, const double* mu, int n) {
    const int BLOCK = 256;
    double reciprocals[BLOCK];
    double sum = 0.0;
    int binary = 1;
    for (int first = 0; first < n; first += BLOCK) {
        const int length = n - first < BLOCK ? n - first : BLOCK;
        if (length == BLOCK)
            formBinaryReciprocals<BLOCK>(y + first, mu + first, reciprocals);
        else
            for (int i = 0; i < length; ++i)
                formBinaryReciprocals<1>(y + first + i, mu + first + i, reciprocals + i);
        for (int i = 0; i < length; ++i) {
            binary &= (y[first + i] == 0.0) | (y[first + i] == 1.0);
            sum += 2.0 * log(reciprocals[i]);
        }
    }
    return binary ? sum : R_NaN;
}

double sumDevianceResiduals(const GeneralizedModelView* view) {
    const int n = view->base.n;
    const double *y = view->base.y, *mu = view->base.mu, *pWt = view->base.pWt;
    int unitWeights = pWt == NULL;
    if (view->varianceType == VARIANCE_BINOMIAL && !unitWeights) {
        unitWeights = 1;
        for (int i = 0; i < n; ++i)
            unitWeights &= pWt[i] == 1.0;
    }
    if (view->varianceType == VARIANCE_BINOMIAL && unitWeights) {
        const double sum = sumBinaryDevianceResiduals(y, mu, n);
        if (!ISNAN(sum) || hasBinaryResponses(view))
            return sum;
    }
    double sum = 0.0;
    accumulateDevianceResiduals(mu, pWt, y, n, view->varianceType, &sum, NULL);
    return sum;
}

void sumModeDevianceResiduals(const GeneralizedModelView* view, const int* codes, int levels,
                              int binary, double* sums, double* scratch) {
    const int n = view->base.n;
    const double *y = view->base.y, *mu = view->base.mu;
    if (!binary) {
        for (int k = 0; k < levels; ++k)
            sums[k] = 0.0;
        accumulateDevianceResiduals(mu, view->base.pWt, y, n, view->varianceType, sums, codes);
        return;
    }
    for (int k = 0; k < levels; ++k) {
        sums[k] = 1.0;
        scratch[k] = 0.0;
    }
    for (int i = 0; i < n; ++i) {
        const int k = codes[i] - 1;
        multiplyProbability(binaryProbability(y[i], mu[i]), sums[k], scratch[k]);
    }
    finishProducts(sums, scratch, levels);
}

// exp(x) for |x| <= 700 (a normal number whose products with another
// such stay finite and accurate), else NaN.
static inline double boundedExponential(double x) {
    return x >= -700.0 && x <= 700.0 ? exp(x) : R_NaN;
}

int hasNodeFactors(const GeneralizedModelView* view) {
    if (!view->singleEntryColumns)
        return 0;
    int exponential = 0;
    withLink(view->linkType,
             [&](const auto& link) { exponential = std::decay_t<decltype(link)>::exponential; });
    if (!exponential)
        return 0;
    const double* ax = (const double*)view->base.a.x;
    const int n = view->base.n;
    int equal = 1;
    for (int i = 1; i < n; ++i)
        equal &= ax[i] == ax[0];
    return equal;
}

void formModeTranscendentals(const GeneralizedModelView* view, double* transcendentals) {
    const double* eta = view->base.eta;
    for (int i = 0; i < view->base.n; ++i)
        transcendentals[i] = boundedExponential(eta[i]);
}

void formNodeFactors(const GeneralizedModelView* view, double scale, const double* shift,
                     int stride, double* factors) {
    const double a = view->base.n > 0 ? ((const double*)view->base.a.x)[0] : 0.0;
    const int* perm = view->base.perm;
    for (int k = 0; k < view->base.q; ++k)
        factors[(size_t)(perm ? perm[k] : k) * stride] = boundedExponential(a * (scale * shift[k]));
}

int hasBatchedNodePass(const GeneralizedModelView* view) {
    return view->linkType == LINK_LOGIT;
}

// Bounds of exp(eta) for -30 <= eta <= 30 with room for rounding: a
// product inside them where eta is inside the interval is the exponential.
static const double SMALLEST_PRODUCT = 1e-14, LARGEST_PRODUCT = 1e14;

// t[i] := the transcendental of a staged exponential link at eta[i] for
// `length` observations from the products atMode[i] factors[effect[i]],
// with the link's own call where a product cannot stand for it (the
// products first without a branch, then the rare calls).
template <class Link>
static void
formFactoredTranscendentals(const Link& link, const double* __restrict eta,
                            const double* __restrict atMode, const double* __restrict factors,
                            const int* __restrict effect, int length, double* __restrict t) {
    int exact = 1;
    for (int i = 0; i < length; ++i) {
        const double e = eta[i], product = atMode[i] * factors[effect[i]];
        exact &=
            (e >= -30.0) & (e <= 30.0) & (product > SMALLEST_PRODUCT) & (product < LARGEST_PRODUCT);
        t[i] = product;
    }
    if (!exact)
        for (int i = 0; i < length; ++i) {
            const double e = eta[i];
            if (!(e >= -30.0 && e <= 30.0 && t[i] > SMALLEST_PRODUCT && t[i] < LARGEST_PRODUCT))
                t[i] = link.transcendental(e);
        }
}

// p[i] := the binary probabilities of `Count` observations from the means
// of a staged link whose means never leave the range: with `Count` a
// constant the compiler may run it on packed doubles (the same bits).
template <int Count, class Link>
static inline void finishBinaryProbabilities(const Link& link, const double* __restrict eta,
                                             const double* __restrict t, const double* __restrict y,
                                             double* __restrict p) {
    for (int i = 0; i < Count; ++i) {
        double m, d;
        link.finish(eta[i], t[i], m, d);
        p[i] = binaryProbability(y[i], m);
    }
}

// Products that are exp(eta) for an eta well inside (-30, 30), where the
// logit takes exp(eta) unclamped: log(1e-13) = -29.93.
static const double INSIDE_LOGIT_LOWER = 1e-13, INSIDE_LOGIT_UPPER = 1e13;

// Observation j of a batch: t = t at the mode times the lanes' factors
// (or the logit's call at eta), the binary probabilities, and the lanes'
// products of its level.
static void accumulateBatchObservation(const GeneralizedModelView* view, const double* w,
                                       const double* transcendentals, const double* factors,
                                       const int* codes, int j, double* sums, double* scratch) {
    const int B = NODE_BATCH;
    const LogitLink link;
    const double atMode = transcendentals[j], response = view->base.y[j];
    const double* factor = factors + (size_t)((const int*)view->base.a.i)[j] * B;
    double* product = sums + (size_t)(codes[j] - 1) * B;
    double* rescalings = scratch + (size_t)(codes[j] - 1) * B;
    for (int b = 0; b < B; ++b) {
        double t = atMode * factor[b];
        if (!(t >= INSIDE_LOGIT_LOWER && t <= INSIDE_LOGIT_UPPER)) {
            double eta;
            formLinearPredictor(view, w + (size_t)b * view->base.q, j, j + 1, &eta);
            t = link.transcendental(eta);
        }
        double m, d;
        link.finish(0.0, t, m, d);
        multiplyProbability(binaryProbability(response, m), product[b], rescalings[b]);
    }
}

#if defined(__SSE2__)
// The same for observations whose products all lie inside the bounds, on
// packed pairs of lanes: the operations of the logit's finish and of
// binaryProbability in their order (the same bits). Returns 0, doing
// nothing, for an observation that needs the logit's call.
static inline int accumulatePackedObservation(const double* transcendentals, const double* factors,
                                              const int* effect, const double* y, const int* codes,
                                              int j, double* sums, double* scratch) {
    const int B = NODE_BATCH;
    const __m128d atMode = _mm_set1_pd(transcendentals[j]), one = _mm_set1_pd(1.0);
    const __m128d lower = _mm_set1_pd(INSIDE_LOGIT_LOWER), upper = _mm_set1_pd(INSIDE_LOGIT_UPPER);
    const double* factor = factors + (size_t)effect[j] * B;
    __m128d t[B / 2];
    int inside = 3;
    for (int b = 0; b < B / 2; ++b) {
        t[b] = _mm_mul_pd(atMode, _mm_loadu_pd(factor + 2 * b));
        inside &= _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(t[b], lower), _mm_cmple_pd(t[b], upper)));
    }
    if (inside != 3)
        return 0;
    const __m128d response = _mm_set1_pd(y[j]), other = _mm_set1_pd(1.0 - y[j]);
    const __m128d floor = _mm_set1_pd(PRODUCT_FLOOR);
    double* product = sums + (size_t)(codes[j] - 1) * B;
    int small = 0;
    for (int b = 0; b < B / 2; ++b) {
        const __m128d m = _mm_div_pd(t[b], _mm_add_pd(one, t[b]));
        const __m128d p =
            _mm_add_pd(_mm_mul_pd(response, m), _mm_mul_pd(other, _mm_sub_pd(one, m)));
        const __m128d value = _mm_mul_pd(_mm_loadu_pd(product + 2 * b), p);
        _mm_storeu_pd(product + 2 * b, value);
        small |= _mm_movemask_pd(_mm_cmplt_pd(value, floor));
    }
    if (small) {
        double* rescalings = scratch + (size_t)(codes[j] - 1) * B;
        for (int b = 0; b < B; ++b)
            if (product[b] < PRODUCT_FLOOR) {
                product[b] *= PRODUCT_RESCALE;
                rescalings[b] += 1.0;
            }
    }
    return 1;
}
#endif

void sumBatchedNodeDevianceResiduals(const GeneralizedModelView* view, const double* w,
                                     const double* transcendentals, const double* factors,
                                     const int* codes, int levels, double* sums, double* scratch) {
    formFixedPredictor(view, view->base.fixef);
    for (size_t k = 0; k < (size_t)levels * NODE_BATCH; ++k) {
        sums[k] = 1.0;
        scratch[k] = 0.0;
    }
    const int* effect = (const int*)view->base.a.i;
    for (int j = 0; j < view->base.n; ++j) {
#if defined(__SSE2__)
        if (accumulatePackedObservation(transcendentals, factors, effect, view->base.y, codes, j,
                                        sums, scratch))
            continue;
#endif
        accumulateBatchObservation(view, w, transcendentals, factors, codes, j, sums, scratch);
    }
    finishProducts(sums, scratch, levels * NODE_BATCH);
}

// The pass at one node for a link and variance pair, in blocks of
// observations: eta of the block as the conditional means form it, the
// calls of a staged link back to back (or, with `Factored`, t at the mode
// times the node's factor), then mu and the residuals. With `Binary`
// (binomial variance only) `sums` are products and `rescalings` count
// their factors.
template <bool Binary, bool Factored, class Link, class Variance>
static int accumulateAtNode(const GeneralizedModelView* view, const Link& link,
                            const NodeEffects* effects, const int* codes, double* sums,
                            double* rescalings, double* outsideMean) {
    const int n = view->base.n;
    const int* ai = (const int*)view->base.a.i;
    const double *y = view->base.y, *pWt = view->base.pWt;
    const double *w = effects->w, *atMode = effects->transcendentals, *factors = effects->factors;
    constexpr bool alwaysInRange = Variance::template alwaysInRange<Link>();
    const int BLOCK = 256;
    double eta[BLOCK], transcendentals[BLOCK], probabilities[BLOCK];
    for (int first = 0; first < n; first += BLOCK) {
        const int length = n - first < BLOCK ? n - first : BLOCK;
        formLinearPredictor(view, w, first, first + length, eta);
        if constexpr (Link::staged) {
            if constexpr (Factored)
                formFactoredTranscendentals(link, eta, atMode + first, factors, ai + first, length,
                                            transcendentals);
            else
                for (int i = 0; i < length; ++i)
                    transcendentals[i] = link.transcendental(eta[i]);
        }
        if constexpr (Binary && Link::staged && alwaysInRange) {
            if (length == BLOCK)
                finishBinaryProbabilities<BLOCK>(link, eta, transcendentals, y + first,
                                                 probabilities);
            else
                for (int i = 0; i < length; ++i)
                    finishBinaryProbabilities<1>(link, eta + i, transcendentals + i, y + first + i,
                                                 probabilities + i);
            for (int i = 0; i < length; ++i) {
                const int k = codes[first + i] - 1;
                multiplyProbability(probabilities[i], sums[k], rescalings[k]);
            }
            continue;
        }
        for (int i = 0; i < length; ++i) {
            const int j = first + i;
            double m, d;
            if constexpr (Link::staged)
                link.finish(eta[i], transcendentals[i], m, d);
            else
                link(eta[i], m, d);
            if (!alwaysInRange && !Variance::inRange(m)) {
                *outsideMean = m;
                return j;
            }
            const int k = codes[j] - 1;
            if constexpr (Binary)
                multiplyProbability(binaryProbability(y[j], m), sums[k], rescalings[k]);
            else
                sums[k] += Variance::deviance(y[j], m, pWt ? pWt[j] : 1.0);
        }
    }
    return -1;
}

int sumNodeDevianceResiduals(const GeneralizedModelView* view, const NodeEffects* effects,
                             const int* codes, int levels, int binary, double* sums,
                             double* scratch, double* outsideMean) {
    formFixedPredictor(view, view->base.fixef);
    for (int k = 0; k < levels; ++k) {
        sums[k] = binary ? 1.0 : 0.0;
        scratch[k] = 0.0;
    }
    const bool factored = effects->factors != NULL;
    int outside = -1;
    withLink(view->linkType, [&](const auto& link) {
        using Link = std::decay_t<decltype(link)>;
        withVariance(view->varianceType, [&](auto variance) {
            using Variance = decltype(variance);
            constexpr bool binomial = std::is_same<Variance, BinomialVariance>::value;
            if constexpr (Link::exponential) {
                if (factored) {
                    if constexpr (binomial)
                        if (binary) {
                            outside = accumulateAtNode<true, true, Link, Variance>(
                                view, link, effects, codes, sums, scratch, outsideMean);
                            return;
                        }
                    outside = accumulateAtNode<false, true, Link, Variance>(
                        view, link, effects, codes, sums, scratch, outsideMean);
                    return;
                }
            }
            if constexpr (binomial)
                if (binary) {
                    outside = accumulateAtNode<true, false, Link, Variance>(
                        view, link, effects, codes, sums, scratch, outsideMean);
                    return;
                }
            outside = accumulateAtNode<false, false, Link, Variance>(view, link, effects, codes,
                                                                     sums, scratch, outsideMean);
        });
    });
    if (binary && outside < 0)
        finishProducts(sums, scratch, levels);
    return outside;
}
