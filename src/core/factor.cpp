// SPDX-License-Identifier: GPL-2.0-or-later
// The sparse factor, the fixed-effects blocks and the random effects of a
// model object: the operations behind mer_create_L, mer_update_L,
// mer_update_RX and mer_update_ranef, on the shared least-squares steps.
//
// The penalised least-squares system of a mixed model is solved through
//   L L' = P (M M' + I) P'        (sparse, order q, fill-reducing P)
//   L RZX = P M W                 (q x p)
//   RX' RX = W'W - RZX' RZX       (upper triangular, p x p)
// where M is the rotated random-effects design "A" with its columns scaled
// by the design weights "sqrtXWt" and W the fixed-effects design "X" with
// its rows scaled by them (nonlinear models: the s weighted blocks summed).
// A generalised or nonlinear model derives its design weights from the
// residual weights, muEta and V; a linear model's design weights are its
// prior weights and are left as they are.
#include <voru/core.h>
#include <voru/errors.h>
#include <voru/lsq.h>
#include "../host/registered.h"

void updateResidualWeights(ModelView* view) {
    if (!(view->var || view->pWt))
        return;
    const int n = view->n;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        view->sqrtrWt[i] =
            sqrt((view->pWt ? view->pWt[i] : 1.0) / (view->var ? view->var[i] : 1.0));
        view->resid[i] = view->sqrtrWt[i] * (view->y[i] - view->mu[i]);
        sum += view->resid[i] * view->resid[i];
    }
    view->deviance[weightedRSS_POS] = sum;
}

void updateDesignWeights(ModelView* view) {
    if (view->sqrtXWt == NULL || view->kind == MODEL_LINEAR)
        return;
    const int n = view->n;
    for (int j = 0; j < view->s; ++j)
        for (int i = 0; i < n; ++i)
            view->sqrtXWt[i + j * n] = (view->sqrtrWt ? view->sqrtrWt[i] : 1.0) *
                                       (view->muEta ? view->muEta[i] : 1.0) *
                                       (view->v ? view->v[i + j * n] : 1.0);
}

double updateL(ModelView* view) {
    updateResidualWeights(view);
    updateDesignWeights(view);
    refactorModel(view, view->sqrtXWt);
    double* deviance = view->deviance;
    const int n = view->n;
    const double pwrss = deviance[uSquared_POS] + deviance[weightedRSS_POS];
    deviance[pwrss_POS] = pwrss;
    profileScale(view, (double)n, view->kind == MODEL_LINEAR ? (double)(n - view->p) : NA_REAL);
    return pwrss;
}

double updateRX(ModelView* view) {
    const int n = view->n, p = view->p, q = view->q;
    void* mark = vmaxget();
    const double* design = view->x;
    int rows = n * view->s;
    if (view->sqrtXWt) {
        double* weighted = (double*)R_alloc((size_t)n * (p > 0 ? p : 1), sizeof(double));
        weightDenseDesign(view->x, view->sqrtXWt, n, view->s, p, weighted);
        design = weighted;
        rows = n;
    }
    if ((int)view->m.ncol != rows) {
        vmaxset(mark);
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
    }
    formOffDiagonalBlock(&view->m, &view->l, view->perm, design, p, view->rzx, NULL);
    formDowndatedCrossproduct(design, rows, p, view->rzx, q, view->rx);
    vmaxset(mark);
    const int info = factorDenseBlock(view->rx, p, view->deviance + logDetRX2_POS);
    if (info != 0)
        zev4_error("Downdated X'X is not positive definite, %d.", info);
    return view->deviance[ML_POS];
}

void updateRanef(const ModelView* view) {
    computeRandomEffects(view, view->u, view->ranef);
}

// Symbolic analysis of M M' (fill-reducing permutation under the common's
// settings) and the numeric factorisation of M M' + I for a q-row
// "dgCMatrix" M; returns the new host factor (the CHOLMOD one is freed).
extern "C" SEXP mer_create_L(SEXP M) {
    cholmod_sparse header;
    const cholmod_sparse* m = viewSparseMatrix(M, "M", &header);
    // CHOLMOD's conditions are raised only once its factor is freed (on
    // failure) or handed to the host.
    CholmodCondition analysis, condition;
    cholmod_factor* l = M_cholmod_analyze_deferred(m, &cholmodCommon, &analysis);
    if (l == NULL) {
        // Name the matrix: CHOLMOD's own words say what, not where.
        if (analysis.pending && analysis.status < 0)
            voru_error("the symbolic analysis of M M' for M (%d by %d) failed: Cholmod error "
                       "'%s' at file '%s', line %d",
                       (int)m->nrow, (int)m->ncol, analysis.message, analysis.file, analysis.line);
        voru_error("the symbolic analysis of M M' for M (%d by %d) failed", (int)m->nrow,
                   (int)m->ncol);
    }
    if (analysis.pending && analysis.status < 0) {
        M_cholmod_free_factor(&l, &cholmodCommon);
        voru_raiseCholmodCondition(&analysis);
    }
    double beta[2] = {1.0, 0.0};
    if (!M_cholmod_factorize_p_deferred(m, beta, (int*)NULL, 0, l, &cholmodCommon, &condition)) {
        const int status = cholmodCommon.status, minor = (int)l->minor, order = (int)l->n;
        M_cholmod_free_factor(&l, &cholmodCommon);
        voru_raiseCholmodCondition(&condition);
        zev4_error("cholmod_factorize_p failed: status %d, minor %d from ncol %d", status, minor,
                   order);
    }
    SEXP factor = PROTECT(M_chm_factor_to_SEXP(l, 1));
    voru_raiseCholmodCondition(&analysis);
    voru_raiseCholmodCondition(&condition);
    UNPROTECT(1);
    return factor;
}

extern "C" SEXP mer_update_L(SEXP x) {
    ModelView view;
    decodeModelView(x, &view);
    return Rf_ScalarReal(updateL(&view));
}

extern "C" SEXP mer_update_RX(SEXP x) {
    ModelView view;
    decodeModelView(x, &view);
    return Rf_ScalarReal(updateRX(&view));
}

extern "C" SEXP mer_update_ranef(SEXP x) {
    ModelView view;
    decodeModelView(x, &view);
    updateRanef(&view);
    return R_NilValue;
}
