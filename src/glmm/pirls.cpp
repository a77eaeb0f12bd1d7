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
//
// Once the decrement criterion falls below its tolerance the iteration is
// close to the mode, and full steps follow (taken without the test of
// pwrss, whose decrease is then below its rounding) until the criterion
// reaches rounding level or stops falling; the factor, weights and
// residuals are formed once more at the last point. For a canonical link
// the step is Newton's and squares the distance to the mode: one step
// suffices. Fisher scoring with another link converges linearly and takes
// a few. The Laplace and quadrature deviances depend on u
// to first order through log det(L)^2, so the modes of the first phase
// alone (about 1e-5 from the mode) would leave an error of that order in
// the deviance and noise in the objective that a fit minimises.
//
// Outside a fit every run starts from u = 0. Inside one (warmStart) a run
// starts from the mode of the last evaluation, a step or two from this
// one's; where that cannot give the cold start's mode to rounding the run
// starts from u = 0 (runPenalizedIRLS).
#include "view.h"
#include <voru/core.h>
#include <voru/lsq.h>
#include <voru/errors.h>
#include <voru/model.h>

static const int MAXIMUM_ITERATIONS = 301;
static const int MAXIMUM_HALVINGS = 17;
static const double CONVERGENCE_TOLERANCE = 1e-10;
static const double SMALLEST_STEP = 1e-5;
// A criterion this small needs no further step: the Newton increment is
// then below 1e-10 of sqrt(pwrss q / n) in the factor's norm, which moves
// the deviance (through log det(L)^2) by less than its rounding. From the
// tolerance of the first phase one Newton step of a canonical link gets
// there. A full step that does not halve the criterion has reached the
// rounding floor, and at most MAXIMUM_FINAL_STEPS are taken.
static const double ROUNDING_CRITERION = 1e-20;
static const int MAXIMUM_FINAL_STEPS = 30;
static const int MAXIMUM_EXPANDED_FINAL_STEPS = 300;

// The trace line of a trial step. It prints the second and third entries
// of u; a model with q < 3 prints those of them that exist (q = 1: none).
static void printTrialStep(int iteration, double step, double criterion, double pwrss,
                           double pwrssOld, const double* u, int q) {
    Rprintf("%2d,%8.6f,%12.4g: %15.6g %15.6g", iteration, step, criterion, pwrss, pwrssOld);
    for (int k = 1; k < 3 && k < q; ++k)
        Rprintf(" %15.6g", u[k]);
    Rprintf("\n");
}

static int isCanonicalPair(int link, int variance) {
    return (link == LINK_LOGIT && variance == VARIANCE_BINOMIAL) ||
           (link == LINK_LOG && variance == VARIANCE_POISSON) ||
           (link == LINK_IDENTITY && variance == VARIANCE_CONSTANT) ||
           (link == LINK_INVERSE && variance == VARIANCE_GAMMA);
}

// sum_i d_i(mu) + |u|^2 at the conditional means the model holds.
static double penalizedDeviance(const GeneralizedModelView* view) {
    double sum = 0.0;
    accumulateDevianceResiduals(view->base.mu, view->base.pWt, view->base.y, view->base.n,
                                view->varianceType, &sum, NULL);
    for (int k = 0; k < view->base.q; ++k)
        sum += view->base.u[k] * view->base.u[k];
    return sum;
}

// The iterations from the u and the conditional means the view holds (in
// range, with finite pwrss): returns the number of iterations at
// convergence, or PIRLS_FAILED when the step halving or the iteration
// limit ended the run; *finalCriterion is the criterion at the last
// factorisation.
static const int PIRLS_FAILED = -2;

static int iterateToMode(GeneralizedModelView* view, double* finalCriterion) {
    const int n = view->base.n, q = view->base.q;
    double* u = view->base.u;
    double* delta = view->delta;
    double* uOld = view->uOld;
    const int testDeviance =
        view->generalized && !isCanonicalPair(view->linkType, view->varianceType);
    int finalSteps = 0;
    double previousCriterion = R_PosInf;
    for (int iteration = 0;; ++iteration) {
        for (int k = 0; k < q; ++k)
            uOld[k] = u[k];
        const double devianceOld = testDeviance ? penalizedDeviance(view) : 0.0;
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
        *finalCriterion = criterion;
        const int converged = criterion < CONVERGENCE_TOLERANCE;
        // On a nonlinear model's expansion, which costs no call of the
        // model, the full steps go on as long as they lower the criterion
        // at all: Gauss-Newton converges slowly where the residual curvature
        // is large, and the expansion's mode must be exact.
        const int expanded = view->expansion != NULL && view->expansion->active;
        if (converged &&
            (criterion < ROUNDING_CRITERION ||
             criterion > (expanded ? 1.0 : 0.5) * previousCriterion ||
             finalSteps == (expanded ? MAXIMUM_EXPANDED_FINAL_STEPS : MAXIMUM_FINAL_STEPS)))
            return iteration;
        solveWithFactor(CHOLMOD_Lt, &view->base.l, delta, q);

        if (converged) {
            // A full step near the mode.
            ++finalSteps;
            previousCriterion = criterion;
            for (int k = 0; k < q; ++k)
                u[k] = uOld[k] + delta[k];
            const double pwrss = computeConditionalMeansOrInfinity(view);
            if (view->verbosity < 0)
                printTrialStep(iteration, 1.0, criterion, pwrss, pwrssOld, u, q);
            if (pwrss == R_PosInf) {
                // A mean left the range: the point before the step stands,
                // with the factor formed there.
                for (int k = 0; k < q; ++k)
                    u[k] = uOld[k];
                computeConditionalMeans(view);
                return iteration;
            }
            continue;
        }

        double step = 1.0, pwrss = R_PosInf;
        int accepted = 0;
        for (int trial = 0; trial < MAXIMUM_HALVINGS; ++trial) {
            for (int k = 0; k < q; ++k)
                u[k] = uOld[k] + step * delta[k];
            // means out of range: pwrss is plus infinity, a failed trial
            pwrss = computeConditionalMeansOrInfinity(view);
            if (view->verbosity < 0)
                printTrialStep(iteration, step, criterion, pwrss, pwrssOld, u, q);
            if (testDeviance ? pwrss < R_PosInf && penalizedDeviance(view) < devianceOld
                             : pwrss < pwrssOld) {
                accepted = 1;
                break;
            }
            step /= 2.0;
        }
        // Every trial failed: u and the conditional means return together
        // to the iteration's start, where the means are in range and the
        // factor was formed.
        if (!accepted) {
            for (int k = 0; k < q; ++k)
                u[k] = uOld[k];
            computeConditionalMeans(view);
        }
        if (step <= SMALLEST_STEP || iteration == MAXIMUM_ITERATIONS)
            return PIRLS_FAILED;
    }
}

// The conditional means at the u the view holds, when every entry of u is
// finite and the means are in range with a finite pwrss: then 1, else 0
// (and the means are to be formed again).
static int formMeansAtHeldU(GeneralizedModelView* view) {
    const double* u = view->base.u;
    for (int k = 0; k < view->base.q; ++k)
        if (!R_FINITE(u[k]))
            return 0;
    return R_FINITE(computeConditionalMeansOrInfinity(view));
}

// A run from a warm start ends where a run from u = 0 ends, to rounding,
// only when both reach the rounding level of the criterion: Newton's steps
// (a canonical link) and Gauss-Newton's on a nonlinear model get there,
// while Fisher scoring with another link converges linearly and stops
// where the criterion stops halving (near CONVERGENCE_TOLERANCE), at a
// point that depends on the start. Its deviance would then move with the
// start by far more than its rounding, which the optimiser's difference
// gradients cannot bear: such a model starts warm only while its runs
// reach the rounding level (the contraction of Fisher scoring near the
// mode is the model's there, so a run from u = 0 would reach it too), a
// warm run of it stands only when it ends below ROUNDING_CRITERION, and
// any other warm run that ends above WARM_CRITERION is repeated from
// u = 0.
static const double WARM_CRITERION = 1e-16;

int runPenalizedIRLS(GeneralizedModelView* view) {
    // In a fit the mode of the last evaluation is close to this one's, and
    // the steps from it reach the same mode in one or two iterations. A
    // run from it that fails is repeated from u = 0 too, so that the
    // result is never worse than that of the cold start.
    // A nonlinear model's expansion holds only near the point it was formed
    // at: its runs always start from the u the view holds, and end where
    // they end.
    double criterion = R_PosInf;
    if (view->expansion != NULL && view->expansion->active && formMeansAtHeldU(view)) {
        const int result = iterateToMode(view, &criterion);
        return result == PIRLS_FAILED ? 0 : result;
    }
    // Fisher scoring (another link) starts warm where the last run of the
    // fit reached the criterion's rounding level, and its warm run stands
    // only when it reaches it too: a run from u = 0 then ends at the same
    // mode to rounding, for the contraction near the mode is the model's,
    // whatever the start.
    const int newton = view->nonlinear || isCanonicalPair(view->linkType, view->varianceType);
    const int warm = view->warmStart && (newton || view->lastRunAtRounding);
    // a predicted start whose means leave the range falls back to the mode
    // it was predicted from
    int held = warm && formMeansAtHeldU(view);
    if (warm && !held && view->secant != NULL && view->secant->hasBase) {
        for (int k = 0; k < view->base.q; ++k)
            view->base.u[k] = view->secant->u[k];
        held = formMeansAtHeldU(view);
    }
    if (held) {
        const int result = iterateToMode(view, &criterion);
        view->lastRunAtRounding = result != PIRLS_FAILED && criterion < ROUNDING_CRITERION;
        if (result != PIRLS_FAILED && criterion < (newton ? WARM_CRITERION : ROUNDING_CRITERION))
            return result;
    }
    double* u = view->base.u;
    for (int k = 0; k < view->base.q; ++k)
        u[k] = 0.0;
    if (!view->reportInvalidMeans)
        computeConditionalMeans(view);
    else if (computeConditionalMeansOrInfinity(view) == R_PosInf)
        return PIRLS_MEANS_OUT_OF_RANGE;
    const int result = iterateToMode(view, &criterion);
    view->lastRunAtRounding = result != PIRLS_FAILED && criterion < ROUNDING_CRITERION;
    return result == PIRLS_FAILED ? 0 : result;
}

// The mode at covariance scales m times the present ones, predicted from
// the mode held and its factor. For one scalar term the factor is
// diagonal, with (L L')_kk = 1 + h_k, and as long as the weights stay as
// they are the mode follows
//   u_k(m) = u_k m (1 + h_k) / (1 + h_k m^2)
// (the random effect m Lambda u is shrunk by 1 / (1 + h_k m^2)). For other
// factors h_k comes from t = (L L')^{-1} u as u_k / t_k - 1, exact when
// the factor is diagonal. Entries of u at 0 stay 0. A warm start for
// PIRLS only: the mode it finds does not depend on it.
void predictModeAtScale(GeneralizedModelView* view, double m) {
    const int q = view->base.q;
    double* u = view->base.u;
    double* t = view->delta;
    for (int k = 0; k < q; ++k)
        t[k] = u[k];
    solveWithFactor(CHOLMOD_L, &view->base.l, t, q);
    solveWithFactor(CHOLMOD_Lt, &view->base.l, t, q);
    for (int k = 0; k < q; ++k) {
        if (u[k] == 0.0 || t[k] == 0.0)
            continue;
        double h = u[k] / t[k] - 1.0;
        if (!(h >= 0.0) || !R_FINITE(h))
            h = 0.0;
        u[k] *= m * (1.0 + h) / (1.0 + h * m * m);
    }
}

void enableModeSecant(GeneralizedModelView* view, int nv) {
    const int q = view->base.q;
    view->secant = NULL;
    if (view->nonlinear || q < 1 ||
        nv < 1 || (double)q * nv > 4194304.0)
        return;
    GeneralizedModelView::ModeSecant* secant =
        (GeneralizedModelView::ModeSecant*)R_alloc(1, sizeof(GeneralizedModelView::ModeSecant));
    secant->nv = nv;
    secant->hasBase = 0;
    secant->best = R_PosInf;
    secant->x = (double*)R_alloc(nv, sizeof(double));
    secant->s = (double*)R_alloc(nv, sizeof(double));
    secant->u = (double*)R_alloc(q, sizeof(double));
    secant->J = (double*)R_alloc((size_t)q * nv, sizeof(double));
    memset(secant->J, 0, sizeof(double) * (size_t)q * nv);
    view->secant = secant;
}

// s := x - base; u := u_base + J s.
static void predictFromBase(const GeneralizedModelView::ModeSecant* secant, const double* x, int q,
                            double* u) {
    for (int j = 0; j < secant->nv; ++j)
        secant->s[j] = x[j] - secant->x[j];
    for (int k = 0; k < q; ++k)
        u[k] = secant->u[k];
    for (int j = 0; j < secant->nv; ++j) {
        const double sj = secant->s[j];
        if (sj == 0.0)
            continue;
        const double* column = secant->J + (size_t)j * q;
        for (int k = 0; k < q; ++k)
            u[k] += column[k] * sj;
    }
}

void predictModeAt(GeneralizedModelView* view, const double* x) {
    const GeneralizedModelView::ModeSecant* secant = view->secant;
    if (secant == NULL || !secant->hasBase || !view->warmStart)
        return;
    predictFromBase(secant, x, view->base.q, view->base.u);
}

void recordModeAt(GeneralizedModelView* view, const double* x, double f) {
    GeneralizedModelView::ModeSecant* secant = view->secant;
    if (secant == NULL || !R_FINITE(f))
        return;
    const int q = view->base.q, nv = secant->nv;
    const double* u = view->base.u;
    if (secant->hasBase) {
        // Broyden: J += (u - u_base - J s) s' / (s' s), with the prediction
        // formed again in the scratch of PIRLS's increment
        double* residual = view->delta;
        predictFromBase(secant, x, q, residual);
        double ss = 0.0;
        for (int j = 0; j < nv; ++j)
            ss += secant->s[j] * secant->s[j];
        if (ss > 0.0) {
            for (int k = 0; k < q; ++k)
                residual[k] = u[k] - residual[k];
            for (int j = 0; j < nv; ++j) {
                const double factor = secant->s[j] / ss;
                if (factor == 0.0)
                    continue;
                double* column = secant->J + (size_t)j * q;
                for (int k = 0; k < q; ++k)
                    column[k] += residual[k] * factor;
            }
        }
    }
    if (!secant->hasBase || f < secant->best) {
        secant->hasBase = 1;
        secant->best = f;
        for (int j = 0; j < nv; ++j)
            secant->x[j] = x[j];
        for (int k = 0; k < q; ++k)
            secant->u[k] = u[k];
    }
}
