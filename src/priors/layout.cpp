// SPDX-License-Identifier: GPL-2.0-or-later
// What each prior type and family holds. A covariance prior on a term of
// order q holds family codes by its type,
//   none 0, direct 1, spectral q (one per eigenvalue),
//   correlation q + 1 (one per scale, then one for the inner matrix),
// and each family its scale codes and hyperparameters,
//   gamma, inverse gamma        1 scale,  2 hyperparameters (shape, rate or scale)
//   Wishart, inverse Wishart    0 scales, 2 + q^2 (df, log det S, a q x q matrix)
//   flat                        nothing
// in the order of the families. Its block of the optimisation vector has
// q(q+1)/2 entries (none, direct, spectral) or q(q+3)/2 (correlation).
// The slot checks, the penalty, the parameter counts and the printout read
// these counts from here.
#include <voru/priors.h>

int getCovariancePriorFamilyCount(int type, int q) {
    switch (type) {
    case PRIOR_TYPE_DIRECT:
        return 1;
    case PRIOR_TYPE_CORRELATION:
        return q + 1;
    case PRIOR_TYPE_SPECTRAL:
        return q;
    default:
        return 0;
    }
}

int getFamilyScaleCount(int family) {
    return isGammaTypeFamily(family) ? 1 : 0;
}

int getFamilyHyperparameterCount(int family, int order) {
    if (isGammaTypeFamily(family))
        return 2;
    if (isWishartTypeFamily(family))
        return 2 + order * order;
    return 0;
}

int getNumCovarianceParametersForPrior(int type, int q) {
    switch (type) {
    case PRIOR_TYPE_NONE:
    case PRIOR_TYPE_DIRECT:
    case PRIOR_TYPE_SPECTRAL:
        return q * (q + 1) / 2;
    case PRIOR_TYPE_CORRELATION:
        return q * (q + 3) / 2;
    default:
        return 0;
    }
}

// The first families of the type's count that the prior holds.
static int countedFamilies(int type, int numFamilies, int q) {
    const int count = getCovariancePriorFamilyCount(type, q);
    return numFamilies < count ? numFamilies : count;
}

int getCovariancePriorScaleCount(int type, const int* families, int numFamilies, int q) {
    int count = 0;
    for (int k = 0; k < countedFamilies(type, numFamilies, q); ++k)
        count += getFamilyScaleCount(families[k]);
    return count;
}

long long getCovariancePriorHyperparameterCount(int type, const int* families, int numFamilies,
                                                int q) {
    long long count = 0;
    for (int k = 0; k < countedFamilies(type, numFamilies, q); ++k)
        count += getFamilyHyperparameterCount(families[k], q);
    return count;
}
