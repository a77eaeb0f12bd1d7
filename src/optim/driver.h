// SPDX-License-Identifier: GPL-2.0-or-later
// The optimiser driver's steps, shared by its files: the fit view, one
// evaluation of the objective, and the driver's own convergence test on
// successive iterates.
#ifndef VORU_OPTIM_DRIVER_H
#define VORU_OPTIM_DRIVER_H

#include <voru/lmm.h>
#include <voru/glmm.h>
#include <voru/optim.h>

// The model decoded once for a fit: everything an evaluation reads. For a
// linear model `model` is the linear engine's view and `cache` its
// workspace; for a generalised or nonlinear model `generalized` is the
// generalised view and `model` its shared part (one decode, one
// crossproduct plan). `layout` is the optimisation vector's layout with
// the decoded priors. No evaluation reads a slot of the R object.
struct FitView {
    FitLayout layout;
    ModelView* model;
    LMMCache* cache;                   // linear models, else NULL
    GeneralizedModelView* generalized; // generalised and nonlinear models, else NULL
    // The point and objective of the last evaluation, which the model's
    // state belongs to (repeatValid), for a fit that answers a request for
    // the same point again from them; repeatX NULL: every request is
    // evaluated (linear fits, nonlinear fits by expansion, outside a fit).
    double* repeatX;
    double repeatObjective;
    int repeatValid;
};

// PORT's work arrays and the point, scales and bounds it works on.
struct PortWorkspace {
    int* iv;
    double* v;
    double* x; // nv: the optimisation vector
    double* d; // nv: scales (estimatePortScales), else 1
    double* b; // 2 nv: lower and upper bound of entry j at 2j, 2j + 1
    int liv, lv, nv;
};

// What the runs of PORT in one fit have used of dims[maxEval] and
// dims[maxIter] (PORT's own counts: evaluations for finite-difference
// gradients are not among the evaluations).
struct FitProgress {
    int evaluations;
    int iterations;
};

// One run of PORT from the point in port->x, with at most maxEval
// evaluations and maxIter iterations: the reverse-communication loop and
// the driver's own convergence test. Leaves PORT's final point in port->x
// and returns the final status; adds the run's counts to `progress`.
// `driverTest` 0 leaves the stopping to PORT alone. (driver.cpp)
int runPort(FitView* fit, PortWorkspace* port, int maxEval, int maxIter, FitProgress* progress,
            int driverTest);

// The fit of a nonlinear model by successive expansions of its model
// function, from port->x: returns the final status with the optimum in
// port->x, or -1 when the fit is to continue with PORT on the criterion
// itself from the point left in port->x (a zero scale, a point the
// expansions cannot improve). Adds its evaluations and iterations to
// `progress`. (driver_expansion.cpp)
int fitNonlinearByExpansion(FitView* fit, PortWorkspace* port, FitProgress* progress);

// The objective at x as evaluateObjective computes it, with the
// conditional mode found by expansions of the nonlinear model
// (findNonlinearModeByExpansion). (driver_expansion.cpp)
double evaluateObjectiveByExpansion(FitView* fit, const double* x, int freshCurvature);

// The fit: decodes the model (decodeFitView), minimises the objective and
// writes the final state and dims[fitStatus] into the model.
// (driver.cpp)
void fitModel(SEXP model);

// The engine's part of the fit view for the model's kind: the linear view
// and its workspace, or the generalised view (`forFit` nonzero: means out
// of range make the deviance plus infinity instead of the range message).
// Leaves `layout` alone. The model must have passed checkModelClass.
// (driver.cpp)
void decodeModelEngine(SEXP model, int forFit, FitView* fit);

// The deviance at the model's current "ST" (and "fixef"): for a linear
// model the criterion of the linear engine, REML or ML by dims[useREML];
// for a generalised or nonlinear model the Laplace or adaptive-quadrature
// deviance after rotating the design and running penalised IRLS. Writes
// the "deviance" slot and the effects the engine stores.
// (driver_objective.cpp)
double calculateModelDeviance(FitView* fit);

// 1 when x can be evaluated: every entry finite, x not on the boundary of
// the admissible region (isAtBoundary) and, for a generalised model,
// every conditional mean at u = 0 with the fixed effects of x inside the
// family's range. (driver_objective.cpp)
int canEvaluatePoint(const FitView* fit, const double* x);

// The objective at x: plus infinity, the model untouched, when x cannot
// be evaluated (canEvaluatePoint); otherwise x is written into the model
// and the deviance plus the prior penalty returned (the penalty second, as
// it reads the common scale the deviance has stored); a sum that is not
// finite is plus infinity too. The transient scratch the evaluation took
// is released before return. (driver_objective.cpp)
double evaluateObjective(FitView* fit, const double* x);

// The driver's own stopping rule: successive completed iterates compared
// in the SD-correlation form (standard deviations and correlations of
// each term, then the fixed effects of generalised and nonlinear models).
struct ConvergenceMonitor {
    double* current;   // nc entries: the latest completed iterate
    double* previous;  // nc entries: the one before
    int length;        // nc
    int lastIteration; // PORT's iteration count at the latest comparison
};

// Takes the two vectors from the transient allocator (the caller's
// bracket releases them) and fills `current` from the starting point x.
// (driver_convergence.cpp)
void startConvergenceMonitor(const FitLayout* layout, const double* x, int iteration,
                             ConvergenceMonitor* monitor);

// Called after every PORT step with PORT's iteration count: when an
// iteration has completed since the last call, the new iterate x is
// compared with the previous one. Returns 1 when every entry agrees within
// 1e-10 (absolute), else 0. (driver_convergence.cpp)
int hasConvergedInSDCorrelation(const FitLayout* layout, const double* x, int iteration,
                                ConvergenceMonitor* monitor);

// The restart point after a fit that ended at x (nv entries; `start` the
// fit's starting point): 1 when a term without a covariance prior has a
// scale s_j at zero in x, and then `restart` holds x with every such s_j
// moved to a small fraction of its starting value and column j of T chosen
// by a short search for the direction that lowers the objective most
// (evaluations of the objective: the model's slots belong to the last
// one); else 0, and `restart` is a copy of x. (driver_restart.cpp)
int findZeroScaleRestart(FitView* fit, const double* x, const double* start, double* restart);

#endif
