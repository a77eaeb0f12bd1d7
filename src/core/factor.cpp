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
#include <math.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORU_PACKED_ROOTS 1
#include <immintrin.h>
#else
#define VORU_PACKED_ROOTS 0
#endif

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

// --- The weights of a generalised model in one pass ----------------------
//
// The residual weights sqrt(w_i / v_i) cost a division and a square root
// per observation. Both are correctly rounded in the packed instructions
// as in the scalar ones, so on x86-64 they are taken two (SSE2) or four
// (AVX, when the processor has it) at a time with the same bits.

// roots[i] := sqrt(w[i] / v[i]) (w NULL: sqrt(1 / v[i])), i < n, scalar.
static void computeRatioRootsScalar(const double* w, const double* v, int n, double* roots) {
    for (int i = 0; i < n; ++i)
        roots[i] = sqrt((w ? w[i] : 1.0) / v[i]);
}

#if VORU_PACKED_ROOTS
static void computeRatioRootsSSE2(const double* w, const double* v, int n, double* roots) {
    const __m128d one = _mm_set1_pd(1.0);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d numerator = w ? _mm_loadu_pd(w + i) : one;
        _mm_storeu_pd(roots + i, _mm_sqrt_pd(_mm_div_pd(numerator, _mm_loadu_pd(v + i))));
    }
    computeRatioRootsScalar(w ? w + i : NULL, v + i, n - i, roots + i);
}

__attribute__((target("avx"))) static void computeRatioRootsAVX(const double* w, const double* v,
                                                                int n, double* roots) {
    const __m256d one = _mm256_set1_pd(1.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d numerator = w ? _mm256_loadu_pd(w + i) : one;
        _mm256_storeu_pd(roots + i,
                         _mm256_sqrt_pd(_mm256_div_pd(numerator, _mm256_loadu_pd(v + i))));
    }
    computeRatioRootsScalar(w ? w + i : NULL, v + i, n - i, roots + i);
}

static void computeRatioRoots(const double* w, const double* v, int n, double* roots) {
    static int hasAVX = -1; // looked up once per process
    if (hasAVX < 0)
        hasAVX = __builtin_cpu_supports("avx") ? 1 : 0;
    if (hasAVX)
        computeRatioRootsAVX(w, v, n, roots);
    else
        computeRatioRootsSSE2(w, v, n, roots);
}
#else
static void computeRatioRoots(const double* w, const double* v, int n, double* roots) {
    computeRatioRootsScalar(w, v, n, roots);
}
#endif

// A generalised model whose weights go through "Cx": the only kind whose
// weights, residuals, M and M resid one pass over the observations can
// form (a nonlinear model sums its blocks into "Cm").
static int hasGeneralizedWeights(const ModelView* view) {
    return view->kind == MODEL_GENERALIZED && view->s == 1 && view->var && view->muEta &&
           view->v == NULL && view->sqrtXWt && view->sqrtrWt && !view->usesCm && view->cx;
}

// updateResidualWeights, updateDesignWeights and "Cx" := A's values scaled
// by the design weights in one pass, in blocks whose residual weights are
// formed first (packed) and then read from the cache; with `product`
// (q entries, zeroed here) also M resid in M's row order, summed like
// multiplyWithPermutationInto sums it. Returns sum sqrtrWt^2.
static double refreshGeneralizedWeights(ModelView* view, double* product) {
    const int n = view->n;
    const int* ap = (const int*)view->a.p;
    const int* ai = (const int*)view->a.i;
    const double* ax = (const double*)view->a.x;
    const double *y = view->y, *mu = view->mu, *muEta = view->muEta;
    const double *pWt = view->pWt, *var = view->var;
    double *sqrtrWt = view->sqrtrWt, *resid = view->resid, *sqrtXWt = view->sqrtXWt;
    double* cx = view->cx;
    if (product)
        for (int r = 0; r < view->q; ++r)
            product[r] = 0.0;
    const int BLOCK = 1024;
    double weightedRSS = 0.0, squaredWeights = 0.0;
    for (int first = 0; first < n; first += BLOCK) {
        const int last = n - first < BLOCK ? n : first + BLOCK;
        computeRatioRoots(pWt ? pWt + first : NULL, var + first, last - first, sqrtrWt + first);
        for (int i = first; i < last; ++i) {
            const double w = sqrtrWt[i];
            const double r = w * (y[i] - mu[i]);
            resid[i] = r;
            weightedRSS += r * r;
            squaredWeights += w * w;
            const double designWeight = w * muEta[i];
            sqrtXWt[i] = designWeight;
            for (int k = ap[i]; k < ap[i + 1]; ++k) {
                const double value = ax[k] * designWeight;
                cx[k] = value;
                if (product)
                    product[ai[k]] += value * r;
            }
        }
    }
    view->deviance[weightedRSS_POS] = weightedRSS;
    return squaredWeights;
}

double updateLWithProduct(ModelView* view, double* product) {
    double* deviance = view->deviance;
    if (!hasGeneralizedWeights(view)) {
        const double pwrss = updateL(view);
        if (product)
            multiplyWithPermutationInto(product, NULL, &view->m, view->resid, 1, NULL);
        return pwrss;
    }
    const double squaredWeights = refreshGeneralizedWeights(view, product);
    // M's values are current: the refactorisation takes M as it stands.
    refactorModel(view, NULL);
    const double pwrss = deviance[uSquared_POS] + deviance[weightedRSS_POS];
    deviance[pwrss_POS] = pwrss;
    deviance[sigmaML_POS] = sqrt(pwrss / squaredWeights);
    deviance[sigmaREML_POS] = NA_REAL;
    return pwrss;
}

double updateL(ModelView* view) {
    if (hasGeneralizedWeights(view))
        return updateLWithProduct(view, NULL);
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
