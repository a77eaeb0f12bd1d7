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

// The ST matrix of a term and its order.
static double* getTermST(SEXP model, int term, int* q) {
    SEXP st = VECTOR_ELT(R_do_slot(model, zev4_STSym), term);
    *q = Rf_nrows(st);
    return REAL(st);
}

static int getNumTerms(SEXP model) {
    return DIMS_SLOT(model)[nt_POS];
}

static int getNumSTParameters(int q) {
    return q * (q + 1) / 2;
}

// Transient scratch for one packed ST vector of order q.
static double* allocatePackedST(int q) {
    int length = getNumSTParameters(q);
    return (double*)R_alloc(length > 0 ? length : 1, sizeof(double));
}

// getNumCovarianceParametersForPrior(type, q): length of a term's block in
// the optimisation vector for its prior type; 0 for a code outside the table.
int getNumCovarianceParametersForPrior(int type, int q) {
    switch (type) {
    case PRIOR_TYPE_NONE:
    case PRIOR_TYPE_DIRECT:
    case PRIOR_TYPE_SPECTRAL:
        return getNumSTParameters(q);
    case PRIOR_TYPE_CORRELATION:
        return q * (q + 3) / 2;
    default:
        return 0;
    }
}

// getNumParametersForParameterization(model, selector): length of the
// optimisation vector (selector PARAMETERIZATION_PRIOR) or of the
// convergence vector (any other selector), fixed effects included for
// generalised and nonlinear models.
int getNumParametersForParameterization(SEXP model, int selector) {
    int nt = getNumTerms(model), count = 0;
    for (int i = 0; i < nt; ++i) {
        int q;
        getTermST(model, i, &q);
        count +=
            selector == PARAMETERIZATION_PRIOR
                ? getNumCovarianceParametersForPrior(getPriorType(getCovariancePrior(model, i)), q)
                : getNumSTParameters(q);
    }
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
    int nt = getNumTerms(model), offset = 0;
    for (int i = 0; i < nt; ++i) {
        int q;
        getTermST(model, i, &q);
        SEXP prior = getCovariancePrior(model, i);
        int length = getNumCovarianceParametersForPrior(getPriorType(prior), q);
        if (length > 0)
            setCovarianceConstraints(prior, bounds + 2 * offset, q);
        offset += length;
    }
    if (parametersIncludeUnmodeledCoefs(model))
        setBoundPairs(bounds + 2 * offset, DIMS_SLOT(model)[p_POS], R_NegInf, R_PosInf);
}

// copySTMatrixToVector(matrix, q, vector): packs a q x q ST matrix: the
// diagonal first, then the strict lower triangle column by column. The upper
// triangle is not read.
void copySTMatrixToVector(const double* matrix, int q, double* vector) {
    for (int j = 0; j < q; ++j)
        vector[j] = matrix[j * (q + 1)];
    int k = q;
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            vector[k++] = matrix[i + j * q];
}

// copySTVectorToMatrix(vector, q, matrix): the inverse packing; the upper
// triangle of matrix keeps its values.
void copySTVectorToMatrix(const double* vector, int q, double* matrix) {
    for (int j = 0; j < q; ++j)
        matrix[j * (q + 1)] = vector[j];
    int k = q;
    for (int j = 0; j < q - 1; ++j)
        for (int i = j + 1; i < q; ++i)
            matrix[i + j * q] = vector[k++];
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
    int nt = getNumTerms(model), offset = 0;
    for (int i = 0; i < nt; ++i) {
        int q;
        const double* st = getTermST(model, i, &q);
        int type = getPriorType(getCovariancePrior(model, i));
        double* packed = allocatePackedST(q);
        copySTMatrixToVector(st, q, packed);
        switch (type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            for (int j = 0; j < getNumSTParameters(q); ++j)
                x[offset + j] = packed[j];
            break;
        case PRIOR_TYPE_CORRELATION:
            convertSTToPriorCorrelation(packed, q, x + offset);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSTToSpectralNearIdentity(packed, q, x + offset);
            break;
        default:
            break;
        }
        offset += getNumCovarianceParametersForPrior(type, q);
    }
    vmaxset(vmax);
    if (parametersIncludeUnmodeledCoefs(model)) {
        int p;
        const double* fixef = getFixedEffects(model, &p);
        for (int j = 0; j < p; ++j)
            x[offset + j] = fixef[j];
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
    int nt = getNumTerms(model), offset = 0;
    for (int i = 0; i < nt; ++i) {
        int q;
        double* st = getTermST(model, i, &q);
        int type = getPriorType(getCovariancePrior(model, i));
        double* packed = allocatePackedST(q);
        switch (type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            copySTVectorToMatrix(x + offset, q, st);
            break;
        case PRIOR_TYPE_CORRELATION:
            convertPriorCorrelationToST(x + offset, q, packed);
            copySTVectorToMatrix(packed, q, st);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSpectralToST(x + offset, q, packed);
            copySTVectorToMatrix(packed, q, st);
            break;
        default:
            break;
        }
        offset += getNumCovarianceParametersForPrior(type, q);
    }
    vmaxset(vmax);
    if (parametersIncludeUnmodeledCoefs(model)) {
        int p;
        double* fixef = getFixedEffects(model, &p);
        for (int j = 0; j < p; ++j)
            fixef[j] = x[offset + j];
    }
}

// isAtBoundary(model, x): 1 when a scale that must stay positive is at most
// 1e-10 (absolute): the first q entries of a direct or spectral block, the
// first 2q of a correlation block. Terms without a prior and the fixed
// effects are not tested; NaN does not count as on the boundary.
int isAtBoundary(SEXP model, const double* x) {
    const double threshold = 1e-10;
    int nt = getNumTerms(model), offset = 0;
    for (int i = 0; i < nt; ++i) {
        int q;
        getTermST(model, i, &q);
        int type = getPriorType(getCovariancePrior(model, i));
        int numTested = 0;
        if (type == PRIOR_TYPE_DIRECT || type == PRIOR_TYPE_SPECTRAL)
            numTested = q;
        else if (type == PRIOR_TYPE_CORRELATION)
            numTested = 2 * q;
        for (int j = 0; j < numTested; ++j)
            if (x[offset + j] <= threshold)
                return 1;
        offset += getNumCovarianceParametersForPrior(type, q);
    }
    return 0;
}

// convertPriorToSDCorrelation(model, x, convergence): each term's block of
// x converted to the SD-correlation form (q(q+1)/2 entries per term), then
// the fixed effects copied for generalised and nonlinear models.
void convertPriorToSDCorrelation(SEXP model, const double* x, double* convergence) {
    int nt = getNumTerms(model), offset = 0, target = 0;
    for (int i = 0; i < nt; ++i) {
        int q;
        getTermST(model, i, &q);
        int type = getPriorType(getCovariancePrior(model, i));
        switch (type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            convertSTToSDCorrelation(x + offset, q, convergence + target);
            break;
        case PRIOR_TYPE_CORRELATION:
            convertPriorCorrelationToSDCorrelation(x + offset, q, convergence + target);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSpectralToSDCorrelation(x + offset, q, convergence + target);
            break;
        default:
            for (int j = 0; j < getNumSTParameters(q); ++j)
                convergence[target + j] = NA_REAL;
            break;
        }
        offset += getNumCovarianceParametersForPrior(type, q);
        target += getNumSTParameters(q);
    }
    if (parametersIncludeUnmodeledCoefs(model)) {
        int p = DIMS_SLOT(model)[p_POS];
        for (int j = 0; j < p; ++j)
            convergence[target + j] = x[offset + j];
    }
}

// convertOptimizationParametersToConvergence(model, x, convergence): the
// driver's name for the same conversion.
void convertOptimizationParametersToConvergence(SEXP model, const double* x, double* convergence) {
    convertPriorToSDCorrelation(model, x, convergence);
}
