// SPDX-License-Identifier: GPL-2.0-or-later
// mer_optimize: the fit of a model. Minimises
//   f(x) = deviance(x) + penalty(x)
// (the penalty is minus twice the log density of the priors) over the
// optimisation vector x, one block per random-effects term in the form its
// covariance prior asks for, then the fixed effects of generalised and
// nonlinear models. The minimiser is PORT's bounded quasi-Newton method
// from "stats", run in reverse communication: PORT writes the next point
// into x and asks for f there (status 1 or 2), until it returns a final
// status. Derivatives are left to PORT's finite differences. A nonlinear
// model is fitted by successive expansions of its model function
// (driver_expansion.cpp), whose runs of PORT minimise the expanded
// criterion.
//
// Work arrays (iv, v, x, d, b and the two convergence vectors) come from
// R's transient allocator, as does the linear-model workspace, and no
// frame below holds an object with a destructor: an R error or an
// interrupt inside the loop unwinds through R, which releases them. The
// interrupt check sits between evaluations, where the model's slots all
// belong to the last evaluated point, so an interrupted fit leaves a
// consistent model that can be evaluated or fitted again. (A long
// adaptive quadrature also checks inside its evaluation; an interrupt there
// leaves u and the means at a quadrature node, and the next fit starts
// PIRLS from u = 0, as the first evaluation of every fit does.)
//
// Inside a fit of a generalised or nonlinear model PIRLS starts from the
// mode the last finite evaluation left (setWarmStart); for generalised
// models from the mode a secant model predicts at the new point from the
// best point so far (predictModeAt), which takes PORT's difference and
// line-search points to the mode in about one Newton step (runPenalizedIRLS
// decides which runs may start warm). A generalised fit
// moves its start and takes PORT's scales from the curvature of the
// objective there (estimatePortScales); linear and nonlinear fits keep
// unit scales.
//
// At the end every slot belongs to PORT's final x: the objective is
// evaluated there once more (PORT's last trial point need not be its final
// point), the random effects are formed from u, and dims[fitStatus] holds
// PORT's status (3 to 6: converged; 6 also when the driver's own test on
// the standard deviations and correlations stopped the fit; 9 and 10: the
// evaluation and iteration limits of dims[maxEval] and dims[maxIter]; 63
// when the final point has no finite objective, whatever PORT said).
//
// Every evaluation reads the fit view (driver.h), decoded once before the
// first: the slots of the R object are read during the decoding and the
// write-back at the end, never per evaluation.
//
// The conditional means of a generalised model must stay inside the
// family's range (positive, or inside (0, 1)). A point whose fixed effects
// put a mean outside it at u = 0 is treated like a boundary point: plus
// infinity, the model untouched, and PORT backtracks. Inside PIRLS a trial
// step out of the range is a failed step, and a quadrature node out of it
// makes the deviance plus infinity. Only the start must be inside (else
// the range message).
//
// A term without a prior has no boundary test, and its objective depends
// on each scale s_j only through s_j^2: PORT can step onto s_j = 0, where
// every partial derivative in s_j and in column j of T vanishes and PORT
// stops whether or not the point is a minimum. A run that ends there is
// followed by a run from a restart point off the boundary
// (driver_restart.cpp), kept only when it reaches a lower objective. Fits
// that end with every such scale away from zero are not touched.
//
// A correlation-type prior's penalty depends on the split of each
// covariance into the scales d and the inner factor (s', t') that the
// optimiser moved through, and the fitted "ST" keeps only their product:
// the penalty computed from the fitted model afterwards rebuilds the
// canonical split d = s' = sqrt(s) and can differ from the penalty at the
// optimiser's final point.
#include "driver.h"
#include <voru/optim.h>
#include <voru/priors.h>
#include <voru/port.h>
#include <voru/core.h>
#include <voru/view.h>
#include <voru/model.h>
#include <voru/errors.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

// Zeroed iv and v of PORT's sizes for nv parameters, x, d and b, from the
// transient allocator.
static void allocatePortWorkspace(int nv, PortWorkspace* port) {
    port->nv = nv;
    port->liv = getPortIntegerLength(nv);
    port->lv = getPortRealLength(nv);
    port->iv = (int*)R_alloc(port->liv, sizeof(int));
    port->v = (double*)R_alloc(port->lv, sizeof(double));
    port->x = (double*)R_alloc(nv, sizeof(double));
    port->d = (double*)R_alloc(nv, sizeof(double));
    port->b = (double*)R_alloc(2 * (size_t)nv, sizeof(double));
}

// PORT's state zeroed and its defaults for general optimisation set, then
// the print level |dims[verbosity]| and the limits on evaluations and
// iterations. The scales d are the fit's (set once before the first run).
static void configurePort(const int* dims, int maxEval, int maxIter, PortWorkspace* port) {
    memset(port->iv, 0, sizeof(int) * port->liv);
    memset(port->v, 0, sizeof(double) * port->lv);
    S_Rf_divset(PORT_GENERAL_OPTIMIZATION, port->iv, port->liv, port->lv, port->v);
    const int verbosity = dims[verbosity_POS];
    port->iv[PORT_OUTLEV] = verbosity == NA_INTEGER ? 0 : abs(verbosity);
    port->iv[PORT_MXFCAL] = maxEval;
    port->iv[PORT_MXITER] = maxIter;
}

// The objective at x (evaluateObjective) in a fit of a generalised or
// nonlinear model: PIRLS starts from the mode the last evaluation left
// when that evaluation was finite, else (the first evaluation of the fit,
// whose view is decoded cold, or one after plus infinity) from u = 0.
// With `predict` PIRLS starts from the mode the secant model predicts at x
// (predictModeAt) where the fit keeps one; the start search sets its own
// prediction (predictModeAtScale). Every finite evaluation updates the
// secant model.
//
// PORT asks for its starting point again after the driver has evaluated it
// (the start search's last point, or its Newton step), and the model still
// holds that evaluation: a request for the point last evaluated is
// answered from it (the evaluation is deterministic). Anything else that
// moves the model's state clears repeatValid.
static double evaluateWarmObjective(FitView* fit, const double* x, int predict = 1) {
    const int nv = fit->layout.nv;
    if (fit->repeatX != NULL && fit->repeatValid &&
        memcmp(fit->repeatX, x, sizeof(double) * nv) == 0)
        return fit->repeatObjective;
    if (fit->generalized != NULL && predict)
        predictModeAt(fit->generalized, x);
    const double objective = evaluateObjective(fit, x);
    if (fit->generalized != NULL) {
        setWarmStart(fit->generalized, R_FINITE(objective));
        recordModeAt(fit->generalized, x, objective);
    }
    if (fit->repeatX != NULL) {
        memcpy(fit->repeatX, x, sizeof(double) * nv);
        fit->repeatObjective = objective;
        fit->repeatValid = 1;
    }
    return objective;
}

// The relative step of the second differences of estimatePortScales:
// large enough that the difference stands far above the rounding of the
// objective (about 1e-12 of it after PIRLS), small enough to stay in the
// quadratic region.
static const double SCALE_STEP = 1e-3;

// The curvature of the objective along x_j at x (f0 = f(x)), by the second
// difference of steps h to both sides, or forward steps h and 2h where the
// lower side would leave PORT's bounds; 0 when a point cannot be
// evaluated. *slope is the first derivative by the central difference (NA
// for forward steps or a point that cannot be evaluated).
static double secondDifference(FitView* fit, const PortWorkspace* port, double* trial, int j,
                               double f0, double* slope) {
    const double* x = port->x;
    const double h = SCALE_STEP * fmax(fabs(x[j]), 1.0);
    const double lower = port->b[2 * j], upper = port->b[2 * j + 1];
    const int central = x[j] - h > lower;
    *slope = NA_REAL;
    if (x[j] + 2 * h >= upper)
        return 0.0;
    memcpy(trial, x, sizeof(double) * port->nv);
    R_CheckUserInterrupt();
    trial[j] = central ? x[j] - h : x[j] + 2 * h;
    const double first = evaluateWarmObjective(fit, trial);
    R_CheckUserInterrupt();
    trial[j] = x[j] + h;
    const double second = evaluateWarmObjective(fit, trial);
    if (!R_FINITE(first) || !R_FINITE(second))
        return 0.0;
    if (central)
        *slope = (second - first) / (2 * h);
    return central ? (first - 2 * f0 + second) / (h * h) : (first - 2 * second + f0) / (h * h);
}

// The starting covariance parameters come from the design alone, and the
// more observations a level has, the smaller they start: a binary fit
// whose standard deviation comes out near 1 starts at 0.23 with 50
// observations per level and at 0.12 with 200, and PORT climbs through the
// strongly curved region below the optimum in more iterations the farther
// it starts. Before the scales are taken, the scale entries of the covariance
// parameters (those bounded below by 0) are multiplied by a common factor
// (first a jump towards 1 when they start small, below), then by 2, 4,
// 8, ... while that lowers the objective, or by 1/2, 1/4, ... when
// doubling does not; the start moves to the best point found. At most
// SCALE_SEARCH_STEPS evaluations each way, and one more where a parabola
// through the last three values on the log scale puts the factor more than
// a quarter step away from the best (closer, it would not change the
// start enough to matter). Returns the objective at the point left in
// port->x.
static const int SCALE_SEARCH_STEPS = 8;

// The objective with the scale entries of the start multiplied by c, the
// model's u last formed at the multiplier *held. Multiplying every scale
// by m multiplies the relative covariance factor by m: PIRLS starts from
// the mode predicted there (predictModeAtScale).
static double scaledStartObjective(FitView* fit, const PortWorkspace* port, double* trial, double c,
                                   double* held) {
    memcpy(trial, port->x, sizeof(double) * port->nv);
    for (int j = 0; j < fit->layout.fixedOffset; ++j)
        if (port->b[2 * j] == 0.0)
            trial[j] *= c;
    predictModeAtScale(fit->generalized, c / *held);
    fit->repeatValid = 0;
    *held = c;
    R_CheckUserInterrupt();
    return evaluateWarmObjective(fit, trial, 0);
}

static double searchStartingScale(FitView* fit, PortWorkspace* port, double f0) {
    double* trial = (double*)R_alloc(port->nv, sizeof(double));
    // values at factor / step, factor and factor * step, on the log scale
    double best = f0, factor = 1.0, before = R_PosInf, after = R_PosInf, step = 2.0, held = 1.0;
    // The design's start shrinks with the observations per level, and the
    // doublings up to a standard deviation of order 1 on the linear
    // predictor would grow in number with them. When the largest scale
    // entry is below 1/4, the first trial multiplies the start by the
    // largest power of 2 that keeps that entry at most 1 (a point of the
    // doublings' own grid): kept when lower, and the search goes on from
    // there as from the start.
    double largest = 0.0;
    for (int j = 0; j < fit->layout.fixedOffset; ++j)
        if (port->b[2 * j] == 0.0)
            largest = fmax(largest, port->x[j]);
    if (largest > 0.0 && largest < 0.25) {
        const double jump = exp2(floor(-log2(largest)));
        const double f = scaledStartObjective(fit, port, trial, jump, &held);
        if (f < best) {
            best = f;
            factor = jump;
        }
    }
    for (int direction = 0; direction < 2; ++direction) {
        step = direction == 0 ? 2.0 : 0.5;
        int moved = 0;
        for (int k = 0; k < SCALE_SEARCH_STEPS; ++k) {
            const double f = scaledStartObjective(fit, port, trial, factor * step, &held);
            if (!(f < best)) {
                after = f;
                break;
            }
            before = best;
            best = f;
            factor *= step;
            moved = 1;
        }
        if (moved)
            break;
        before = after; // doubling did not lower it: that side bounds the halving
        after = R_PosInf;
    }
    // A parabola through the three values on the log scale places the
    // factor between them.
    const double curvature = before - 2.0 * best + after;
    const double offset = curvature > 0.0 ? 0.5 * (before - after) / curvature : 0.0;
    if (R_FINITE(before) && R_FINITE(after) && curvature > 0.0 && fabs(offset) > 0.25) {
        const double c = factor * pow(step, offset);
        const double f = scaledStartObjective(fit, port, trial, c, &held);
        if (f < best) {
            best = f;
            factor = c;
        }
    }
    for (int j = 0; j < fit->layout.fixedOffset; ++j)
        if (port->b[2 * j] == 0.0)
            port->x[j] *= factor;
    // the next evaluation starts from the mode predicted at the factor kept
    if (held != factor && R_FINITE(after)) {
        predictModeAtScale(fit->generalized, factor / held);
        fit->repeatValid = 0;
    }
    return best;
}

// PORT's scale vector for a fit of a generalised model, from the start in
// port->x: PORT works in the scaled variables d_j x_j, and its
// quasi-Newton model starts from a diagonal in them. The fixed effects'
// curvature grows with the number of observations while the covariance
// parameters' does not, so unit scales leave PORT a badly scaled problem
// whose iterations grow with n. d_j = sqrt(H_jj), the diagonal of the
// objective's Hessian by second differences (1 where it is not positive
// or cannot be evaluated), makes the diagonal of the scaled Hessian 1. The
// start is first moved by searchStartingScale, and the diagonal is taken
// there (2 nv evaluations); the start's fixed effects (a fit without
// random effects, pulled towards 0 against the mixed model's) and scales
// then move by the Newton step of that diagonal when it lowers the
// objective (one evaluation more). The first evaluation is the fit's
// first, from u = 0.
static void estimatePortScales(FitView* fit, PortWorkspace* port) {
    const int nv = port->nv;
    for (int j = 0; j < nv; ++j)
        port->d[j] = 1.0;
    double f0 = evaluateWarmObjective(fit, port->x);
    if (!R_FINITE(f0))
        return;
    f0 = searchStartingScale(fit, port, f0);
    if (!R_FINITE(f0))
        return;
    double* trial = (double*)R_alloc(nv, sizeof(double));
    double* newton = (double*)R_alloc(nv, sizeof(double));
    int step = fit->layout.includesFixedEffects;
    memcpy(newton, port->x, sizeof(double) * nv);
    for (int j = 0; j < nv; ++j) {
        double slope;
        const double curvature = secondDifference(fit, port, trial, j, f0, &slope);
        if (curvature > 0.0 && R_FINITE(curvature))
            port->d[j] = sqrt(curvature);
        if (curvature > 0.0 && R_FINITE(curvature) && R_FINITE(slope)) {
            const double moved = newton[j] - slope / curvature;
            if (moved > port->b[2 * j] && moved < port->b[2 * j + 1])
                newton[j] = moved;
        } else if (j >= fit->layout.fixedOffset)
            step = 0;
    }
    if (step && evaluateWarmObjective(fit, newton) < f0)
        memcpy(port->x, newton, sizeof(double) * nv);
}

// PORT's tolerances on a nonlinear fit's expanded criterion (runPort).
static const double EXPANDED_RELATIVE_TOLERANCE = 1e-15;
static const double EXPANDED_X_TOLERANCE = 1e-10;

// One run of PORT from the point in port->x, with at most maxEval
// evaluations and maxIter iterations: the reverse-communication loop and
// the driver's own convergence test (driverTest 0: PORT's alone, with
// the expanded criterion's tolerances). Leaves PORT's final point in
// port->x and returns the final status; adds the run's counts to
// `progress`.

int runPort(FitView* fit, PortWorkspace* port, int maxEval, int maxIter, FitProgress* progress,
            int driverTest) {
    const int nv = port->nv;
    configurePort(fit->model->dims, maxEval, maxIter, port);
    if (!driverTest) {
        // The expanded criterion of a nonlinear fit costs no model call:
        // PORT minimises it to its relative function and x tolerances
        // tightened, so that a small gradient in PORT's first metric does
        // not stop it before it has learnt the curvature.
        port->v[PORT_RFCTOL] = EXPANDED_RELATIVE_TOLERANCE;
        port->v[PORT_XCTOL] = EXPANDED_X_TOLERANCE;
        port->v[PORT_SCTOL] = EXPANDED_RELATIVE_TOLERANCE;
        // its iterations are not the criterion's: the fit prints its own
        port->iv[PORT_OUTLEV] = 0;
    }
    ConvergenceMonitor monitor;
    startConvergenceMonitor(&fit->layout, port->x, port->iv[PORT_NITER], &monitor);
    for (;;) {
        R_CheckUserInterrupt();
        const double objective = evaluateWarmObjective(fit, port->x);
        S_nlminb_iterate(port->b, port->d, objective, NULL, NULL, port->iv, port->liv, port->lv, nv,
                         port->v, port->x);
        const int status = port->iv[PORT_STATUS];
        if (status != PORT_EVALUATE_FIRST && status != PORT_EVALUATE)
            break;
        if (driverTest &&
            hasConvergedInSDCorrelation(&fit->layout, port->x, port->iv[PORT_NITER], &monitor)) {
            port->iv[PORT_STATUS] = PORT_ABSOLUTE_FUNCTION_CONVERGENCE;
            break;
        }
    }
    progress->evaluations += port->iv[PORT_NFCALL];
    progress->iterations += port->iv[PORT_NITER];
    return port->iv[PORT_STATUS];
}

// A restart must lower the objective by more than this, relative to
// max(1, |objective|), to replace the point found before it.
static const double restartImprovement = 1e-10;

// After a run that converged (status 3 to 8) at a point where a term
// without a prior has a zero scale, PORT is run again from the restart
// point of findZeroScaleRestart (driver_restart.cpp), within what is left
// of the limits (the few evaluations of the restart point's search are not
// among PORT's counts). The new final point replaces the old one only when
// its objective is lower by more than restartImprovement, and then the fit
// reports the restart run's own status (a run that stopped at a limit does
// not read as converged); if it again has a zero scale, the step repeats.
// When the limits leave nothing for a restart the status is the limit's
// (9 or 10): the zero-scale point is not known to be a minimum.
// Otherwise port->x returns to the old point. Returns the status of the
// point kept in port->x. A fit without zero scales is not touched.
static int restartFromZeroScales(FitView* fit, PortWorkspace* port, const double* start,
                                 int status, FitProgress* progress) {
    const int nv = port->nv;
    const int* dims = fit->model->dims;
    double* kept = (double*)R_alloc(nv, sizeof(double));
    double* restart = (double*)R_alloc(nv, sizeof(double));
    double keptObjective = R_PosInf;
    int evaluated = 0;
    while (status >= PORT_X_CONVERGENCE && status <= PORT_FALSE_CONVERGENCE &&
           findZeroScaleRestart(fit, port->x, start, restart)) {
        const int maxEval = dims[maxEval_POS] - progress->evaluations;
        const int maxIter = dims[maxIter_POS] - progress->iterations;
        // No restart within the limits: the point is not a minimum.
        if (maxEval < 1 || maxIter < 1) {
            status = maxEval < 1 ? PORT_EVALUATION_LIMIT : PORT_ITERATION_LIMIT;
            break;
        }
        if (!evaluated) {
            keptObjective = evaluateObjective(fit, port->x);
            evaluated = 1;
        }
        memcpy(kept, port->x, sizeof(double) * nv);
        memcpy(port->x, restart, sizeof(double) * nv);
        const int restartStatus = runPort(fit, port, maxEval, maxIter, progress, 1);
        const double objective = evaluateObjective(fit, port->x);
        const double margin = restartImprovement * fmax(1.0, fabs(keptObjective));
        if (!(objective < keptObjective - margin)) {
            memcpy(port->x, kept, sizeof(double) * nv);
            break;
        }
        keptObjective = objective;
        status = restartStatus;
    }
    return status;
}

// The checks before anything is read: the class, "dims" and the term
// structure (before the prior slots are completed, which sizes
// "cov.prior" by dims[nt]), the slots the optimisation vector and the
// penalty read, and the slots of the engine of the model's kind.
// The model is then decoded once into `view` for every evaluation of the
// fit (the evaluations write slot contents in place, never replace slots).
// The switches of dims that the optimiser reads: iteration and evaluation
// limits of at least 1, a positive number of quadrature points and a
// verbosity that is a number (NA would become PORT's print level).
static void checkOptimizerSwitches(const int* dims) {
    const struct {
        int position;
        const char* name;
    } limits[] = {{maxIter_POS, "maxIter"}, {maxEval_POS, "maxEval"}};
    for (const auto& limit : limits) {
        const int value = dims[limit.position];
        if (value == NA_INTEGER)
            voru_error("dims['%s'] is NA; it must be at least 1", limit.name);
        if (value < 1)
            voru_error("dims['%s'] is %d; it must be at least 1", limit.name, value);
    }
    if (dims[nAGQ_POS] == NA_INTEGER || dims[nAGQ_POS] < 1)
        zev4_error("nAGQ must be positive");
    if (dims[verbosity_POS] == NA_INTEGER)
        voru_error("dims['verbosity'] must be a number, not NA");
}

// The data a fit starts from are finite: a missing or infinite response,
// offset, design entry or weight would send the optimiser through
// non-finite objectives to points no conversion can handle.
static void checkFiniteData(const ModelView* view) {
    const R_xlen_t n = view->n, ns = (R_xlen_t)view->n * view->s;
    const struct {
        const double* values;
        R_xlen_t length;
        const char* name;
    } data[] = {{view->y, n, "y"},
                {view->offset, n, "offset"},
                {view->x, ns * view->p, "X"},
                {view->pWt, n, "pWt"},
                {view->sqrtXWt, ns, "sqrtXWt"}};
    for (const auto& slot : data)
        for (R_xlen_t k = 0; slot.values != NULL && k < slot.length; ++k)
            if (!R_FINITE(slot.values[k]))
                voru_error("Slot %s must hold finite numbers for a fit (entry %lld is not)",
                           slot.name, (long long)k + 1);
}

// The checks before anything is read (the class, "dims", the optimiser's
// switches and the term structure, before the prior slots are completed,
// which sizes "cov.prior" by dims[nt]), the slots the optimisation vector
// and the penalty read, then the one decoding of the model into `fit`: the
// engine's view of the model's kind with its workspace, and the layout of
// the optimisation vector with the decoded priors. The data must be
// finite. Everything is taken from the transient allocator.
static void decodeFitView(SEXP model, FitView* fit) {
    checkModelClass(model);
    const int* dims = getCheckedDims(model);
    checkOptimizerSwitches(dims);
    checkTermStructure(R_do_slot(model, zev4_STSym), R_do_slot(model, zev4_GpSym), dims[nt_POS],
                       dims[q_POS]);
    guaranteeValidPrior(model);
    checkModelForPriorPenalty(model);
    decodeModelEngine(model, 1, fit);
    checkFiniteData(fit->model);
    decodeFitLayout(model, &fit->layout);
}

void decodeModelEngine(SEXP model, int forFit, FitView* fit) {
    fit->cache = NULL;
    fit->generalized = NULL;
    fit->repeatX = NULL;
    fit->repeatValid = 0;
    if (getModelKind(model) == MODEL_LINEAR) {
        fit->model = (ModelView*)R_alloc(1, sizeof(ModelView));
        decodeModelView(model, fit->model);
        fit->cache = createLMMCache(fit->model);
    } else {
        fit->generalized = decodeGeneralizedModel(model, forFit);
        fit->model = getSharedModelView(fit->generalized);
    }
}

// Final state at PORT's final x: the objective evaluated once more there
// (skipped for a point that cannot be evaluated: the model then keeps the
// last evaluated point), the design rotated by the final "ST", the
// fixed-effects blocks of a generalised or nonlinear model and the random
// effects b = T S u recomputed. Releases the linear workspace. Returns the
// objective at x (plus infinity when it cannot be evaluated).
static double writeFinalState(FitView* fit, const PortWorkspace* port, int byExpansion) {
    const double objective = byExpansion ? evaluateObjectiveByExpansion(fit, port->x, 0)
                                         : evaluateObjective(fit, port->x);
    ModelView* view = fit->model;
    rotateDesign(view);
    if (fit->cache != NULL)
        deleteLMMCache(fit->cache);
    else
        updateRX(view);
    updateRanef(view);
    return objective;
}

// The start search and the scales spend 2 nv + 3 evaluations and more
// that PORT's count does not include: a fit allowed fewer than 4 nv + 10
// evaluations (one evaluation at a given point, say) starts PORT at once,
// with unit scales.
static int searchesStart(const int* dims, int nv) {
    return dims[maxEval_POS] > 4 * nv + 10;
}

void fitModel(SEXP model) {
    void* vmax = vmaxget();
    FitView fit;
    decodeFitView(model, &fit);
    ModelView* view = fit.model;
    int* dims = view->dims;
    const int nv = fit.layout.nv;
    if (nv < 1)
        voru_error("the model has no covariance parameters to optimise");

    PortWorkspace port;
    allocatePortWorkspace(nv, &port);
    if (dims[verbosity_POS] != 0)
        printAllPriors(model);
    initializeOptimizationParameters(&fit.layout, port.x);
    double* start = (double*)R_alloc(nv, sizeof(double));
    memcpy(start, port.x, sizeof(double) * nv);
    setBoxConstraints(&fit.layout, port.b);
    // The start must give conditional means in the family's range (else
    // the range message): later points that do not get plus infinity.
    if (fit.generalized != NULL)
        conditionalMeansInRangeAtZeroU(fit.generalized, port.x + fit.layout.fixedOffset, 1);

    // The evaluations spent on the scales are the fit's but not PORT's:
    // dims[maxEval] bounds PORT's own count.
    FitProgress progress = {0, 0};
    if (fit.generalized != NULL)
        enableModeSecant(fit.generalized, nv);
    if (fit.generalized != NULL && !nonlinearExpansionApplies(fit.generalized)) {
        fit.repeatX = (double*)R_alloc(nv, sizeof(double));
        fit.repeatValid = 0;
    }
    // A nonlinear model is fitted by successive expansions of its model
    // function (driver_expansion.cpp), PORT's runs there on unit scales;
    // what that leaves undecided continues with PORT on the criterion
    // itself from the point reached. Other generalised fits take PORT's
    // scales from the start's curvature; linear fits keep unit scales.
    int status = -1, byExpansion = 0;
    for (int j = 0; j < nv; ++j)
        port.d[j] = 1.0;
    if (fit.generalized != NULL && nonlinearExpansionApplies(fit.generalized)) {
        status = fitNonlinearByExpansion(&fit, &port, &progress);
        byExpansion = status >= 0;
    } else if (fit.generalized != NULL && searchesStart(dims, nv))
        estimatePortScales(&fit, &port);
    if (status < 0) {
        const int maxEval = dims[maxEval_POS] - progress.evaluations;
        const int maxIter = dims[maxIter_POS] - progress.iterations;
        status = runPort(&fit, &port, maxEval > 1 ? maxEval : 1, maxIter > 1 ? maxIter : 1,
                         &progress, 1);
        status = restartFromZeroScales(&fit, &port, start, status, &progress);
    }

    const double objective = writeFinalState(&fit, &port, byExpansion);
    if (!R_FINITE(objective))
        status = PORT_OBJECTIVE_NOT_COMPUTABLE;
    dims[fitStatus_POS] = status;
    vmaxset(vmax);
}
