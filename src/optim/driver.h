// SPDX-License-Identifier: GPL-2.0-or-later
// The optimiser driver's steps, shared by its files: one evaluation of the
// objective, the deviance dispatch between the model kinds, and the
// driver's own convergence test on successive iterates.
#ifndef VORU_OPTIM_DRIVER_H
#define VORU_OPTIM_DRIVER_H

#include <voru/lmm.h>
#include <voru/glmm.h>

// The deviance at the model's current "ST" (and "fixef"), `view` the
// model decoded once for the fit: for a linear model (`cache` non-NULL,
// its workspace) the criterion of the linear engine, REML or ML by
// dims[useREML]; for a generalised or nonlinear model (`cache` NULL) the
// Laplace or adaptive-quadrature deviance after rotating the design and
// running penalised IRLS. Writes the "deviance" slot and the effects the
// engine stores. (driver_objective.cpp)
// `generalized`, when not NULL, is the generalised or nonlinear model
// decoded once for the fit (decodeGeneralizedModel); NULL decodes it anew.
double calculateModelDeviance(ModelView* view, LMMCache* cache, GeneralizedModelView* generalized);

// 1 when x (nv entries) can be evaluated: every entry finite and x not on
// the boundary of the admissible region. (driver_objective.cpp)
int isEvaluablePoint(SEXP model, const double* x, int nv);

// isEvaluablePoint, and for a generalised model decoded for the fit
// (`generalized` not NULL) every conditional mean at u = 0 with the fixed
// effects of x inside the family's range. (driver_objective.cpp)
int canEvaluatePoint(const ModelView* view, const double* x, int nv,
                     const GeneralizedModelView* generalized);

// The objective at x: plus infinity, the model untouched, when x cannot
// be evaluated (canEvaluatePoint); otherwise x is written into the model and the deviance
// plus the prior penalty returned (the penalty second, as it reads the
// common scale the deviance has stored). (driver_objective.cpp)
double evaluateObjective(ModelView* view, const double* x, int nv, LMMCache* cache,
                         GeneralizedModelView* generalized);
// The same, with the transient scratch the evaluation took released before
// return. (driver_objective.cpp)
double evaluateObjectiveReleased(ModelView* view, const double* x, int nv, LMMCache* cache,
                                 GeneralizedModelView* generalized);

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
void startConvergenceMonitor(SEXP model, const double* x, int iteration,
                             ConvergenceMonitor* monitor);

// Called after every PORT step with PORT's iteration count: when an
// iteration has completed since the last call, the new iterate x is
// compared with the previous one. Returns 1 when every entry agrees within
// 1e-10 (absolute), else 0. (driver_convergence.cpp)
int hasConvergedInSDCorrelation(SEXP model, const double* x, int iteration,
                                ConvergenceMonitor* monitor);

// The restart point after a fit that ended at x (nv entries; `start` the
// fit's starting point): 1 when a term without a covariance prior has a
// scale s_j at zero in x, and then `restart` holds x with every such s_j
// moved to a small fraction of its starting value and column j of T chosen
// by a short search for the direction that lowers the objective most
// (evaluations of the objective: the model's slots belong to the last
// one); else 0, and `restart` is a copy of x. (driver_restart.cpp)
int findZeroScaleRestart(ModelView* view, LMMCache* cache, GeneralizedModelView* generalized,
                         const double* x, const double* start, int nv, double* restart);

#endif
