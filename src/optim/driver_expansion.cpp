// SPDX-License-Identifier: GPL-2.0-or-later
// Nonlinear fits by successive expansions. Every call of a nonlinear
// model's function is an R evaluation, and PORT's finite differences over
// the criterion itself cost nv + 1 criterion evaluations per gradient, each
// a penalised Gauss-Newton run with a call per step. Here the model
// function is expanded to second order around the conditional mode at the
// current point x_k (expansion.cpp: its value, its gradient and the
// gradient's differences, s + 1 calls), and PORT minimises the criterion
// of the expanded model, which costs no call: it has the criterion's value
// and gradient at x_k, so its minimiser x_c is a Newton-like step. The
// criterion itself is then evaluated at x_c (its mode by expansions, a few
// calls). A point that lowers the criterion is taken; one that does not
// bounds the next expansion's search to a box a quarter of the step around
// x_k. The fit has converged when the expanded criterion promises less
// than a relative 1e-10 below the criterion at x_k: x_k is then a
// stationary point of the criterion itself (the two gradients agree there),
// reported as PORT's relative function convergence (4).
//
// What the expansions cannot settle goes on with PORT on the criterion
// itself from the best point (the caller's classic path, with the limits
// that are left): a point where a term without a prior has a zero scale
// (whose restart search lives there), an expanded criterion whose minimiser
// cannot be improved on or promises nothing only because the box after a
// refused step holds it back, or the limit of outer steps. The evaluations of
// the criterion itself count against dims[maxEval], the outer steps
// against dims[maxIter]; the expanded criterion's own evaluations, which
// call nothing, do not.
#include "driver.h"
#include <voru/optim.h>
#include <voru/port.h>
#include <voru/lsq.h>
#include <voru/model.h>
#include <voru/errors.h>
#include <voru/priors.h>
#include <string.h>
#include <math.h>
#include <stdlib.h>

static const double PROMISED_REDUCTION = 1e-10;
static const int MAXIMUM_OUTER_STEPS = 60;
// A box narrower than this, relative to max(1, |x_j|), in every
// coordinate ends the expansions.
static const double SMALLEST_BOX = 1e-12;

double evaluateObjectiveByExpansion(FitView* fit, const double* x, int freshCurvature) {
    if (!canEvaluatePoint(fit, x))
        return R_PosInf;
    void* mark = vmaxget();
    updateRegressionWithParameters(&fit->layout, x);
    rotateDesign(fit->model);
    const double deviance = findNonlinearModeByExpansion(fit->generalized, freshCurvature);
    const double objective = deviance + calculatePriorPenalty(&fit->layout, x);
    vmaxset(mark);
    return R_FINITE(objective) ? objective : R_PosInf;
}

// A scale this small of a term without a covariance prior is at zero.
static const double ZERO_SCALE = 1e-8;

// 1 when a term without a covariance prior has a scale at zero in x (the
// first q entries of its block).
static int hasZeroScale(const FitLayout* layout, const double* x) {
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        if (term->type != PRIOR_TYPE_NONE)
            continue;
        for (int j = 0; j < term->q; ++j)
            if (x[term->offset + j] <= ZERO_SCALE)
                return 1;
    }
    return 0;
}

// The trace line of the criterion at an accepted point, in the layout of PORT's iteration lines, with the calls of
// the model so far.
static void printExpansionStep(int step, double objective, const double* x, int nv, int calls) {
    Rprintf("%3d: %14.8g:", step, objective);
    for (int j = 0; j < nv; ++j)
        Rprintf(" %#8g", x[j]);
    Rprintf("  (%d model calls)\n", calls);
}

// 1 when some entry of x lies on a finite face of the box of half-widths
// `box` around `centre`.
static int onBoxFace(const double* x, const double* centre, const double* box, int nv) {
    for (int j = 0; j < nv; ++j)
        if (R_FINITE(box[j]) && fabs(x[j] - centre[j]) >= box[j] * (1.0 - 1e-9))
            return 1;
    return 0;
}

int fitNonlinearByExpansion(FitView* fit, PortWorkspace* port, FitProgress* progress) {
    GeneralizedModelView* view = fit->generalized;
    const int nv = port->nv;
    const int* dims = fit->model->dims;
    prepareNonlinearExpansion(view);
    double* bounds = (double*)R_alloc(2 * (size_t)nv, sizeof(double));
    double* box = (double*)R_alloc(nv, sizeof(double));
    double* xk = (double*)R_alloc(nv, sizeof(double));
    double* xc = (double*)R_alloc(nv, sizeof(double));
    memcpy(bounds, port->b, 2 * (size_t)nv * sizeof(double));
    memcpy(xk, port->x, (size_t)nv * sizeof(double));
    for (int j = 0; j < nv; ++j)
        box[j] = R_PosInf;

    // The first mode starts from u = 0, whatever an earlier call left.
    for (int k = 0; k < fit->model->q; ++k)
        fit->model->u[k] = 0.0;
    double objective = evaluateObjectiveByExpansion(fit, xk, 1);
    progress->evaluations += 1;
    // Print level |dims[verbosity]|: every that many accepted points, as
    // PORT prints its iterations.
    const int level = abs(dims[verbosity_POS]);
    if (level > 0)
        printExpansionStep(0, objective, xk, nv, countNonlinearModelCalls(view));
    int accepted = 0;
    if (!R_FINITE(objective))
        return -1;

    int status = -1, expanded = 0;
    for (int step = 0; step < MAXIMUM_OUTER_STEPS; ++step) {
        if (progress->evaluations >= dims[maxEval_POS]) {
            status = PORT_EVALUATION_LIMIT;
            break;
        }
        if (progress->iterations >= dims[maxIter_POS]) {
            status = PORT_ITERATION_LIMIT;
            break;
        }
        if (hasZeroScale(&fit->layout, xk))
            break;
        // The expansion around the mode at x_k, with its curvature anew
        // (kept across a refused step: the model's slots then belong to
        // the refused point).
        if (!expanded)
            refreshNonlinearExpansion(view);
        expanded = 1;
        keepNonlinearExpansion(view);

        // The expanded criterion's minimiser within the box around x_k.
        for (int j = 0; j < nv; ++j) {
            port->b[2 * j] = fmax(bounds[2 * j], xk[j] - box[j]);
            port->b[2 * j + 1] = fmin(bounds[2 * j + 1], xk[j] + box[j]);
        }
        memcpy(port->x, xk, (size_t)nv * sizeof(double));
        setNonlinearExpansionActive(view, 1);
        FitProgress inner = {0, 0};
        runPort(fit, port, dims[maxEval_POS], dims[maxIter_POS], &inner, 0);
        memcpy(xc, port->x, (size_t)nv * sizeof(double));
        const double expandedObjective = evaluateObjective(fit, xc);
        setNonlinearExpansionActive(view, 0);
        memcpy(port->b, bounds, 2 * (size_t)nv * sizeof(double));

        const double tolerance = PROMISED_REDUCTION * fmax(1.0, fabs(objective));
        if (R_FINITE(expandedObjective) && !(objective - expandedObjective > tolerance)) {
            restoreNonlinearExpansion(view);
            // Only a minimiser inside the box shows a stationary point; one
            // that the box holds back (after refused steps) does not, and
            // PORT on the criterion itself decides.
            if (!onBoxFace(xc, xk, box, nv))
                status = PORT_RELATIVE_FUNCTION_CONVERGENCE;
            break;
        }
        // The criterion itself at x_c, its mode from the expanded one (an
        // expanded criterion that cannot be evaluated there is a refused
        // step).
        double candidate = R_PosInf;
        if (R_FINITE(expandedObjective)) {
            candidate = evaluateObjectiveByExpansion(fit, xc, 0);
            progress->evaluations += 1;
        }
        progress->iterations += 1;
        if (candidate < objective) {
            memcpy(xk, xc, (size_t)nv * sizeof(double));
            objective = candidate;
            ++accepted;
            if (level > 0 && accepted % level == 0)
                printExpansionStep(accepted, objective, xk, nv, countNonlinearModelCalls(view));
            expanded = 0;
            for (int j = 0; j < nv; ++j)
                box[j] *= 4.0;
        } else {
            restoreNonlinearExpansion(view);
            int open = 0;
            for (int j = 0; j < nv; ++j) {
                box[j] = 0.25 * fabs(xc[j] - xk[j]);
                if (box[j] > SMALLEST_BOX * fmax(1.0, fabs(xk[j])))
                    open = 1;
            }
            if (!open)
                break;
        }
    }
    memcpy(port->x, xk, (size_t)nv * sizeof(double));
    return status;
}
