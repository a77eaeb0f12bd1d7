// SPDX-License-Identifier: GPL-2.0-or-later
// The local model of a nonlinear model function used by nonlinear fits:
// the second-order expansion of view.h around the last point the model was
// evaluated at, and the conditional mode of the random effects found by
// successive expansions.
//
// Penalised Gauss-Newton on the model itself converges linearly, at the
// rate the residual curvature sets (a third to a half per step on
// pharmacokinetic models), and each step costs a call of the user's
// function. With the expansion the same iteration runs on the local
// model, where steps cost no call, and the model is called once per outer
// step at the local model's mode: the expansion there matches the model in
// value and gradient, and with the curvature of the model's gradient the
// outer steps converge like Newton's method (the curvature is the one of
// the first point, kept while the points stay close).
#include "view.h"
#include <voru/core.h>
#include <voru/lsq.h>
#include <voru/errors.h>
#include <voru/model.h>
#include <math.h>
#include <string.h>

static const double TWO_PI = 6.283185307179586;
// Relative step of the forward differences of the model's gradient.
static const double DIFFERENCE_STEP = 1e-6;
// The mode is taken as found when an outer step moves no entry of u by
// more than this, relative to max(1, |u|): the next step would move it by
// about the square of that.
static const double MODE_TOLERANCE = 1e-9;
static const int MAXIMUM_OUTER_STEPS = 40;
// A step longer than this (relative to max(1, |u|)), or longer than this
// fraction of the step before, has the curvature renewed at its end.
static const double FAR_FROM_MODE = 1e-2;
static const double SLOW_CONVERGENCE = 0.1;
static const int MAXIMUM_HALVINGS = 20;

void prepareNonlinearExpansion(GeneralizedModelView* view) {
    if (view->expansion != NULL)
        return;
    const size_t n = view->base.n, s = view->base.s;
    NonlinearExpansion* e = (NonlinearExpansion*)R_alloc(1, sizeof(NonlinearExpansion));
    e->gamma0 = (double*)R_alloc(n * s, sizeof(double));
    e->f0 = (double*)R_alloc(n, sizeof(double));
    e->v0 = (double*)R_alloc(n * s, sizeof(double));
    e->h = (double*)R_alloc(n * s * s, sizeof(double));
    e->shifted = (double*)R_alloc(n * s, sizeof(double));
    e->keptGamma0 = (double*)R_alloc(n * s, sizeof(double));
    e->keptF0 = (double*)R_alloc(n, sizeof(double));
    e->keptV0 = (double*)R_alloc(n * s, sizeof(double));
    e->keptH = (double*)R_alloc(n * s * s, sizeof(double));
    e->keptU = (double*)R_alloc(view->base.q > 0 ? view->base.q : 1, sizeof(double));
    e->stepStart = (double*)R_alloc(view->base.q > 0 ? view->base.q : 1, sizeof(double));
    e->active = 0;
    e->curvature = 0;
    e->calls = 0;
    view->expansion = e;
}

int nonlinearExpansionApplies(const GeneralizedModelView* view) {
    return view->nonlinear && !view->generalized && view->nAGQ == 1 && view->base.s <= 16 &&
           view->base.sqrtXWt != NULL;
}

void setNonlinearExpansionActive(GeneralizedModelView* view, int active) {
    view->expansion->active = active;
}

int countNonlinearModelCalls(const GeneralizedModelView* view) {
    return view->expansion != NULL ? view->expansion->calls : 0;
}

// The expansion and u copied aside (keep) or back (restore).
static void copyNonlinearExpansion(GeneralizedModelView* view, int keep) {
    NonlinearExpansion* e = view->expansion;
    const size_t n = view->base.n, s = view->base.s, q = view->base.q;
    double* current[] = {e->gamma0, e->f0, e->v0, e->h, view->base.u};
    double* kept[] = {e->keptGamma0, e->keptF0, e->keptV0, e->keptH, e->keptU};
    const size_t lengths[] = {n * s, n, n * s, n * s * s, q};
    for (int k = 0; k < 5; ++k)
        memcpy(keep ? kept[k] : current[k], keep ? current[k] : kept[k],
               lengths[k] * sizeof(double));
}

void keepNonlinearExpansion(GeneralizedModelView* view) {
    copyNonlinearExpansion(view, 1);
}

void restoreNonlinearExpansion(GeneralizedModelView* view) {
    copyNonlinearExpansion(view, 0);
}

void evaluateNonlinearExpansion(GeneralizedModelView* view, const double* gamma) {
    const NonlinearExpansion* e = view->expansion;
    const int n = view->base.n, s = view->base.s;
    double *eta = view->base.eta, *v = view->base.v;
    double d[16], hd[16];
    for (int i = 0; i < n; ++i) {
        double value = e->f0[i];
        if (s <= 16) {
            for (int j = 0; j < s; ++j) {
                d[j] = gamma[(size_t)j * n + i] - e->gamma0[(size_t)j * n + i];
                value += e->v0[(size_t)j * n + i] * d[j];
            }
            const double* h = e->h + (size_t)i * s * s;
            for (int j = 0; j < s; ++j) {
                double sum = 0.0;
                for (int k = 0; k < s; ++k)
                    sum += h[j + (size_t)k * s] * d[k];
                hd[j] = sum;
            }
            for (int j = 0; j < s; ++j) {
                value += 0.5 * d[j] * hd[j];
                v[(size_t)j * n + i] = e->v0[(size_t)j * n + i] + hd[j];
            }
        }
        eta[i] = value;
    }
}

// The expansion around the parameters of the last evaluation of the model
// itself (view->gamma, "eta", "V"); with `curvature`, the second
// derivatives anew from s calls of the model, one per parameter block,
// the block shifted by a relative step (every observation's f depends on
// its own parameters only). "eta" and "V" keep the model's values at
// gamma0. Second derivatives that come out not finite are taken as zero.
static void expandAtLastEvaluation(GeneralizedModelView* view, int curvature);

void refreshNonlinearExpansion(GeneralizedModelView* view) {
    expandAtLastEvaluation(view, 1);
}

static void expandAtLastEvaluation(GeneralizedModelView* view, int curvature) {
    NonlinearExpansion* e = view->expansion;
    const int n = view->base.n, s = view->base.s;
    const size_t ns = (size_t)n * s;
    memcpy(e->gamma0, view->gamma, ns * sizeof(double));
    memcpy(e->f0, view->base.eta, (size_t)n * sizeof(double));
    memcpy(e->v0, view->base.v, ns * sizeof(double));
    if (!curvature && e->curvature)
        return;
    for (size_t k = 0; k < ns * s; ++k)
        e->h[k] = 0.0;
    for (int j = 0; j < s; ++j) {
        double scale = 0.0;
        for (int i = 0; i < n; ++i)
            scale = fmax(scale, fabs(e->gamma0[(size_t)j * n + i]));
        memcpy(e->shifted, e->gamma0, ns * sizeof(double));
        for (int i = 0; i < n; ++i) {
            const double g = e->gamma0[(size_t)j * n + i];
            double step = DIFFERENCE_STEP * (fabs(g) + 1e-3 * scale);
            if (!(step > 0.0))
                step = DIFFERENCE_STEP;
            e->shifted[(size_t)j * n + i] = g + step;
        }
        evaluateNonlinearModelAt(view, e->shifted);
        for (int i = 0; i < n; ++i) {
            const double step = e->shifted[(size_t)j * n + i] - e->gamma0[(size_t)j * n + i];
            double* h = e->h + (size_t)i * s * s;
            for (int k = 0; k < s; ++k) {
                const double value =
                    (view->base.v[(size_t)k * n + i] - e->v0[(size_t)k * n + i]) / step;
                h[k + (size_t)j * s] = R_FINITE(value) ? value : 0.0;
            }
        }
    }
    // The two differences of each mixed derivative, averaged.
    for (int i = 0; i < n; ++i) {
        double* h = e->h + (size_t)i * s * s;
        for (int j = 0; j < s; ++j)
            for (int k = j + 1; k < s; ++k)
                h[j + (size_t)k * s] = h[k + (size_t)j * s] =
                    0.5 * (h[j + (size_t)k * s] + h[k + (size_t)j * s]);
    }
    memcpy(view->base.eta, e->f0, (size_t)n * sizeof(double));
    memcpy(view->base.v, e->v0, ns * sizeof(double));
    e->curvature = 1;
}

// The Laplace deviance of a nonlinear model at the mode the view holds
// (the factor formed there), stored with its discrepancy.
static double nonlinearLaplaceDeviance(GeneralizedModelView* view) {
    double* deviance = view->base.deviance;
    double discrepancy = 0.0;
    accumulateDevianceResiduals(view->base.mu, view->base.pWt, view->base.y, view->base.n,
                                view->varianceType, &discrepancy, NULL);
    deviance[discrepancy_POS] = discrepancy;
    const double n = view->base.n;
    const double ml = deviance[logDetL2_POS] + n * (1.0 + log(TWO_PI * deviance[pwrss_POS] / n));
    deviance[ML_POS] = ml;
    return ml;
}

static double largestMagnitude(const double* x, int length) {
    double m = 0.0;
    for (int k = 0; k < length; ++k)
        m = fmax(m, fabs(x[k]));
    return m;
}

double findNonlinearModeByExpansion(GeneralizedModelView* view, int freshCurvature) {
    if (view->expansion == NULL)
        voru_error("the nonlinear model has no expansion: prepareNonlinearExpansion first");
    NonlinearExpansion* e = view->expansion;
    const int q = view->base.q;
    double* u = view->base.u;
    e->active = 0;
    double pwrss = computeConditionalMeansOrInfinity(view);
    if (pwrss == R_PosInf && largestMagnitude(u, q) > 0.0) {
        for (int k = 0; k < q; ++k)
            u[k] = 0.0;
        pwrss = computeConditionalMeansOrInfinity(view);
    }
    if (pwrss == R_PosInf)
        return view->base.deviance[ML_POS] = R_PosInf;
    int curvature = freshCurvature || !e->curvature;
    // PIRLS runs on the expansion from the u it holds; runPenalizedIRLS
    // uses scratch of its own (delta, uOld), so the step's start is kept
    // in the expansion's.
    double* start = e->stepStart;
    double previousChange = R_PosInf;
    for (int step = 0; step < MAXIMUM_OUTER_STEPS; ++step) {
        expandAtLastEvaluation(view, curvature);
        curvature = 0;
        memcpy(start, u, (size_t)q * sizeof(double));
        e->active = 1;
        view->warmStart = 1;
        runPenalizedIRLS(view);
        e->active = 0;
        double change = 0.0;
        for (int k = 0; k < q; ++k)
            change = fmax(change, fabs(u[k] - start[k]));
        if (change <= MODE_TOLERANCE * fmax(1.0, largestMagnitude(u, q)))
            return nonlinearLaplaceDeviance(view);
        // The model at the expansion's mode; a step that raises pwrss is
        // halved back towards its start.
        double trial = R_PosInf;
        for (int halving = 0; halving < MAXIMUM_HALVINGS; ++halving) {
            trial = computeConditionalMeansOrInfinity(view);
            if (trial <= pwrss * (1.0 + 1e-12))
                break;
            for (int k = 0; k < q; ++k)
                u[k] = 0.5 * (u[k] + start[k]);
            // the curvature of a point this far off is renewed
            curvature = 1;
        }
        if (!(trial <= pwrss * (1.0 + 1e-12))) {
            memcpy(u, start, (size_t)q * sizeof(double));
            computeConditionalMeansOrInfinity(view);
            break;
        }
        pwrss = trial;
        // Far from the mode, or converging slowly, the next step takes the
        // curvature at its own point.
        if (change > FAR_FROM_MODE * fmax(1.0, largestMagnitude(u, q)) ||
            change > SLOW_CONVERGENCE * previousChange)
            curvature = 1;
        previousChange = change;
    }
    // No convergence within the steps: penalised Gauss-Newton on the model
    // itself from the point reached.
    e->active = 0;
    runPenalizedIRLS(view);
    return nonlinearLaplaceDeviance(view);
}
