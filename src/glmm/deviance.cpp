// SPDX-License-Identifier: GPL-2.0-or-later
// Deviance of generalised and nonlinear models at the conditional mode u^
// of the random effects (found by PIRLS).
//
// Laplace approximation. Generalised models:
//   ML = discrepancy + |u^|^2 + log det(L)^2,
// discrepancy the sum of the deviance residuals. Nonlinear models, with
// the common scale profiled (sigma^2 = pwrss / n):
//   ML = log det(L)^2 + n (1 + log(2 pi pwrss / n)).
//
// Adaptive Gauss-Hermite quadrature (one grouping factor of nl levels, nre
// random effects per level). Given u the random effects are independent
// between levels, and the Hessian of the penalised objective in u's own
// (permuted) order is L L', block diagonal by level. Level k contributes
//   I_k = (2 pi sigma^2)^(-nre/2) integral exp(-a_k(u) / (2 sigma^2)) du,
//   a_k(u) = (deviance residuals of the level) + |u_k|^2.
// Substituting u = u^ + sigma L'^{-1} sqrt(2) x turns the Gaussian
// approximation of the integrand into exp(-|x|^2), so with the table
// (x_i, w_i) for the weight exp(-x^2),
//   I_k ~ |L_k|^{-1} pi^(-nre/2) sum_combinations W exp(c - a_k / (2 sigma^2)),
// W the product and c the sum of squares of the nodes of a combination,
// and ML = log det(L)^2 - 2 sum_k log(...). The sum is formed relative to
// a_k(u^), so that no exponential underflows for levels with many
// observations; with one point (x = 0, w = sqrt(pi)) it is the Laplace
// deviance. sigma = sigmaML when dims[scaleFlag] = 1, else 1; nonlinear
// models then add n log(2 pi pwrss / n) at the mode.
//
// In a fit (reportInvalidMeans) conditional means outside the family's
// range at u = 0 or at a quadrature node make the deviance plus infinity,
// with u back at the mode (or at 0); elsewhere they raise the range
// message.
#include "view.h"
#include "nodes.h"
#include <voru/lsq.h>
#include <voru/errors.h>
#include <voru/model.h>
#include <math.h>

static const double TWO_PI = 6.283185307179586;
static const double LOG_PI = 1.1447298858494002;

// Adaptive quadrature with many points on a vector term runs nAGQ^nre
// passes over the observations per evaluation: an interrupt is checked
// after every this many observations' worth of passes (a tenth of a
// second or so). An interrupt leaves u and the means at the mode, or, for
// a model without the node pass (nodes.h), at a node.
static const double interruptWork = 1e7;

void decodeQuadrature(GeneralizedModelView* view) {
    if (view->nAGQ < 1)
        zev4_error("nAGQ must be positive");
    if (view->nAGQ == 1)
        return;
    SEXP model = view->base.model;
    SEXP flist = R_do_slot(model, zev4_flistSym);
    if (TYPEOF(flist) != VECSXP || XLENGTH(flist) > 1)
        zev4_error("AGQ method requires a single grouping factor");
    if (view->quadrature == NULL)
        voru_error("the model was decoded for nAGQ = 1: no quadrature scratch");
    GeneralizedModelView::QuadratureScratch* scratch = view->quadrature;
    const int n = view->base.n, q = view->base.q, nAGQ = view->nAGQ;
    SEXP ghxSlot = R_do_slot(model, zev4_ghxSym), ghwSlot = R_do_slot(model, zev4_ghwSym);
    if (TYPEOF(ghxSlot) != REALSXP || XLENGTH(ghxSlot) != nAGQ)
        zev4_error("Slot %s must have length %d.", "ghx", nAGQ);
    if (TYPEOF(ghwSlot) != REALSXP || XLENGTH(ghwSlot) != nAGQ)
        zev4_error("Slot %s must have length %d.", "ghw", nAGQ);
    if (XLENGTH(flist) < 1)
        zev4_error("flist must be a list of factors");
    SEXP factor = VECTOR_ELT(flist, 0);
    SEXP levels = Rf_getAttrib(factor, R_LevelsSymbol);
    if (TYPEOF(factor) != INTSXP || !Rf_isFactor(factor) || XLENGTH(factor) != n ||
        TYPEOF(levels) != STRSXP || XLENGTH(levels) < 1)
        zev4_error("flist must be a list of factors");
    const int nl = (int)XLENGTH(levels);
    const int* codes = INTEGER(factor);
    for (int i = 0; i < n; ++i)
        if (codes[i] < 1 || codes[i] > nl)
            voru_error("the grouping factor in slot flist has a code outside its %d levels", nl);
    const int nre = q / nl;
    if (nre < 1 || nre * nl != q)
        voru_error("adaptive quadrature needs the same number of random effects for each of the "
                   "%d levels of the grouping factor in slot flist; dims['q'] = %d is not a "
                   "multiple of it",
                   nl, q);
    scratch->ghx = REAL(ghxSlot);
    scratch->ghw = REAL(ghwSlot);
    scratch->codes = codes;
    scratch->numLevels = nl;
    scratch->nre = nre;
    scratch->levelScratch = (double*)R_alloc(nl, sizeof(double));
    scratch->factors = (double*)R_alloc(q, sizeof(double));
    scratch->transcendentals = (double*)R_alloc(n > 0 ? n : 1, sizeof(double));
    scratch->batchEffects = scratch->batchFactors = scratch->batchSums = NULL;
    scratch->batchScratch = NULL;
    if (view->linkType == LINK_LOGIT && view->varianceType == VARIANCE_BINOMIAL &&
        view->singleEntryColumns) {
        double* batch = (double*)R_alloc(2 * ((size_t)q + nl) * NODE_BATCH, sizeof(double));
        scratch->batchEffects = batch;
        scratch->batchFactors = batch + (size_t)q * NODE_BATCH;
        scratch->batchSums = batch + 2 * (size_t)q * NODE_BATCH;
        scratch->batchScratch = scratch->batchSums + (size_t)nl * NODE_BATCH;
    }
    scratch->decoded = 1;
    scratch->binaryResponses = hasBinaryResponses(view);
}

static double laplaceDeviance(GeneralizedModelView* view) {
    double* deviance = view->base.deviance;
    const double discrepancy = sumDevianceResiduals(view);
    deviance[discrepancy_POS] = discrepancy;
    if (view->nonlinear) {
        const double n = view->base.n;
        return deviance[logDetL2_POS] + n * (1.0 + log(TWO_PI * deviance[pwrss_POS] / n));
    }
    return discrepancy + deviance[uSquared_POS] + deviance[logDetL2_POS];
}

// a[k] += sum_j w[k + j nl]^2: the penalty of each level from the random
// effects in design order.
static void addDesignPenalties(const double* w, int nl, int nre, double* a) {
    for (int j = 0; j < nre; ++j)
        for (int k = 0; k < nl; ++k) {
            const double value = w[k + j * nl];
            a[k] += value * value;
        }
}

// a[k] += sum_j u[place[k + j nl]]^2: the penalty of each level.
static void addLevelPenalties(const double* u, const int* place, int nl, int nre, double* a) {
    for (int j = 0; j < nre; ++j)
        for (int k = 0; k < nl; ++k) {
            const double value = u[place[k + j * nl]];
            a[k] += value * value;
        }
}

// The level objectives a[k] at u (u's own order, q entries) at a node
// combination: with the node pass, from one pass over the observations
// that leaves the model as it is; otherwise by the conditional-mean update
// at u ("u" and the means are then at the node). Returns 0 when a mean is
// outside its variance function's range in a fit (reportInvalidMeans);
// outside a fit that raises the range message.
static int sumNodeObjectives(GeneralizedModelView* view, const double* u, int nodePass,
                             int factored, int binary, double* a) {
    const GeneralizedModelView::QuadratureScratch* scratch = view->quadrature;
    const int q = view->base.q, nl = scratch->numLevels;
    if (nodePass) {
        // w = P' u: w[perm[k]] = u[k].
        double* w = view->permutedU;
        for (int k = 0; k < q; ++k)
            w[view->base.perm ? view->base.perm[k] : k] = u[k];
        const NodeEffects effects = {w, factored ? scratch->transcendentals : NULL,
                                     factored ? scratch->factors : NULL};
        double mean;
        const int outside = sumNodeDevianceResiduals(view, &effects, scratch->codes, nl, binary, a,
                                                     scratch->levelScratch, &mean);
        if (outside >= 0) {
            if (view->reportInvalidMeans)
                return 0;
            raiseMeanOutOfRange(view->varianceType, mean, outside);
        }
    } else {
        for (int i = 0; i < q; ++i)
            view->base.u[i] = u[i];
        if (!view->reportInvalidMeans)
            computeConditionalMeans(view);
        else if (computeConditionalMeansOrInfinity(view) == R_PosInf)
            return 0;
        sumModeDevianceResiduals(view, scratch->codes, nl, 0, a, scratch->levelScratch);
    }
    addLevelPenalties(u, scratch->place, nl, scratch->nre, a);
    return 1;
}

static double quadratureDeviance(GeneralizedModelView* view) {
    const int n = view->base.n, q = view->base.q, nAGQ = view->nAGQ;
    double* deviance = view->base.deviance;
    if (view->quadrature == NULL || !view->quadrature->decoded)
        voru_error("the model was decoded for nAGQ = 1: no quadrature scratch");
    const double *ghx = view->quadrature->ghx, *ghw = view->quadrature->ghw;
    const int* codes = view->quadrature->codes;
    const int nl = view->quadrature->numLevels, nre = view->quadrature->nre;
    const int nodePass = hasNodePass(view);
    const int binary = nodePass && view->quadrature->binaryResponses;
    const int factored = nodePass && hasNodeFactors(view);
    if (factored)
        formModeTranscendentals(view, view->quadrature->transcendentals);

    // The view's scratch (nl <= q and nre <= q, as decodeQuadrature checked).
    double *uHat = view->quadrature->uHat, *z = view->quadrature->z;
    double *a = view->quadrature->a, *aHat = view->quadrature->aHat, *G = view->quadrature->G;
    int *place = view->quadrature->place, *ptr = view->quadrature->ptr;
    // place[r] = the position in u (factor order) of design position r.
    for (int i = 0; i < q; ++i)
        place[view->base.perm ? view->base.perm[i] : i] = i;
    for (int i = 0; i < q; ++i)
        uHat[i] = view->base.u[i];
    // "mu" still holds the conditional means at the mode.
    sumModeDevianceResiduals(view, codes, nl, binary, aHat, view->quadrature->levelScratch);
    addLevelPenalties(uHat, place, nl, nre, aHat);
    for (int k = 0; k < nl; ++k)
        G[k] = 0.0;
    for (int j = 0; j < nre; ++j)
        ptr[j] = 0;

    const double sigma = view->scaleFlag == 1 ? deviance[sigmaML_POS] : 1.0;
    const double f = -0.5 / (sigma * sigma);
    const double logDetL2 = deviance[logDetL2_POS];
    GeneralizedModelView::QuadratureScratch* scratch = view->quadrature;
    // The combinations are taken in slots, in their order: one node pass
    // (or a batch of NODE_BATCH) at a time, the mode's combination (every
    // node at 0) with it, and G summed in the order of the combinations.
    const int batched = binary && factored && hasBatchedNodePass(view) && scratch->batchSums;
    const int lanes = batched ? (int)NODE_BATCH : 1;
    // (a rule may have several nodes at 0: the slots hold at most this many)
    enum { SLOT_CAPACITY = NODE_BATCH + 1 };
    double slotC[SLOT_CAPACITY], slotLogW[SLOT_CAPACITY];
    int slotLane[SLOT_CAPACITY];
    int slots = 0, pending = 0, outOfRange = 0, more = 1;
    double work = 0.0;
    while (more) {
        more = ptr[nre - 1] < nAGQ;
        if (more) {
            double logW = 0.0, c = 0.0;
            int atMode = 1;
            for (int j = 0; j < nre; ++j) {
                const double node = ghx[ptr[j]];
                logW += log(ghw[ptr[j]]);
                c += node * node;
                atMode &= node == 0.0;
            }
            slotC[slots] = c;
            slotLogW[slots] = logW;
            // Every node at 0: u is the mode, whose objectives are aHat
            // (the update at the mode would give its means to the bit).
            slotLane[slots] = atMode && nodePass ? -1 : pending;
            if (slotLane[slots] >= 0) {
                work += n;
                if (work >= interruptWork) {
                    work = 0.0;
                    R_CheckUserInterrupt();
                }
                for (int i = 0; i < q; ++i)
                    z[i] = 0.0;
                for (int j = 0; j < nre; ++j) {
                    const double node = ghx[ptr[j]];
                    for (int k = 0; k < nl; ++k)
                        z[place[k + j * nl]] = M_SQRT2 * node;
                }
                solveWithFactor(CHOLMOD_Lt, &view->base.l, z, q);
                if (batched) {
                    formNodeFactors(view, sigma, z, NODE_BATCH, scratch->batchFactors + pending);
                    double* w = scratch->batchEffects + (size_t)pending * q;
                    for (int i = 0; i < q; ++i)
                        w[view->base.perm ? view->base.perm[i] : i] = uHat[i] + sigma * z[i];
                } else {
                    if (factored)
                        formNodeFactors(view, sigma, z, 1, scratch->factors);
                    // z := u at the node
                    for (int i = 0; i < q; ++i)
                        z[i] = uHat[i] + sigma * z[i];
                }
                ++pending;
            }
            ++slots;
            ptr[0] += 1;
            for (int j = 0; j < nre - 1 && ptr[j] == nAGQ; ++j) {
                ptr[j] = 0;
                ptr[j + 1] += 1;
            }
        }
        if (more && pending < lanes && slots < SLOT_CAPACITY)
            continue;
        // The pending passes: a batch (its unused lanes repeat the first)
        // or the one node's.
        if (batched && pending > 0) {
            double *w = scratch->batchEffects, *factors = scratch->batchFactors;
            for (int lane = pending; lane < lanes; ++lane) {
                for (int r = 0; r < q; ++r)
                    factors[(size_t)r * NODE_BATCH + lane] = factors[(size_t)r * NODE_BATCH];
                for (int r = 0; r < q; ++r)
                    w[(size_t)lane * q + r] = w[r];
            }
            sumBatchedNodeDevianceResiduals(view, w, scratch->transcendentals, factors, codes, nl,
                                            scratch->batchSums, scratch->batchScratch);
        } else if (pending > 0 && !sumNodeObjectives(view, z, nodePass, factored, binary, a)) {
            outOfRange = 1;
            break;
        }
        for (int s = 0; s < slots; ++s) {
            const int lane = slotLane[s];
            if (lane < 0)
                for (int k = 0; k < nl; ++k)
                    G[k] += exp(f * (aHat[k] - aHat[k]) + slotC[s] + slotLogW[s]);
            else if (batched) {
                const double* w = scratch->batchEffects + (size_t)lane * q;
                const double* sums = scratch->batchSums + lane;
                for (int k = 0; k < nl; ++k)
                    a[k] = sums[(size_t)k * NODE_BATCH];
                addDesignPenalties(w, nl, nre, a);
                for (int k = 0; k < nl; ++k)
                    G[k] += exp(f * (a[k] - aHat[k]) + slotC[s] + slotLogW[s]);
            } else
                for (int k = 0; k < nl; ++k)
                    G[k] += exp(f * (a[k] - aHat[k]) + slotC[s] + slotLogW[s]);
        }
        slots = pending = 0;
    }
    double ml = logDetL2;
    for (int k = 0; k < nl; ++k)
        ml += -2.0 * f * aHat[k] - 2.0 * (log(G[k]) - 0.5 * nre * LOG_PI);

    if (!nodePass) {
        for (int i = 0; i < q; ++i)
            view->base.u[i] = uHat[i];
        computeConditionalMeans(view);
    }
    if (outOfRange)
        return R_PosInf;
    if (view->nonlinear)
        ml += n * log(TWO_PI * deviance[pwrss_POS] / n);
    return ml;
}

// The deviance of a checked generalised or nonlinear model whose "A" is
// current: PIRLS, then Laplace or quadrature. Stores and returns ML.
// (decodeQuadrature has run.)
static double evaluateDeviance(GeneralizedModelView* view) {
    if (view->base.sqrtXWt && runPenalizedIRLS(view) == PIRLS_MEANS_OUT_OF_RANGE)
        return view->base.deviance[ML_POS] = R_PosInf;
    const double ml = view->nAGQ == 1 ? laplaceDeviance(view) : quadratureDeviance(view);
    view->base.deviance[ML_POS] = ml;
    return ml;
}

// The model decoded for a deviance: a generalised or nonlinear model with
// its quadrature.
static void decodeDevianceModel(SEXP model, GeneralizedModelView* view) {
    checkGeneralizedModel(model, 1, view);
    if (view->base.kind == MODEL_LINEAR)
        zev4_error("update_dev called for linear model");
    decodeQuadrature(view);
}

double updateDev(SEXP model) {
    GeneralizedModelView view;
    decodeDevianceModel(model, &view);
    return evaluateDeviance(&view);
}

GeneralizedModelView* decodeGeneralizedModel(SEXP model, int fit) {
    GeneralizedModelView* view = (GeneralizedModelView*)R_alloc(1, sizeof(GeneralizedModelView));
    decodeDevianceModel(model, view);
    view->reportInvalidMeans = fit ? 1 : 0;
    return view;
}

ModelView* getSharedModelView(GeneralizedModelView* view) {
    return &view->base;
}

double calculateGeneralizedDevianceOfView(GeneralizedModelView* view) {
    rotateDesign(&view->base);
    return evaluateDeviance(view);
}
