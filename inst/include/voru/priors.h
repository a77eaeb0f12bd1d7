// SPDX-License-Identifier: GPL-2.0-or-later
// Prior objects ("vidaPrior"): their codes (0-based positions in the
// enumeration vectors returned to the host), the accessors, the decoded
// fixed-effect prior and the prior penalty.
#ifndef VORU_PRIORS_H
#define VORU_PRIORS_H

#include <R.h>
#include <Rinternals.h>

enum PriorType {
    PRIOR_TYPE_NONE = 0,
    PRIOR_TYPE_DIRECT = 1,
    PRIOR_TYPE_CORRELATION = 2,
    PRIOR_TYPE_SPECTRAL = 3
};
#define PRIOR_TYPE_COUNT 4

enum PriorFamily {
    PRIOR_FAMILY_FLAT = 0,
    PRIOR_FAMILY_GAMMA = 1,
    PRIOR_FAMILY_INVERSE_GAMMA = 2,
    PRIOR_FAMILY_WISHART = 3,
    PRIOR_FAMILY_INVERSE_WISHART = 4,
    PRIOR_FAMILY_NORMAL = 5,
    PRIOR_FAMILY_MVT = 6,
    PRIOR_FAMILY_POINT = 7
};
#define PRIOR_FAMILY_COUNT 8

enum PriorScale {
    PRIOR_SCALE_SD = 0,
    PRIOR_SCALE_VARIANCE = 1,
    PRIOR_SCALE_ABSOLUTE = 2,
    PRIOR_SCALE_COMMON = 3
};
#define PRIOR_SCALE_COUNT 4

// Prior objects as the library reads them. A missing prior (the null
// object, an object of another class, an empty "type") reads as type none;
// a missing family or scale element reads as -1 (no family, no scale).
int getPriorType(SEXP prior);
int getPriorFamily(SEXP prior, int index);
int getPriorScale(SEXP prior, int index);
// The family is gamma or inverse gamma, Wishart or inverse Wishart.
int isGammaTypeFamily(int family);
int isWishartTypeFamily(int family);
// The hyperparameters of a prior and their count (NULL and 0 when empty).
const double* getPriorHyperparameters(SEXP prior, int* length);
// The model's prior slots: the slot's value (the null object when the
// model has no such slot) and a term's covariance prior (null when
// "cov.prior" is missing, not a list or too short).
SEXP getModelPriorSlot(SEXP model, SEXP symbol);
SEXP getCovariancePrior(SEXP model, int term);
// Raises an R error unless `prior` is the null object or a "vidaPrior"
// whose codes are integers and whose hyperparameters, if any, are doubles;
// with directNeedsComponents, a direct prior must also name a family, a
// scale and hyperparameters. `what` names the prior in the message.
void checkPriorObject(SEXP prior, const char* what, int directNeedsComponents);
// The common-scale prior is a point prior (type direct, family point).
int isCommonScalePointPrior(SEXP model);
// The treatment of the common scale (CommonScaleTreatment, voru/model.h):
// held under a point prior, optimised when a direct fixed-effect prior has
// a scale other than "common" (or the prior has another type), profiled
// otherwise and for every generalised or nonlinear model.
int getCommonScaleTreatment(SEXP model);
// The layout of the priors (src/priors/layout.cpp). For a covariance
// prior of type `type` on a term of order q: its number of family codes
// (none 0, direct 1, spectral q, correlation q + 1) and the length of its
// block of the optimisation vector (q(q+1)/2 for none, direct and
// spectral, q(q+3)/2 for correlation, 0 for a code outside the table).
// For a family: its scale codes (1 for gamma-type, else 0) and its
// hyperparameters on a component of order `order` (2 for gamma-type,
// 2 + order^2 for Wishart-type, else 0).
int getCovariancePriorFamilyCount(int type, int q);
int getNumCovarianceParametersForPrior(int type, int q);
int getFamilyScaleCount(int family);
int getFamilyHyperparameterCount(int family, int order);
// The scale codes and hyperparameters of a covariance prior of type `type`
// on a term of order q with the given family codes: the sums over its
// families (the first getCovariancePriorFamilyCount of them).
int getCovariancePriorScaleCount(int type, const int* families, int numFamilies, int q);
long long getCovariancePriorHyperparameterCount(int type, const int* families, int numFamilies,
                                                int q);

// A prior object decoded once for the steps that run per evaluation: its
// type code (none for an absent prior), its family and scale codes (-1
// for NA) and its hyperparameters. The arrays are the transient
// allocator's copies (codes) or the slot's own storage (hyperparameters).
struct DecodedPrior {
    int type;
    int numFamilies, numScales, numHyperparameters;
    const int *families, *scales;
    const double* hyperparameters; // NULL when there are none
};
// Reads `prior` as getPriorType, getPriorFamily, getPriorScale and
// getPriorHyperparameters do, element by element, into `decoded`.
void decodePrior(SEXP prior, DecodedPrior* decoded);
// Family and scale code `index` of a decoded prior, -1 beyond its codes.
static inline int getDecodedFamily(const DecodedPrior* prior, int index) {
    return index >= 0 && index < prior->numFamilies ? prior->families[index] : -1;
}
static inline int getDecodedScale(const DecodedPrior* prior, int index) {
    return index >= 0 && index < prior->numScales ? prior->scales[index] : -1;
}

// The normal prior on the fixed effects, decoded. Its hyperparameters h
// hold log det Sigma_beta in h[0], then (k = length(h) - 1):
//   k = 1       h[1] = 1/s, Omega = h[1]^2 I                  (spherical)
//   k = p       h[1 + j] = 1/s_j, Omega = diag(h[1 + j]^2)    (diagonal)
//   k = 2 p^2   F (lower, F'F = Omega) at h[1 .. p^2], Omega at
//               h[1 + p^2 .. 2 p^2], both column-major p x p  (full)
// tested in this order, so p = 1 always reads as spherical.
enum FixedEffectPriorForm {
    FIXED_PRIOR_NONE = 0,
    FIXED_PRIOR_SPHERICAL = 1,
    FIXED_PRIOR_DIAGONAL = 2,
    FIXED_PRIOR_FULL = 3
};

struct FixedEffectPrior {
    int form;                // FixedEffectPriorForm; NONE unless type direct, family normal
    int absolute;            // scale "absolute": Omega is in the response's units
    int common;              // scale "common": the covariance is sigma^2 Sigma_beta
    int count;               // length(h)
    const double* h;         // the hyperparameters
    const double* factor;    // FIXED_PRIOR_FULL: F
    const double* precision; // FIXED_PRIOR_FULL: Omega
};

// Decodes the prior object `prior` for p coefficients. A direct normal
// prior whose hyperparameter count fits no form raises "Internal error:
// for a normal prior there are %d hyperparameters but %d coefficients.".
void decodeFixedEffectPrior(SEXP prior, int p, FixedEffectPrior* decoded);
// The hyperparameter forms of a normal prior whatever its type code (the
// reading decodeFixedEffectPrior makes once it has dispatched on the type).
void decodeNormalPrior(SEXP prior, int p, FixedEffectPrior* decoded);

// Completes the model's three prior slots in place (missing covariance
// priors become type none, a short or long "cov.prior" is resized).
void guaranteeValidPrior(SEXP model);
// Console printout of all priors of a model, and of one prior object.
void printAllPriors(SEXP model);
void printPrior(SEXP prior);

// The parts of the prior penalty (-2 log prior density); the penalty at a
// whole optimisation vector is calculatePriorPenalty (voru/optim.h).
// One term's covariance prior at its block `parameters` of the
// optimisation vector, the covariance being s2 times the relative one
// (0 for type none or a code outside the table).
double calculateCovarianceDeviance(const DecodedPrior* prior, double s2, const double* parameters,
                                   int q);
// The normal prior on p fixed effects at `coefficients` (decoded form not
// NONE); on the "common" scale its covariance is s2 Sigma_beta.
double calculateGaussianDeviance(const FixedEffectPrior* normal, double s2,
                                 const double* coefficients, int p);
// The multivariate t prior: raises "mvt not yet implemented".
[[noreturn]] double calculateMVTDeviance(void);
// Normal log-densities (giveLog nonzero; else the densities) of the n
// values x about `mean` (NULL: about 0), given log det of the covariance:
// precision a^2 I (dmvn), diag(d^2) (dmvn2), the symmetric n x n M (dmvn3).
double dmvn(const double* x, int n, const double* mean, double a, double logDet, int giveLog);
double dmvn2(const double* x, int n, const double* mean, const double* d, double logDet,
             int giveLog);
double dmvn3(const double* x, int n, const double* mean, const double* M, double logDet,
             int giveLog);
// Checks every slot that the optimisation vector and the penalty read
// ("dims", "deviance", "ST" with finite entries, "fixef", "muEta", "V",
// the prior slots and the fit of each prior to its place); raises an R
// error naming the slot or prior. (src/optim/checks.cpp)
void checkModelForPriorPenalty(SEXP model);

// Names of a type or scale code ("unknown" outside the tables).
const char* getPriorTypeName(int code);
const char* getPriorScaleName(int code);

#endif
