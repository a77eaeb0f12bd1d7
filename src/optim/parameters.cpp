// SPDX-License-Identifier: GPL-2.0-or-later
// The optimisation vector x: one block per random-effects term, whose form
// is chosen by the term's covariance prior type, followed (generalised and
// nonlinear models only) by the fixed-effect coefficients.
//
//   type none, direct   ST form            q(q+1)/2 entries
//   type correlation    prior correlation  q(q+3)/2 entries
//   type spectral       spectral form      q(q+1)/2 entries
//
// q is the order of the term's ST matrix. The convergence vector holds the
// same covariances in SD-correlation form, q(q+1)/2 per term, so that
// successive iterates can be compared whatever the parameterisation.
// Scratch (at most q(q+1)/2 doubles per term) is transient and released
// before return.
#include <voru/optim.h>
#include <voru/priors.h>
#include <voru/model.h>
#include <voru/parameters.h>
#include <math.h>

static int getNumSTParameters(int q) {
    return q * (q + 1) / 2;
}

// Transient scratch for one packed ST vector of order q.
static double* allocatePackedST(int q) {
    int length = getNumSTParameters(q);
    return (double*)R_alloc(length > 0 ? length : 1, sizeof(double));
}

// getNumParametersForParameterization(model, selector): length of the
// optimisation vector (selector PARAMETERIZATION_PRIOR) or of the
// convergence vector (any other selector), fixed effects included for
// generalised and nonlinear models.
int getNumParametersForParameterization(SEXP model, int selector) {
    TermBlock block;
    for (beginTermBlocks(model, &block); nextTermBlock(model, &block);) {
    }
    int count = selector == PARAMETERIZATION_PRIOR ? block.offset : block.packedOffset;
    if (parametersIncludeUnmodeledCoefs(model))
        count += DIMS_SLOT(model)[p_POS];
    return count;
}

// Writes count (lower, upper) pairs into bounds.
static void setBoundPairs(double* bounds, int count, double lower, double upper) {
    for (int j = 0; j < count; ++j) {
        bounds[2 * j] = lower;
        bounds[2 * j + 1] = upper;
    }
}

// setCovarianceConstraints(prior, bounds, q): the PORT bounds of one term's
// block (lower at 2j, upper at 2j+1). Scales, eigenvalues and the
// correlation type's two sets of scales are non-negative; the rest is free.
void setCovarianceConstraints(SEXP prior, double* bounds, int q) {
    int numBounded = getPriorType(prior) == PRIOR_TYPE_CORRELATION ? 2 * q : q;
    setBoundPairs(bounds, numBounded, 0.0, R_PosInf);
    setBoundPairs(bounds + 2 * numBounded, q * (q - 1) / 2, R_NegInf, R_PosInf);
}

// setBoxConstraints(model, bounds): the bounds of the whole optimisation
// vector, 2 nv doubles written.
void setBoxConstraints(SEXP model, double* bounds) {
    TermBlock block;
    for (beginTermBlocks(model, &block); nextTermBlock(model, &block);)
        if (block.length > 0)
            setCovarianceConstraints(block.prior, bounds + 2 * block.offset, block.q);
    if (parametersIncludeUnmodeledCoefs(model))
        setBoundPairs(bounds + 2 * block.offset, DIMS_SLOT(model)[p_POS], R_NegInf, R_PosInf);
}

// The p fixed-effect coefficients of the model: "fixef".
static double* getFixedEffects(SEXP model, int* p) {
    *p = DIMS_SLOT(model)[p_POS];
    return REAL(R_do_slot(model, zev4_fixefSym));
}

// initializeOptimizationParameters(model, x): fills x (nv doubles) from the
// model's ST matrices and fixed effects. A point prior on the common scale
// takes effect here: both scale entries of the deviance slot are set to its
// standard deviation.
void initializeOptimizationParameters(SEXP model, double* x) {
    const void* vmax = vmaxget();
    TermBlock block;
    for (beginTermBlocks(model, &block); nextTermBlock(model, &block);) {
        const int q = block.q;
        double* packed = allocatePackedST(q);
        copySTMatrixToVector(block.st, q, packed);
        double* target = x + block.offset;
        switch (block.type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            for (int j = 0; j < block.packedLength; ++j)
                target[j] = packed[j];
            break;
        case PRIOR_TYPE_CORRELATION:
            convertSTToPriorCorrelation(packed, q, target);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSTToSpectralNearIdentity(packed, q, target);
            break;
        default:
            break;
        }
    }
    vmaxset(vmax);
    if (parametersIncludeUnmodeledCoefs(model)) {
        int p;
        const double* fixef = getFixedEffects(model, &p);
        for (int j = 0; j < p; ++j)
            x[block.offset + j] = fixef[j];
    }

    if (isCommonScalePointPrior(model)) {
        SEXP prior = getModelPriorSlot(model, voru_commonScalePriorSym);
        int count;
        const double* hyperparameters = getPriorHyperparameters(prior, &count);
        if (count > 0) {
            double value = hyperparameters[0];
            if (getPriorScale(prior, 0) == PRIOR_SCALE_VARIANCE)
                value = sqrt(value);
            double* deviance = DEV_SLOT(model);
            deviance[sigmaREML_POS] = value;
            deviance[sigmaML_POS] = value;
        }
    }
}

// updateRegressionWithParameters(model, x): writes x back into the model's
// ST matrices (diagonal and strict lower triangle) and, for generalised and
// nonlinear models, into "fixef". Nothing derived from ST is recomputed.
void updateRegressionWithParameters(SEXP model, const double* x) {
    const void* vmax = vmaxget();
    TermBlock block;
    for (beginTermBlocks(model, &block); nextTermBlock(model, &block);) {
        const int q = block.q;
        const double* source = x + block.offset;
        double* packed = allocatePackedST(q);
        switch (block.type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            copySTVectorToMatrix(source, q, block.st);
            break;
        case PRIOR_TYPE_CORRELATION:
            convertPriorCorrelationToST(source, q, packed);
            copySTVectorToMatrix(packed, q, block.st);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSpectralToST(source, q, packed);
            copySTVectorToMatrix(packed, q, block.st);
            break;
        default:
            break;
        }
    }
    vmaxset(vmax);
    if (parametersIncludeUnmodeledCoefs(model)) {
        int p;
        double* fixef = getFixedEffects(model, &p);
        for (int j = 0; j < p; ++j)
            fixef[j] = x[block.offset + j];
    }
}

// isAtBoundary(model, x): 1 when a scale that must stay positive is at most
// 1e-10 (absolute): the first q entries of a direct or spectral block, the
// first 2q of a correlation block. Terms without a prior and the fixed
// effects are not tested; NaN does not count as on the boundary.
int isAtBoundary(SEXP model, const double* x) {
    const double threshold = 1e-10;
    TermBlock block;
    for (beginTermBlocks(model, &block); nextTermBlock(model, &block);) {
        int numTested = 0;
        if (block.type == PRIOR_TYPE_DIRECT || block.type == PRIOR_TYPE_SPECTRAL)
            numTested = block.q;
        else if (block.type == PRIOR_TYPE_CORRELATION)
            numTested = 2 * block.q;
        for (int j = 0; j < numTested; ++j)
            if (x[block.offset + j] <= threshold)
                return 1;
    }
    return 0;
}

// convertPriorToSDCorrelation(model, x, convergence): each term's block of
// x converted to the SD-correlation form (q(q+1)/2 entries per term), then
// the fixed effects copied for generalised and nonlinear models.
void convertPriorToSDCorrelation(SEXP model, const double* x, double* convergence) {
    TermBlock block;
    for (beginTermBlocks(model, &block); nextTermBlock(model, &block);) {
        const double* source = x + block.offset;
        double* target = convergence + block.packedOffset;
        switch (block.type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            convertSTToSDCorrelation(source, block.q, target);
            break;
        case PRIOR_TYPE_CORRELATION:
            convertPriorCorrelationToSDCorrelation(source, block.q, target);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSpectralToSDCorrelation(source, block.q, target);
            break;
        default:
            for (int j = 0; j < block.packedLength; ++j)
                target[j] = NA_REAL;
            break;
        }
    }
    if (parametersIncludeUnmodeledCoefs(model)) {
        int p = DIMS_SLOT(model)[p_POS];
        for (int j = 0; j < p; ++j)
            convergence[block.packedOffset + j] = x[block.offset + j];
    }
}

// convertOptimizationParametersToConvergence(model, x, convergence): the
// driver's name for the same conversion.
void convertOptimizationParametersToConvergence(SEXP model, const double* x, double* convergence) {
    convertPriorToSDCorrelation(model, x, convergence);
}
