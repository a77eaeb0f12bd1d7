// SPDX-License-Identifier: GPL-2.0-or-later
// The optimisation vector: its layout by covariance-prior type, decoded
// once per fit with the priors it is penalised by; its bounds, its mapping
// to and from the model, the boundary test and the prior penalty.
//
// The vector holds one block per random-effects term, whose form and
// length follow the type of the term's covariance prior (q = the order of
// the term's ST matrix):
//   none, direct   ST form            q(q+1)/2 entries
//   correlation    prior correlation  q(q+3)/2 entries
//   spectral       spectral form      q(q+1)/2 entries
// and, for generalised and nonlinear models, the p fixed effects after the
// last block. The convergence vector holds the same covariances in
// SD-correlation form, q(q+1)/2 entries per term, then the same fixed
// effects.
#ifndef VORU_OPTIM_H
#define VORU_OPTIM_H

#include <R.h>
#include <Rinternals.h>
#include <voru/parameters.h>
#include <voru/priors.h>

// One term's block of the optimisation vector and its covariance prior.
struct TermLayout {
    int q;            // the order of its ST matrix
    int type;         // the type code of its covariance prior
    int offset;       // the block's first entry in the optimisation vector
    int length;       // its length for the prior's type
    int packedOffset; // the term's first entry in the convergence vector
    int packedLength; // q(q+1)/2
    double* st;       // the values of ST[term], q x q column-major
    DecodedPrior prior;
};

// The model as the optimisation vector and the penalty read it, decoded
// once (decodeFitLayout). Pointers share the slots' storage, so writes
// through them are writes into the slots; valid while no slot is replaced.
struct FitLayout {
    int kind;    // ModelKind
    int useREML; // dims[useREML]
    int p;       // fixed effects
    int numTerms;
    TermLayout* terms;
    int nv;                   // length of the optimisation vector
    int nc;                   // length of the convergence vector
    int fixedOffset;          // where the fixed effects start in x (the covariance length)
    int packedFixedOffset;    // and in the convergence vector
    int includesFixedEffects; // generalised and nonlinear models
    double* fixef;            // "fixef", p doubles
    double* deviance;         // "deviance", 13 doubles
    // The fixed-effect prior: its type and first family codes, and the
    // normal prior decoded (FIXED_PRIOR_NONE unless direct normal).
    int fixefPriorType, fixefPriorFamily;
    FixedEffectPrior fixefPrior;
    // A point prior on the common scale with a value: its standard
    // deviation (the value, or its square root on the "var" scale).
    int commonScaleHeld;
    double commonScaleValue;
};

// Decodes the layout from the model's "dims", "deviance", "fixef", "ST"
// and prior slots, with arrays from the transient allocator. The slots
// must have passed checkModelForPriorPenalty.
void decodeFitLayout(SEXP model, FitLayout* layout);

// The PORT bounds of the whole optimisation vector (lower at 2j, upper at
// 2j + 1, 2 nv doubles): scales, eigenvalues and the correlation type's
// two sets of scales are non-negative; everything else is free.
void setBoxConstraints(const FitLayout* layout, double* bounds);
// x (nv doubles) from the model's ST matrices and fixed effects. A point
// prior on the common scale takes effect here: both scale entries of the
// deviance slot are set to its standard deviation.
void initializeOptimizationParameters(const FitLayout* layout, double* x);
// Writes x back into the ST matrices (diagonal and strict lower triangle)
// and, for generalised and nonlinear models, into "fixef". Nothing derived
// from ST is recomputed. Scratch of at most q(q+1)/2 doubles is released
// before return.
void updateRegressionWithParameters(const FitLayout* layout, const double* x);
// 1 when a scale that must stay positive is at most 1e-10 (absolute): the
// first q entries of a direct or spectral block, the first 2q of a
// correlation block. Terms without a prior and the fixed effects are not
// tested; NaN does not count as on the boundary.
int isAtBoundary(const FitLayout* layout, const double* x);
// Each term's block of x converted to its SD-correlation form (standard
// deviations, then correlations), then the fixed effects copied: nc
// doubles written into `convergence`.
void convertOptimizationParametersToConvergence(const FitLayout* layout, const double* x,
                                                double* convergence);
// The prior penalty at x, with the common scale that the model's deviance
// slot holds (the deviance of the same point writes it first): the
// covariance priors of every term and, for generalised and nonlinear
// models, the fixed-effect prior. (src/priors/penalty.cpp)
double calculatePriorPenalty(const FitLayout* layout, const double* x);

// Yes/no questions about the common scale and the fixed effects of a model
// (the treatment itself: getCommonScaleTreatment, voru/priors.h). The
// fixed effects are entries of the optimisation vector of generalised and
// nonlinear models; the common scale never is; it can be profiled, or must
// be optimised by the linear engine (absolute-scale fixed-effect prior).
int parametersIncludeUnmodeledCoefs(SEXP model);
int parametersIncludeCommonScale(SEXP model);
int canProfileCommonScale(SEXP model);
int commonScaleRequiresOptimization(SEXP model);

#endif
