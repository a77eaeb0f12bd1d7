// Internal helpers of the linear mixed-model engine: the fixed-effect
// prior as the engine reads it, the sparse views of the weighted design and
// of the factor, the response and design sources, the common scale entry,
// and the entry checks of a model's slots.
//
// Symbols used in the comments of the engine's files:
//   A~ = the rotated random-effects design "A" with column j times w_j
//        (q x n; its values are "Cx" when the model is weighted),
//   X~ = the weighted fixed-effects design (n x p), y~ the weighted response,
//   L L' = P (A~ A~' + I) P', RZX = L^{-1} P A~ X~,
//   RX'RX = X~'X~ - RZX'RZX + Omega, Omega the fixed-effect prior precision.
#ifndef VORU_LMM_ENGINE_H
#define VORU_LMM_ENGINE_H

#include <voru/lmm.h>

// Forms of the normal fixed-effect prior's precision Omega.
enum FixedEffectPriorForm {
    FIXED_PRIOR_NONE = 0,      // no direct normal prior: Omega = 0
    FIXED_PRIOR_SPHERICAL = 1, // Omega = h[1]^2 I
    FIXED_PRIOR_DIAGONAL = 2,  // Omega = diag(h[1 + j]^2)
    FIXED_PRIOR_FULL = 3       // F (lower) at h[1 .. p^2], Omega at h[1 + p^2 .. 2 p^2]
};

struct FixedEffectPrior {
    int form;              // FixedEffectPriorForm
    int absolute;          // scale "absolute": Omega enters the block as sigma^2 Omega
    int common;            // scale "common": the effective counts gain p
    const double* h;       // the hyperparameters (h[0] is the log-determinant)
    const double* factor;  // FIXED_PRIOR_FULL: F, p x p column-major (lower triangle)
    const double* precision; // FIXED_PRIOR_FULL: Omega, p x p column-major
};

// Reads "fixef.prior" of a model with p fixed effects. A missing prior
// (NULL slot, empty type) and every prior other than type "direct" with
// family "normal" give FIXED_PRIOR_NONE. The hyperparameter count must be
// 2, p + 1 or 2 p^2 + 1 for a direct normal prior (checked by
// checkLinearModel; an unexpected count is an error here too).
void getFixedEffectPrior(SEXP model, int p, FixedEffectPrior* prior);

// The common scale that the fixed-effect prior reads and the Newton step
// writes: deviance entry sigmaREML when dims[useREML] is nonzero, else
// sigmaML.
double* getCommonScaleEntry(SEXP model);

// Design source X~ (weightedDesign with weights, else "X") and response
// source y~ (weightedResponse with weights or an offset, else "y").
const double* getDesignSource(SEXP model, const LMMCache* cache);
const double* getResponseSource(SEXP model, const LMMCache* cache);

// View of "A" in `header` (shares the slot's arrays); with weights its
// values are repointed to "Cx" (an empty "Cx" is the weights error). The
// view is unsymmetric (stype 0).
cholmod_sparse* viewWeightedDesign(SEXP model, cholmod_sparse* header);
// View of "L" in `header`, sharing the slot's storage.
cholmod_factor* viewFactor(SEXP model, cholmod_factor* header);

// Rotation, weights, the three factorisations, the projections and pwrss
// (deviance.cpp): everything of an evaluation that does not depend on sigma.
void prepareLinearModelEvaluation(SEXP model, LMMCache* cache);

// Raises the dense-block messages for a nonzero dpotrf info.
void raiseDenseBlockFactorizationError(int info);

// Message of the weights steps when "Cx" is missing.
[[noreturn]] void raiseMissingWeightedDesign(void);

#endif
