// Internal declarations of the generalised and nonlinear core: the model's
// arrays checked once per routine call, and the least-squares steps the
// PIRLS loop and the quadrature use (src/glmm/steps.cpp).
//
// Notation: eta = offset + X fixef + A' P' u (n s entries), M the weighted
// design that is factored (q x n: "A"'s pattern with the values of "Cx",
// or "Cm"), L L' = P (M M' + I) P'.
#ifndef VORU_GLMM_VIEW_H
#define VORU_GLMM_VIEW_H

#include <voru/chm.h>
#include <voru/glmm.h>

// The slots of one model, checked by checkGeneralizedModel. Pointers of
// optional slots are NULL when the slot is empty. The arrays are the slots'
// own storage, so writes reach the model.
struct GeneralizedModelView {
    SEXP model;
    int n, p, q, s;
    int linkType, varianceType, verbosity, scaleFlag, nAGQ;
    int generalized, nonlinear;
    double* deviance;
    const double *y, *X, *fixef, *offset, *pWt;
    double *eta, *mu, *muEta, *var, *sqrtrWt, *sqrtXWt, *resid, *u, *V;
    cholmod_sparse aHeader; // view of "A" (q x n s)
    const int* perm;        // permutation of "L", NULL for the identity
};

// Checks types, lengths and dimensions of every slot the conditional means,
// PIRLS and the deviances read, and the factor "L" with the slot checks of
// the linear engine (after "L must be LL', not LDL'" when `requireLL`
// and the factor is an LDL' one). Raises an R error on a malformed model.
void checkGeneralizedModel(SEXP model, int requireLL, GeneralizedModelView* view);

// The conditional-mean update on a checked model; returns pwrss.
double computeConditionalMeans(GeneralizedModelView* view);

// PIRLS on a checked model with nonempty "sqrtXWt"; returns the number of
// iterations at convergence, 0 on failure.
int runPenalizedIRLS(GeneralizedModelView* view);

// Least-squares steps (src/glmm/steps.cpp).
// Refactorisation with the current weights (weights, residuals, M, L,
// logDetL2, pwrss, sigmaML); returns pwrss.
double refactorizeWeightedSystem(SEXP model);
// "A" := Lambda' Zt from "ST" and "Zt".
void rotateDesign(SEXP model);
// View of the factor "L" after its slot checks.
cholmod_factor* viewCheckedFactor(SEXP model, int q, cholmod_factor* header);
// View of M in `header` (its values "Cx" on A's pattern, or "Cm").
const cholmod_sparse* viewWeightedDesignMatrix(SEXP model, GeneralizedModelView* view,
                                               cholmod_sparse* header);
// b := L^{-1} b (CHOLMOD_L) or L'^{-1} b (CHOLMOD_Lt), q entries, in place.
void solveWithFactor(int system, SEXP model, double* b, int q);
// eta += A' w (A q x columns).
void addTransposedProduct(const cholmod_sparse* a, const double* w, double* eta);
// out := M r (M q x n).
void multiplyByMatrix(const cholmod_sparse* m, const double* r, double* out);

#endif
