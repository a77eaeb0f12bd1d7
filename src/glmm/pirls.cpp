// SPDX-License-Identifier: GPL-2.0-or-later
// Penalised iteratively reweighted least squares: the conditional mode of
// the spherical random effects u at fixed "ST" and "fixef", minimising
//   pwrss(u) = |sqrtrWt (y - mu(u))|^2 + |u|^2.
// With the weighted design M (q x n, columns of A scaled by the design
// weights sqrtrWt muEta V) and L L' = P (M M' + I) P', one Gauss-Newton
// step solves
//   L L' delta = P M resid - u,
// the decrement |L^{-1} (P M resid - u)|^2 measures how far u is from the
// mode, and the step is halved until pwrss decreases.
#include "view.h"
#include <voru/core.h>
#include <voru/lsq.h>
#include <voru/errors.h>
#include <voru/model.h>

static const int MAXIMUM_ITERATIONS = 301;
static const int MAXIMUM_HALVINGS = 17;
static const double CONVERGENCE_TOLERANCE = 1e-10;
static const double SMALLEST_STEP = 1e-5;

// The trace line of a trial step. It prints the second and third entries
// of u; a model with q < 3 prints those of them that exist (q = 1: none).
static void printTrialStep(int iteration, double step, double criterion, double pwrss,
                           double pwrssOld, const double* u, int q) {
    Rprintf("%2d,%8.6f,%12.4g: %15.6g %15.6g", iteration, step, criterion, pwrss, pwrssOld);
    for (int k = 1; k < 3 && k < q; ++k)
        Rprintf(" %15.6g", u[k]);
    Rprintf("\n");
}

int runPenalizedIRLS(GeneralizedModelView* view) {
    const int n = view->base.n, q = view->base.q;
    double* u = view->base.u;
    double* delta = view->delta;
    double* uOld = view->uOld;

    for (int k = 0; k < q; ++k)
        u[k] = 0.0;
    if (!view->reportInvalidMeans)
        computeConditionalMeans(view);
    else if (computeConditionalMeansOrInfinity(view) == R_PosInf)
        return PIRLS_MEANS_OUT_OF_RANGE;
    int result = 0;
    for (int iteration = 0;; ++iteration) {
        for (int k = 0; k < q; ++k)
            uOld[k] = u[k];
        // The refactorisation, and M resid with its weights and residuals.
        const double pwrssOld = updateLWithProduct(&view->base, view->productScratch);
        applyPermutation(delta, view->productScratch, view->base.perm, q);
        for (int k = 0; k < q; ++k)
            delta[k] -= u[k];
        solveWithFactor(CHOLMOD_L, &view->base.l, delta, q);
        double decrement = 0.0;
        for (int k = 0; k < q; ++k)
            decrement += delta[k] * delta[k];
        const double criterion = decrement * ((double)n / q) / pwrssOld;
        if (criterion < CONVERGENCE_TOLERANCE) {
            result = iteration;
            break;
        }
        solveWithFactor(CHOLMOD_Lt, &view->base.l, delta, q);

        double step = 1.0, pwrss = R_PosInf;
        for (int trial = 0; trial < MAXIMUM_HALVINGS; ++trial) {
            for (int k = 0; k < q; ++k)
                u[k] = uOld[k] + step * delta[k];
            // means out of range: pwrss is plus infinity, a failed trial
            pwrss = computeConditionalMeansOrInfinity(view);
            if (view->verbosity < 0)
                printTrialStep(iteration, step, criterion, pwrss, pwrssOld, u, q);
            if (pwrss < pwrssOld)
                break;
            step /= 2.0;
        }
        // Every trial failed and the last one left the range: the model
        // returns to the iteration's start, where the means are valid.
        if (pwrss == R_PosInf) {
            for (int k = 0; k < q; ++k)
                u[k] = uOld[k];
            computeConditionalMeans(view);
        }
        if (step <= SMALLEST_STEP || iteration == MAXIMUM_ITERATIONS)
            break;
    }
    return result;
}
