// Access to the operands of the linear engine: the sparse views of the
// weighted design and of the factor, the dense design and response sources
// and the common-scale entry. The slots are checked once at the entry of
// each registered routine (checkLinearModel); these accessors only pick
// the arrays.
#include "engine.h"
#include <voru/errors.h>
#include <voru/model.h>

void raiseMissingWeightedDesign(void)
{
    voru_error("For an lmm with weights, Cx is required to exist but has not been defined.");
}

void raiseDenseBlockFactorizationError(int info)
{
    if (info > 0) voru_error("Leading minor %d of downdated X'X is not positive definite.", info);
    if (info < 0) voru_error("Illegal argument %d to cholesky decomposition (dpotrf).", -info);
}

double* getCommonScaleEntry(SEXP model)
{
    const int useREML = DIMS_SLOT(model)[useREML_POS];
    return DEV_SLOT(model) + (useREML ? sigmaREML_POS : sigmaML_POS);
}

const double* getDesignSource(SEXP model, const LMMCache* cache)
{
    if (SLOT_REAL_NULL(model, zev4_sqrtXWtSym)) return cache->weightedDesign;
    return REAL(R_do_slot(model, zev4_XSym));
}

const double* getResponseSource(SEXP model, const LMMCache* cache)
{
    if (SLOT_REAL_NULL(model, zev4_sqrtXWtSym) || SLOT_REAL_NULL(model, zev4_offsetSym))
        return cache->weightedResponse;
    return REAL(R_do_slot(model, zev4_ySym));
}

// The view shares A's column pointers and row indices; only the header's
// value pointer is redirected to "Cx", so A's own values stay untouched.
cholmod_sparse* viewWeightedDesign(SEXP model, cholmod_sparse* header)
{
    cholmod_sparse* a =
        M_as_cholmod_sparse(header, R_do_slot(model, zev4_ASym), (Rboolean)TRUE, (Rboolean)FALSE);
    if (SLOT_REAL_NULL(model, zev4_sqrtXWtSym)) {
        double* weighted = SLOT_REAL_NULL(model, zev4_CxSym);
        if (weighted == NULL) raiseMissingWeightedDesign();
        a->x = weighted;
    }
    a->stype = 0;
    return a;
}

cholmod_factor* viewFactor(SEXP model, cholmod_factor* header)
{
    return M_as_cholmod_factor(header, R_do_slot(model, zev4_LSym));
}
