// SPDX-License-Identifier: GPL-2.0-or-later
// Generalised and nonlinear mixed models: the link and variance tables, the
// deviance residuals, the conditional means, penalised iteratively
// reweighted least squares (PIRLS), the Laplace and adaptive Gauss-Hermite
// deviances and the Gauss-Hermite table.
#ifndef VORU_GLMM_H
#define VORU_GLMM_H

#include <R.h>
#include <Rinternals.h>

// Link codes (dims entry linkType) and variance codes (dims entry vTyp).
enum LinkCode {
    LINK_LOGIT = 1,
    LINK_PROBIT = 2,
    LINK_CAUCHIT = 3,
    LINK_CLOGLOG = 4,
    LINK_IDENTITY = 5,
    LINK_LOG = 6,
    LINK_SQRT = 7,
    LINK_SQUARE = 8, // eta = mu^2
    LINK_INVERSE = 9
};
enum VarianceCode {
    VARIANCE_CONSTANT = 1,
    VARIANCE_BINOMIAL = 2,        // mu (1 - mu)
    VARIANCE_POISSON = 3,         // mu
    VARIANCE_GAMMA = 4,           // mu^2
    VARIANCE_INVERSE_GAUSSIAN = 5 // mu^3
};

// The largest number of Gauss-Hermite points zev4_ghq computes: beyond it
// the smallest weights leave the range of normal doubles.
#define GHQ_MAX_POINTS 300

// The deviance of a generalised or nonlinear model on a model decoded
// once. decodeGeneralizedModel checks every slot the conditional means,
// PIRLS and the Laplace or quadrature deviance read (the shared view, the
// family, the nonlinear model's names and environment, the quadrature's
// rule and grouping) and returns the decoded model with its scratch, from
// the transient allocator (the caller's vmaxget/vmaxset bracket releases
// it), valid while no slot is replaced. Raises an R error on a malformed
// or linear model. A model decoded for a fit (`fit` nonzero): where the
// conditional means leave the family's range at u = 0 or at a quadrature
// node, or a nonlinear model's values are not numbers, the deviance is
// plus infinity instead of the range message.
// calculateGeneralizedDevianceOfView then rebuilds "A" from "ST" and
// "Zt", runs PIRLS to the conditional mode of u, stores the Laplace
// (nAGQ = 1) or adaptive Gauss-Hermite deviance in the "deviance" slot
// with the other entries and returns it, reading no slot and allocating
// nothing of the model's size.
struct GeneralizedModelView;
GeneralizedModelView* decodeGeneralizedModel(SEXP model, int fit);
double calculateGeneralizedDevianceOfView(GeneralizedModelView* view);
// warm nonzero: the next PIRLS run of the view starts from the u it holds
// (the mode of its last evaluation) where the conditional means there are
// in range, else from u = 0; zero: from u = 0, as outside a fit. A view is
// decoded with 0.
void setWarmStart(GeneralizedModelView* view, int warm);
// u := the conditional mode predicted at covariance scales m times the
// present ones, from the mode and factor the view holds: a warm start for
// the next PIRLS run (pirls.cpp).
void predictModeAtScale(GeneralizedModelView* view, double m);
// A secant model of the conditional mode as a function of the fit's
// optimisation vector x (pirls.cpp), for the warm starts of a fit of a
// generalised model (nonlinear models have their expansions):
// enableModeSecant takes its workspace (q x nv doubles; nothing when that
// would pass 2^22); predictModeAt sets u to the mode predicted at x from
// the best point so far, before a warm evaluation there; recordModeAt
// takes the mode an evaluation at x left (objective f) into the model: a
// Broyden update of the Jacobian along x - base, and x the new base when
// f is the lowest so far. The predicted u is a start for PIRLS only: where
// its means leave the range PIRLS starts from the base's mode, and the
// mode found does not depend on the start.
void enableModeSecant(GeneralizedModelView* view, int nv);
void predictModeAt(GeneralizedModelView* view, const double* x);
void recordModeAt(GeneralizedModelView* view, const double* x, double f);
// The shared least-squares view inside a decoded generalised model: the
// counts, slot arrays, A, M and L that every engine step reads.
struct ModelView;
ModelView* getSharedModelView(GeneralizedModelView* view);

// Nonlinear fits by successive expansions of the model function
// (expansion.cpp). A nonlinear model fitted by the Laplace deviance with at
// most 16 parameters per observation qualifies. prepareNonlinearExpansion
// takes the expansion's arrays (transient allocator, the fit's bracket);
// while it is active the conditional means come from the expansion. The
// mode by expansion: the model's parameters written and the design rotated,
// from the u the view holds, the conditional mode found by outer steps on
// the expansion (each one call of the model), the expansion's curvature
// taken anew when `freshCurvature` or when it has none; returns the Laplace
// deviance there (plus infinity when the model cannot be evaluated) and
// leaves the model's state at the mode. refreshNonlinearExpansion expands
// anew, with fresh curvature, around the last evaluated point. keep and
// restore copy the expansion and u aside and back.
int nonlinearExpansionApplies(const GeneralizedModelView* view);
void prepareNonlinearExpansion(GeneralizedModelView* view);
void setNonlinearExpansionActive(GeneralizedModelView* view, int active);
double findNonlinearModeByExpansion(GeneralizedModelView* view, int freshCurvature);
void refreshNonlinearExpansion(GeneralizedModelView* view);
void keepNonlinearExpansion(GeneralizedModelView* view);
void restoreNonlinearExpansion(GeneralizedModelView* view);
int countNonlinearModelCalls(const GeneralizedModelView* view);

// 1 when, at u = 0 and the p fixed effects `fixef`, every conditional mean
// of the model decoded in `view` lies in its variance function's range
// (always for a model that is not generalised, and for a link whose means
// cannot leave the range: logit and complementary log-log with the
// binomial variance, log with the positive ones, any link with the
// constant one); otherwise 0, or with `raise` the range message. Writes
// nothing of the model; offset + X fixef is kept in the view for the
// evaluation that follows.
int conditionalMeansInRangeAtZeroU(const GeneralizedModelView* view, const double* fixef,
                                   int raise);

// mu[i], muEta[i] := the inverse link of eta[i] and its derivative, i < n.
void applyInverseLink(int code, const double* eta, int n, double* mu, double* muEta);
// var[i] := the variance function at mu[i], i < n, after its range check.
void applyVarianceFunction(int code, const double* mu, int n, double* var);
// The same without raising on the range: returns the index of the first mu
// outside the variance function's range (var written before it), or -1
// when all n are inside. A NaN mu counts as inside. Raises only on an
// unknown code.
int computeVarianceFunction(int code, const double* mu, int n, double* var);
// Raises the range message of variance function `code` for mean mu at
// (zero-based) observation i.
[[noreturn]] void raiseMeanOutOfRange(int code, double mu, int i);
// sums[g] += the deviance residual of observation i, i < n, with
// g = groups[i] - 1 (groups 1-based) or g = 0 when groups is NULL; weights
// NULL means 1. Returns sums.
double* accumulateDevianceResiduals(const double* mu, const double* weights, const double* y, int n,
                                    int varianceCode, double* sums, const int* groups);
// nodes, weights := the N-point Gauss-Hermite rule for exp(-x^2), nodes
// decreasing, 1 <= N <= GHQ_MAX_POINTS.
void computeGaussHermiteRule(int N, double* nodes, double* weights);

// The operations behind the exported entry points, for C callers.
double updateMu(SEXP model);
int updateU(SEXP model);
double updateDev(SEXP model);

// Exported for C callers, not registered (the registered zev4_ghq and
// mer_update_mu are declared with the routine table).
extern "C" {
SEXP mer_update_u(SEXP x);
SEXP mer_update_dev(SEXP x);
}

#endif
