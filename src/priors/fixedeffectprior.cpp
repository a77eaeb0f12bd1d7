// SPDX-License-Identifier: GPL-2.0-or-later
// The normal prior on the fixed effects, decoded once from its prior
// object for every reader: the linear engine (its precision Omega in the
// dense block and the prior factor F of the Newton steps on sigma) and the
// prior penalty of generalised and nonlinear models.
//
// On the "absolute" scale Omega is in the response's units; on the
// "common" scale the prior covariance is sigma^2 Sigma_beta (the
// effective counts of the linear criteria then gain p).
#include <voru/priors.h>
#include <voru/errors.h>

void decodeFixedEffectPrior(SEXP prior, int p, FixedEffectPrior* decoded) {
    decoded->form = FIXED_PRIOR_NONE;
    decoded->absolute = decoded->common = 0;
    decoded->count = 0;
    decoded->h = decoded->factor = decoded->precision = NULL;
    if (getPriorType(prior) == PRIOR_TYPE_DIRECT && getPriorFamily(prior, 0) == PRIOR_FAMILY_NORMAL)
        decodeNormalPrior(prior, p, decoded);
}

void decodeNormalPrior(SEXP prior, int p, FixedEffectPrior* decoded) {
    int length;
    const double* h = getPriorHyperparameters(prior, &length);
    const long k = (long)length - 1, squared = (long)p * p;
    if (k == 1) {
        decoded->form = FIXED_PRIOR_SPHERICAL;
    } else if (k == p) {
        decoded->form = FIXED_PRIOR_DIAGONAL;
    } else if (k == 2 * squared) {
        decoded->form = FIXED_PRIOR_FULL;
        decoded->factor = h + 1;
        decoded->precision = h + 1 + squared;
    } else {
        voru_error(
            "Internal error: for a normal prior there are %d hyperparameters but %d coefficients.",
            length, p);
    }
    decoded->h = h;
    decoded->count = length;
    const int scale = getPriorScale(prior, 0);
    decoded->absolute = scale == PRIOR_SCALE_ABSOLUTE;
    decoded->common = scale == PRIOR_SCALE_COMMON;
}
