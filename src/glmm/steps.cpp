// The least-squares steps of PIRLS and the quadrature: refactorisation with
// the current weights, the rotation of the design, the factor and the
// weighted design as CHOLMOD views, triangular solves with the factor and
// the two sparse products.
//
// The sparse products are plain loops over the stored entries instead of
// CHOLMOD's sdmult: they allocate nothing, and nothing can fail inside
// CHOLMOD in the innermost loop of a fit.
#include "view.h"
#include <voru/core.h>
#include <voru/errors.h>
#include <voru/lmm.h>
#include <voru/model.h>

double refactorizeWeightedSystem(SEXP model) {
    return updateL(model);
}

void rotateDesign(SEXP model) {
    rotateSparseDesignMatrix(model);
}

cholmod_factor* viewCheckedFactor(SEXP model, int q, cholmod_factor* header) {
    SEXP factor = R_do_slot(model, zev4_LSym);
    checkFactorSlots(factor, q);
    return M_as_cholmod_factor(header, factor);
}

const cholmod_sparse* viewWeightedDesignMatrix(SEXP model, GeneralizedModelView* view,
                                               cholmod_sparse* header) {
    const cholmod_sparse* a = &view->aHeader;
    SEXP cx = R_do_slot(model, zev4_CxSym);
    if (TYPEOF(cx) == REALSXP && XLENGTH(cx) > 0) {
        const int stored = ((const int*)a->p)[a->ncol];
        if (XLENGTH(cx) != stored || (int)a->ncol != view->n)
            zev4_error("Slot %s must have length %d.", "Cx", stored);
        *header = *a;
        header->x = REAL(cx);
        return header;
    }
    const cholmod_sparse* cm = viewSparseMatrix(R_do_slot(model, zev4_CmSym), "Cm", header);
    if ((int)cm->nrow != view->q || (int)cm->ncol != view->n)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", "Cm", view->q, view->n);
    return cm;
}

void solveWithFactor(int system, SEXP model, double* b, int q) {
    cholmod_factor header;
    const cholmod_factor* l = M_as_cholmod_factor(&header, R_do_slot(model, zev4_LSym));
    cholmod_dense rightHandSide;
    M_numeric_as_chm_dense(&rightHandSide, b, q, 1);
    CholmodCondition condition;
    cholmod_dense* x =
        M_cholmod_solve_deferred(system, l, &rightHandSide, &cholmodCommon, &condition);
    if (x == NULL) {
        voru_raiseCholmodCondition(&condition);
        zev4_error(system == CHOLMOD_L ? "cholmod_solve (CHOLMOD_L) failed"
                                       : "cholmod_solve (CHOLMOD_Lt) failed");
    }
    const double* values = (const double*)x->x;
    for (int k = 0; k < q; ++k)
        b[k] = values[k];
    M_cholmod_free_dense(&x, &cholmodCommon);
    voru_raiseCholmodCondition(&condition);
}

void addTransposedProduct(const cholmod_sparse* a, const double* w, double* eta) {
    const int cols = (int)a->ncol;
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    const double* ax = (const double*)a->x;
    for (int j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (int k = ap[j]; k < ap[j + 1]; ++k)
            sum += ax[k] * w[ai[k]];
        eta[j] += sum;
    }
}

void multiplyByMatrix(const cholmod_sparse* m, const double* r, double* out) {
    const int rows = (int)m->nrow, cols = (int)m->ncol;
    const int *mp = (const int*)m->p, *mi = (const int*)m->i;
    const double* mx = (const double*)m->x;
    for (int i = 0; i < rows; ++i)
        out[i] = 0.0;
    for (int j = 0; j < cols; ++j) {
        const double factor = r[j];
        for (int k = mp[j]; k < mp[j + 1]; ++k)
            out[mi[k]] += mx[k] * factor;
    }
}
