// SPDX-License-Identifier: GPL-2.0-or-later
// The deviance residuals of the Laplace and quadrature deviances, summed
// over all observations or by level: from the means the model holds, and
// at a node combination of the quadrature in one pass over the
// observations that writes nothing of the model (eta at the node, the
// mean by the inverse link, the deviance residual added to its level's
// sum).
//
// Binary responses (binomial variance, every y 0 or 1, every prior weight
// 1) have d_i = -2 log p_i, p_i = mu_i where y_i = 1 and 1 - mu_i where
// y_i = 0. The quadrature's level sums of them are formed as -2 log of
// the product of their p_i: one logarithm per level and node instead of
// one per observation. The p_i are the values whose logarithm the
// residuals' own formula takes (1 - mu included), so the two forms differ
// only by the rounding of the products and logarithms, a few units in the
// last place per observation.
#ifndef VORU_GLMM_NODES_H
#define VORU_GLMM_NODES_H

#include "view.h"

// eta[i - first] := offset + X fixef + A' w of observations first ...
// last - 1 (w: the random effects in design order, q entries; the fixed
// predictor formed), as every pass over the means forms it (means.cpp).
void formLinearPredictor(const GeneralizedModelView* view, const double* w, int first, int last,
                         double* eta);

// 1 when the model is a generalised model of one parameter block with a
// coded link and variance: the quadrature's pass at a node applies (else
// the quadrature runs the conditional-mean update at each node).
int hasNodePass(const GeneralizedModelView* view);

// 1 when the responses are binary in the sense above.
int hasBinaryResponses(const GeneralizedModelView* view);

// The sum of the deviance residuals of all observations at the means the
// model holds ("mu") in ascending order of the observations, to the bit
// the sum of the residuals' own formula (binary responses, found in the
// same pass, without its branches).
double sumDevianceResiduals(const GeneralizedModelView* view);

// sums[codes[i] - 1] += the deviance residual of observation i at the
// means the model holds ("mu"), in ascending i; with `binary`
// (hasBinaryResponses) formed by products. The `levels` sums are set
// here; `scratch` holds `levels` doubles.
void sumModeDevianceResiduals(const GeneralizedModelView* view, const int* codes, int levels,
                              int binary, double* sums, double* scratch);

// Random intercepts under an exponential link (families.h): every column
// of "A" holds one stored entry and all entries are equal (a), so that a
// node, which moves random effect r by h_r, multiplies exp(eta) of each of
// its observations by exp(a h_r). The passes at the nodes then take
// t = exp(eta) at the mode times that factor instead of an exponential
// per observation and node (t agrees with exp(eta) at the node to a few
// units in the last place); an observation whose eta at the node lies
// beyond +-30, or whose product is not the exponential of such an eta
// (a factor or t at the mode out of range), takes the link's own call.
// 1 when the model's passes can take the factors.
int hasNodeFactors(const GeneralizedModelView* view);
// transcendentals[i] := exp(eta[i]) at the model's means (n entries;
// NaN, so never taken, where |eta[i]| > 700).
void formModeTranscendentals(const GeneralizedModelView* view, double* transcendentals);
// factors[perm[k] stride] := exp(a (scale shift[k])) for the node's shift
// of u (u's own order, q entries; NaN where |a scale shift[k]| > 700).
void formNodeFactors(const GeneralizedModelView* view, double scale, const double* shift,
                     int stride, double* factors);

// Binary responses under the logit with factors take NODE_BATCH node
// combinations in one pass over the observations: the passes of the
// combinations one by one, lane by lane (the same bits), with what an
// observation reads loaded once.
enum { NODE_BATCH = 8 };
// 1 when a model with hasNodeFactors and binary responses takes batches:
// the logit link.
int hasBatchedNodePass(const GeneralizedModelView* view);
// sums[k NODE_BATCH + b] := the deviance residual sum of level k at node
// combination b of a batch, b < NODE_BATCH: w + b q its random effects in
// design order, factors[r NODE_BATCH + b] its factors (formNodeFactors
// with stride NODE_BATCH), transcendentals those at the mode. `scratch`
// holds levels NODE_BATCH doubles.
void sumBatchedNodeDevianceResiduals(const GeneralizedModelView* view, const double* w,
                                     const double* transcendentals, const double* factors,
                                     const int* codes, int levels, double* sums, double* scratch);

// The random effects of a node and, with hasNodeFactors, what its pass
// multiplies: w in design order (q entries, A' w the random part of eta),
// the transcendentals at the mode and the node's factors in design order
// (both NULL without factors).
struct NodeEffects {
    const double *w, *transcendentals, *factors;
};

// The same sums at a node on a model with hasNodePass:
// eta = offset + X fixef + A' w formed as the conditional means form it,
// mu by the inverse link, nothing of the model written. Returns -1, or
// the first observation whose mean is outside the variance function's
// range (its mean in *outsideMean; the sums are then incomplete).
int sumNodeDevianceResiduals(const GeneralizedModelView* view, const NodeEffects* effects,
                             const int* codes, int levels, int binary, double* sums,
                             double* scratch, double* outsideMean);

#endif
