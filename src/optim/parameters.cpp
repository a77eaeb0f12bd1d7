// SPDX-License-Identifier: GPL-2.0-or-later
// The optimisation vector (its layout: voru/optim.h): the decoding of the
// layout, and the maps between the vector and the model.
#include <voru/optim.h>
#include <voru/priors.h>
#include <voru/model.h>
#include <voru/parameters.h>
#include <math.h>

// An ST block of order q holds q scales and q(q - 1)/2 below-diagonal entries of T, so q = 3 gives
// 3 + 3 = 6.
static int getNumSTParameters(int q) {
    return q * (q + 1) / 2;
}

// Transient scratch for one packed ST vector of order q.
static double* allocatePackedST(int q) {
    // The memory belongs to R's transient stack: nothing frees it here, and it lasts until the
    // caller's vmaxset. A term of order 0 still gets one element.
    int length = getNumSTParameters(q);
    return (double*)R_alloc(length > 0 ? length : 1, sizeof(double));
}

// The layout borrows from the model: fixef, deviance and each term's st point at the model's own
// slots, so later writes through them change the model in place. The model must therefore outlive
// the layout.
void decodeFitLayout(SEXP model, FitLayout* layout) {
    const int* dims = DIMS_SLOT(model);
    layout->kind = isGeneralizedModel(model)  ? MODEL_GENERALIZED
                   : isNonlinearModel(model) ? MODEL_NONLINEAR
                                             : MODEL_LINEAR;
    layout->useREML = dims[useREML_POS];
    layout->p = dims[p_POS];
    layout->numTerms = dims[nt_POS];
    layout->fixef = REAL(R_do_slot(model, zev4_fixefSym));
    layout->deviance = DEV_SLOT(model);
    const int numTerms = layout->numTerms;
    // This array comes from R_alloc and is not released here, so a caller may reset the vmax mark
    // only once it has finished with the layout.
    layout->terms = (TermLayout*)R_alloc(numTerms > 0 ? numTerms : 1, sizeof(TermLayout));
    SEXP stList = R_do_slot(model, zev4_STSym);
    int offset = 0, packedOffset = 0;
    for (int i = 0; i < numTerms; ++i) {
        TermLayout* term = layout->terms + i;
        SEXP st = VECTOR_ELT(stList, i);
        term->q = Rf_nrows(st);
        term->st = REAL(st);
        decodePrior(getCovariancePrior(model, i), &term->prior);
        term->type = term->prior.type;
        // Two offsets run side by side because a block can differ in size between the optimisation
        // vector and the packed form. A correlation block of order 2 has 2 scales d, 2 scales s'
        // and 1 entry t', 5 in all, against 3 packed entries.
        term->offset = offset;
        term->length = getNumCovarianceParametersForPrior(term->type, term->q);
        term->packedOffset = packedOffset;
        term->packedLength = getNumSTParameters(term->q);
        offset += term->length;
        packedOffset += term->packedLength;
    }
    layout->fixedOffset = offset;
    layout->packedFixedOffset = packedOffset;
    // For a linear model the fixed effects stay out of the vector, so nv and nc then count
    // covariance parameters alone.
    layout->includesFixedEffects = layout->kind != MODEL_LINEAR;
    const int fixed = layout->includesFixedEffects ? layout->p : 0;
    layout->nv = offset + fixed;
    layout->nc = packedOffset + fixed;

    SEXP fixefPrior = getModelPriorSlot(model, voru_unmodeledCoefficientPriorSym);
    layout->fixefPriorType = getPriorType(fixefPrior);
    layout->fixefPriorFamily = getPriorFamily(fixefPrior, 0);
    decodeFixedEffectPrior(fixefPrior, layout->p, &layout->fixefPrior);

    // The scale counts as held only when a point prior supplies at least one hyperparameter;
    // otherwise the value stays NA.
    layout->commonScaleHeld = 0;
    layout->commonScaleValue = NA_REAL;
    if (isCommonScalePointPrior(model)) {
        SEXP prior = getModelPriorSlot(model, voru_commonScalePriorSym);
        int count;
        const double* hyperparameters = getPriorHyperparameters(prior, &count);
        if (count > 0) {
            // The held value is kept on the standard deviation scale: a prior of 4 stated as a
            // variance is stored as 2.
            double value = hyperparameters[0];
            if (getPriorScale(prior, 0) == PRIOR_SCALE_VARIANCE)
                value = sqrt(value);
            layout->commonScaleHeld = 1;
            layout->commonScaleValue = value;
        }
    }
}

// Writes count (lower, upper) pairs into bounds.
static void setBoundPairs(double* bounds, int count, double lower, double upper) {
    for (int j = 0; j < count; ++j) {
        bounds[2 * j] = lower;
        bounds[2 * j + 1] = upper;
    }
}

// The bounds array needs 2 * nv doubles, a lower and upper pair for each entry of x in the same
// order.
void setBoxConstraints(const FitLayout* layout, double* bounds) {
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        if (term->length == 0)
            continue;
        const int q = term->q;
        // In the correlation form both d and s' are scales, so the first 2q entries are kept
        // nonnegative; the other forms have q such entries.
        const int numBounded = term->type == PRIOR_TYPE_CORRELATION ? 2 * q : q;
        double* block = bounds + 2 * term->offset;
        setBoundPairs(block, numBounded, 0.0, R_PosInf);
        // The remaining entries are unbounded. For a correlation block of order 2, the four
        // bounded pairs fill block[0] to block[7] and the free pair takes block[8] and block[9].
        setBoundPairs(block + 2 * numBounded, q * (q - 1) / 2, R_NegInf, R_PosInf);
    }
    if (layout->includesFixedEffects)
        setBoundPairs(bounds + 2 * layout->fixedOffset, layout->p, R_NegInf, R_PosInf);
}

// Fills x, which must have room for nv entries, from the model's current state. It also writes to
// the model when the common scale is held.
void initializeOptimizationParameters(const FitLayout* layout, double* x) {
    const void* vmax = vmaxget();
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        const int q = term->q;
        double* packed = allocatePackedST(q);
        copySTMatrixToVector(term->st, q, packed);
        double* target = x + term->offset;
        switch (term->type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            for (int j = 0; j < term->packedLength; ++j)
                target[j] = packed[j];
            break;
        case PRIOR_TYPE_CORRELATION:
            // Each scale is split evenly as a square root: s_j = 4 gives d_j = s'_j = 2, whose
            // squares multiply back to the variance 16.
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
    if (layout->includesFixedEffects)
        for (int j = 0; j < layout->p; ++j)
            x[layout->fixedOffset + j] = layout->fixef[j];
    // A held scale has no entry in x, and updateRegressionWithParameters does not write it, so it
    // is put into both deviance entries here.
    if (layout->commonScaleHeld) {
        layout->deviance[sigmaREML_POS] = layout->commonScaleValue;
        layout->deviance[sigmaML_POS] = layout->commonScaleValue;
    }
}

// The reverse map: overwrites the model's ST matrices and fixed effects with the point x. It does
// no checking itself; evaluateObjective screens the point with canEvaluatePoint first.
void updateRegressionWithParameters(const FitLayout* layout, const double* x) {
    const void* vmax = vmaxget();
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        const int q = term->q;
        const double* source = x + term->offset;
        double* packed = allocatePackedST(q);
        switch (term->type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            // These blocks are already in packed ST form, so they go to the matrix without passing
            // through the scratch.
            copySTVectorToMatrix(source, q, term->st);
            break;
        case PRIOR_TYPE_CORRELATION:
            convertPriorCorrelationToST(source, q, packed);
            copySTVectorToMatrix(packed, q, term->st);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSpectralToST(source, q, packed);
            copySTVectorToMatrix(packed, q, term->st);
            break;
        default:
            break;
        }
    }
    vmaxset(vmax);
    if (layout->includesFixedEffects)
        for (int j = 0; j < layout->p; ++j)
            layout->fixef[j] = x[layout->fixedOffset + j];
}

// Terms without a prior are not tested, so their scales may reach zero, the case
// findZeroScaleRestart handles. A NaN entry fails the comparison and is not reported, which is why
// canEvaluatePoint tests for finite values beforehand.
int isAtBoundary(const FitLayout* layout, const double* x) {
    const double threshold = 1e-10;
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        int numTested = 0;
        if (term->type == PRIOR_TYPE_DIRECT || term->type == PRIOR_TYPE_SPECTRAL)
            numTested = term->q;
        else if (term->type == PRIOR_TYPE_CORRELATION)
            numTested = 2 * term->q;
        for (int j = 0; j < numTested; ++j)
            if (x[term->offset + j] <= threshold)
                return 1;
    }
    return 0;
}

// Reports x as standard deviations and correlations, one packed block per term, followed by any
// fixed effects. The output needs nc entries, and the values come from x, not from the model.
void convertOptimizationParametersToConvergence(const FitLayout* layout, const double* x,
                                                double* convergence) {
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        const double* source = x + term->offset;
        double* target = convergence + term->packedOffset;
        switch (term->type) {
        case PRIOR_TYPE_NONE:
        case PRIOR_TYPE_DIRECT:
            convertSTToSDCorrelation(source, term->q, target);
            break;
        case PRIOR_TYPE_CORRELATION:
            convertPriorCorrelationToSDCorrelation(source, term->q, target);
            break;
        case PRIOR_TYPE_SPECTRAL:
            convertSpectralToSDCorrelation(source, term->q, target);
            break;
        default:
            for (int j = 0; j < term->packedLength; ++j)
                target[j] = NA_REAL;
            break;
        }
    }
    // The fixed effects can start at different places in the two vectors: after a single
    // correlation term of order 2, at index 5 in x but index 3 here.
    if (layout->includesFixedEffects)
        for (int j = 0; j < layout->p; ++j)
            convergence[layout->packedFixedOffset + j] = x[layout->fixedOffset + j];
}
