// Prior object ("vidaPrior") codes: 0-based positions in the enumeration
// vectors returned to the host.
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

// Completes the model's three prior slots in place (missing covariance
// priors become type none, a short or long "cov.prior" is resized).
void guaranteeValidPrior(SEXP model);
// Console printout of all priors of a model, and of one prior object.
void printAllPriors(SEXP model);
void printPrior(SEXP prior);

// The prior penalty (-2 log prior density) at an optimisation vector, its
// parts, and the normal log-densities (mean NULL: about 0) it uses. The
// checks of the slots the penalty reads raise errors on malformed models.
double calculatePriorPenalty(SEXP model, const double* parameters);
double calculateCovarianceDeviance(SEXP prior, double s2, const double* parameters, int q);
double calculateUnmodeledCoefficientDeviance(SEXP prior, double s2, const double* coefficients,
                                             int p);
double calculateGaussianDeviance(SEXP prior, double s2, const double* coefficients, int p);
[[noreturn]] double calculateMVTDeviance(void);
double dmvn(const double* x, int n, const double* mean, double a, double logDet, int giveLog);
double dmvn2(const double* x, int n, const double* mean, const double* d, double logDet,
             int giveLog);
double dmvn3(const double* x, int n, const double* mean, const double* M, double logDet,
             int giveLog);
void checkModelForPriorPenalty(SEXP model);

// Names of a type or scale code ("unknown" outside the tables).
const char* getPriorTypeName(int code);
const char* getPriorScaleName(int code);

#endif
