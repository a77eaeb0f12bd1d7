// SPDX-License-Identifier: GPL-2.0-or-later
// The sparse mixed-model core's operations on a decoded model: the
// weights, the refactorisation, the fixed-effects blocks and the random
// effects (the operations behind mer_update_L, mer_update_RX and
// mer_update_ranef). Generalised and nonlinear models call them from
// penalised IRLS; the optimiser calls them at the end of a fit.
#ifndef VORU_CORE_H
#define VORU_CORE_H

#include <voru/view.h>

// With "var" or "pWt": sqrtrWt := sqrt(w / v), resid := sqrtrWt (y - mu)
// and deviance[weightedRSS] := sum resid^2 (w, v taken as 1 when empty).
// Nothing happens otherwise.
void updateResidualWeights(ModelView* view);

// Generalised and nonlinear models with "sqrtXWt": the design weights
// sqrtXWt[i + j n] := sqrtrWt[i] muEta[i] V[i + j n] (each factor 1 when
// its slot is empty). A linear model's design weights are its prior
// weights: they are not touched.
void updateDesignWeights(ModelView* view);

// The refactorisation with the current weights: updateResidualWeights,
// updateDesignWeights, M from the design weights ("Cx" or "Cm") and L :=
// the factor of M M' + I (logDetL2); then pwrss := uSquared + weightedRSS,
// sigmaML := sqrt(pwrss / sum sqrtrWt^2) (n without residual weights) and
// sigmaREML := sigmaML sqrt(n / (n - p)) for linear models, NA otherwise.
// Returns pwrss. Slots written before a failure keep their new values.
double updateL(ModelView* view);

// updateL, and product (q entries, M's row order) := M resid with the new
// weights and residuals, summed over the columns of M in ascending order.
// A generalised model forms its weights, residuals, M and the product in
// one pass over the observations.
double updateLWithProduct(ModelView* view, double* product);

// The fixed-effects blocks: RZX := L^{-1} P M W and RX := chol(W'W -
// RZX'RZX) (upper triangle only), deviance[logDetRX2], with W the design
// weighted by "sqrtXWt" (summed over the s blocks) or "X" itself. Raises
// "Downdated X'X is not positive definite, %d." Returns deviance[ML].
double updateRX(ModelView* view);

// ranef := b = T S u from the spherical random effects "u".
void updateRanef(const ModelView* view);

extern "C" {
// Exported entry points of the same operations (not registered).
SEXP mer_update_L(SEXP x);
SEXP mer_update_RX(SEXP x);
}

#endif
