// The normal prior on the fixed effects as the linear engine reads it, and
// its precision in the dense block of the augmented system.
//
// The prior object's hyperparameters h hold the log-determinant of
// Sigma_beta in h[0], then one of three forms of the precision
// Omega = Sigma_beta^{-1}:
//   k = 1          h[1] = 1/s,                 Omega = h[1]^2 I
//   k = p          h[1 + j] = 1/s_j,           Omega = diag(h[1 + j]^2)
//   k = 2 p^2      h[1 .. p^2] = F (lower triangular, F'F = Omega),
//                  h[1 + p^2 .. 2 p^2] = Omega, both column-major p x p
// (k = length(h) - 1; with p = 1 the spherical reading applies). On the
// "absolute" scale Omega is in the response's units and enters the block
// as sigma^2 Omega (the block is scaled by sigma^2 relative to the
// likelihood); on any other scale the prior covariance is sigma^2 Sigma_0
// and Omega enters unscaled.
#include "engine.h"
#include <voru/errors.h>
#include <voru/model.h>
#include <voru/optim.h>
#include <voru/priors.h>

// A family or scale code, or -1 when the slot is missing or empty.
static int firstCode(SEXP prior, SEXP symbol)
{
    SEXP codes = R_do_slot(prior, symbol);
    if (TYPEOF(codes) != INTSXP || XLENGTH(codes) < 1) return -1;
    return INTEGER(codes)[0];
}

void getFixedEffectPrior(SEXP model, int p, FixedEffectPrior* prior)
{
    prior->form = FIXED_PRIOR_NONE;
    prior->absolute = prior->common = 0;
    prior->h = prior->factor = prior->precision = NULL;

    SEXP object = R_do_slot(model, voru_unmodeledCoefficientPriorSym);
    if (object == R_NilValue || getPriorType(object) != PRIOR_TYPE_DIRECT) return;
    if (firstCode(object, voru_prior_familiesSym) != PRIOR_FAMILY_NORMAL) return;
    SEXP hyperparameters = R_do_slot(object, voru_prior_hyperparametersSym);
    const R_xlen_t k = TYPEOF(hyperparameters) == REALSXP ? XLENGTH(hyperparameters) - 1 : -1;
    const R_xlen_t squared = (R_xlen_t)p * p;
    if (k == 1) {
        prior->form = FIXED_PRIOR_SPHERICAL;
    } else if (k == p) {
        prior->form = FIXED_PRIOR_DIAGONAL;
    } else if (k == 2 * squared) {
        prior->form = FIXED_PRIOR_FULL;
    } else {
        voru_error("Internal error: for a normal prior there are %d hyperparameters but %d "
                   "coefficients.",
                   (int)(k + 1), p);
    }
    prior->h = REAL(hyperparameters);
    if (prior->form == FIXED_PRIOR_FULL) {
        prior->factor = prior->h + 1;
        prior->precision = prior->h + 1 + squared;
    }
    const int scale = firstCode(object, voru_prior_scalesSym);
    prior->absolute = scale == PRIOR_SCALE_ABSOLUTE;
    prior->common = scale == PRIOR_SCALE_COMMON;
}

// block (p x p, column-major) gains Omega (times sigma^2 on the "absolute"
// scale) on its upper triangle; the strict lower triangle is not touched.
// sigma is the common scale the model holds (getCommonScaleEntry). Without
// a direct normal prior the block is unchanged.
void addGaussianContributionToDenseBlock(SEXP model, double* block)
{
    const int p = DIMS_SLOT(model)[p_POS];
    FixedEffectPrior prior;
    getFixedEffectPrior(model, p, &prior);
    if (prior.form == FIXED_PRIOR_NONE) return;
    const double sigma = *getCommonScaleEntry(model);
    const double multiplier = prior.absolute ? sigma * sigma : 1.0;

    switch (prior.form) {
    case FIXED_PRIOR_SPHERICAL: {
        const double d = prior.h[1] * prior.h[1] * multiplier;
        for (int j = 0; j < p; ++j) block[j + (size_t)j * p] += d;
        break;
    }
    case FIXED_PRIOR_DIAGONAL:
        for (int j = 0; j < p; ++j)
            block[j + (size_t)j * p] += prior.h[1 + j] * prior.h[1 + j] * multiplier;
        break;
    default:
        for (int j = 0; j < p; ++j)
            for (int i = 0; i <= j; ++i)
                block[i + (size_t)j * p] += prior.precision[i + (size_t)j * p] * multiplier;
        break;
    }
}
