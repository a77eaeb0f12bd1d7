// The sparse factor, the fixed-effects blocks and the random effects.
//
// The penalised least-squares system of a mixed model is solved through
//   L L' = P (M M' + I) P'        (sparse, order q, fill-reducing P)
//   L RZX = P M W                 (q x p)
//   RX' RX = W'W - RZX' RZX       (upper triangular, p x p)
// where M is the rotated random-effects design "A", or its weighted form,
// and W the fixed-effects design "X", or its weighted form. The weighted M
// is "A"'s pattern with the values of "Cx" (generalised models: the columns
// of A scaled by the design weights) or the matrix "Cm" (nonlinear models:
// the s weighted column blocks of A summed).
#include <voru/core.h>
#include <voru/dense.h>
#include <voru/errors.h>
#include <voru/lmm.h>
#include <voru/model.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#include "../host/routines.h"

// CHOLMOD view of the factor "L" after checking that it is a host factor of
// order q in LL' form; factorising through the view updates the slot.
static cholmod_factor* viewFactor(SEXP model, int q, cholmod_factor* header) {
    static const char* validClasses[] = {"dCHMsimpl", "dCHMsuper", ""};
    SEXP factor = R_do_slot(model, zev4_LSym);
    if (!Rf_isObject(factor) || R_check_class_etc(factor, validClasses) < 0)
        zev4_error("Slot L must be a monotonic LL' factorization of size dims['q']");
    checkFactorSlots(factor, q);
    cholmod_factor* view = M_as_cholmod_factor(header, factor);
    if ((int)view->n != q || !view->is_ll || !view->is_monotonic)
        zev4_error("Slot L must be a monotonic LL' factorization of size dims['q']");
    return view;
}

// The fill-reducing permutation of "L" (0-based, q entries), or NULL when
// the factor stores none; checked to lie in 0 ... q - 1.
static const int* getFactorPermutation(SEXP model, int q) {
    SEXP perm = R_do_slot(R_do_slot(model, zev4_LSym), zev4_permSym);
    if (TYPEOF(perm) != INTSXP || (XLENGTH(perm) != q && XLENGTH(perm) != 0))
        zev4_error("the permutation of slot L must have length %d", q);
    if (XLENGTH(perm) == 0)
        return NULL;
    const int* values = INTEGER(perm);
    for (int i = 0; i < q; ++i)
        if (values[i] < 0 || values[i] >= q)
            zev4_error("the permutation of slot L must have length %d", q);
    return values;
}

// The sparse matrix M that is factored: "A" when "sqrtXWt" is empty; A's
// pattern with the values of "Cx" when "Cx" is present; "Cm" otherwise.
// Views go into the caller's headers; `usesCm` tells which case applies.
static cholmod_sparse* viewFactoredMatrix(SEXP model, int n, int q, int weighted,
                                          cholmod_sparse* aHeader, cholmod_sparse* header,
                                          int* usesCm) {
    cholmod_sparse* a = viewSparseMatrix(R_do_slot(model, zev4_ASym), "A", aHeader);
    if ((int)a->nrow != q)
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
    *usesCm = 0;
    if (!weighted)
        return a;
    SEXP cx = R_do_slot(model, zev4_CxSym);
    if (TYPEOF(cx) != REALSXP)
        zev4_error("Slot %s must have length %d.", "Cx", 0);
    if (XLENGTH(cx) > 0) {
        const int count = ((const int*)a->p)[a->ncol];
        if (XLENGTH(cx) != count)
            zev4_error("Slot %s must have length %d.", "Cx", count);
        *header = *a;
        header->x = REAL(cx);
        return header;
    }
    cholmod_sparse* cm = viewSparseMatrix(R_do_slot(model, zev4_CmSym), "Cm", header);
    if ((int)cm->nrow != q || (int)cm->ncol != n)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", "Cm", q, n);
    *usesCm = 1;
    return cm;
}

// Cm := sum over the s column blocks of A weighted by sqrtXWt, on Cm's
// pattern: entry (r, i) of Cm receives A(r, i + j n) sqrtXWt[i + j n] for
// every block j. Each of A's entries must find its row in Cm's column.
static void accumulateWeightedBlocks(const cholmod_sparse* a, const double* sqrtXWt, int n, int s,
                                     cholmod_sparse* cm) {
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    const double* ax = (const double*)a->x;
    const int *cp = (const int*)cm->p, *ci = (const int*)cm->i;
    double* cx = (double*)cm->x;
    for (int k = 0; k < cp[n]; ++k)
        cx[k] = 0.0;
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < n; ++i) {
            const int column = i + j * n;
            const double weight = sqrtXWt[column];
            for (int k = ap[column]; k < ap[column + 1]; ++k) {
                int t = cp[i];
                while (t < cp[i + 1] && ci[t] != ai[k])
                    ++t;
                if (t == cp[i + 1])
                    zev4_error("Structure of Cm and A are not consistent");
                cx[t] += ax[k] * weight;
            }
        }
}

// L := LL' factor of M M' + I, in place (beta = (1, 0)).
static void factorizeInPlace(const cholmod_sparse* m, cholmod_factor* l) {
    checkFactorFitsPattern(m, l);
    double beta[2] = {1.0, 0.0};
    if (!M_cholmod_factorize_p(m, beta, (int*)NULL, 0, l, &cholmodCommon))
        zev4_error("cholmod_factorize_p failed: status %d, minor %d from ncol %d",
                   cholmodCommon.status, (int)l->minor, (int)l->n);
}

// Refactorisation with the current weights:
//   - with "var" or "pWt": sqrtrWt = sqrt(w / v), resid = sqrtrWt (y - mu),
//     weightedRSS = sum resid^2;
//   - with "sqrtXWt": the design weights sqrtrWt * muEta * V into sqrtXWt,
//     then the weighted M into "Cx" or "Cm";
//   - L := factor of M M' + I, logDetL2, pwrss = uSquared + weightedRSS,
//     sigmaML = sqrt(pwrss / sum sqrtrWt^2) (n without weights), sigmaREML
//     for linear models (NA otherwise).
// Returns pwrss. Slots written before a failure keep their new values.
double updateL(SEXP x) {
    const int* dims = getCheckedDims(x);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS], s = dims[s_POS];
    if (n < 0 || q < 0 || s < 1)
        zev4_error("dims slot not named or incorrect length");
    double* deviance = getCheckedRealSlot(x, zev4_devianceSym, "deviance", DEVIANCE_LENGTH, 0);
    const double* var = getCheckedRealSlot(x, zev4_varSym, "var", n, 1);
    const double* pWt = getCheckedRealSlot(x, zev4_pWtSym, "pWt", n, 1);
    const double* muEta = getCheckedRealSlot(x, zev4_muEtaSym, "muEta", n, 1);
    const double* V = getCheckedRealSlot(x, zev4_VSym, "V", (R_xlen_t)n * s, 1);
    double* sqrtrWt = getCheckedRealSlot(x, zev4_sqrtrWtSym, "sqrtrWt", n, !(var || pWt));
    double* sqrtXWt = getCheckedRealSlot(x, zev4_sqrtXWtSym, "sqrtXWt", (R_xlen_t)n * s, 1);

    if (var || pWt) {
        const double* y = getCheckedRealSlot(x, zev4_ySym, "y", n, 0);
        const double* mu = getCheckedRealSlot(x, zev4_muSym, "mu", n, 0);
        double* resid = getCheckedRealSlot(x, zev4_residSym, "resid", n, 0);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            sqrtrWt[i] = sqrt((pWt ? pWt[i] : 1.0) / (var ? var[i] : 1.0));
            resid[i] = sqrtrWt[i] * (y[i] - mu[i]);
            sum += resid[i] * resid[i];
        }
        deviance[weightedRSS_POS] = sum;
    }

    cholmod_sparse aHeader, header;
    int usesCm;
    cholmod_sparse* m = viewFactoredMatrix(x, n, q, sqrtXWt != NULL, &aHeader, &header, &usesCm);
    if (sqrtXWt) {
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < n; ++i)
                sqrtXWt[i + j * n] = (sqrtrWt ? sqrtrWt[i] : 1.0) * (muEta ? muEta[i] : 1.0) *
                                     (V ? V[i + j * n] : 1.0);
        const cholmod_sparse* a = &aHeader;
        if ((int)a->ncol != n * s)
            zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
        if (usesCm) {
            accumulateWeightedBlocks(a, sqrtXWt, n, s, m);
        } else {
            const int* ap = (const int*)a->p;
            const double* ax = (const double*)a->x;
            double* cx = (double*)m->x;
            for (int i = 0; i < n; ++i)
                for (int k = ap[i]; k < ap[i + 1]; ++k)
                    cx[k] = ax[k] * sqrtXWt[i];
        }
    }

    cholmod_factor factorHeader;
    cholmod_factor* l = viewFactor(x, q, &factorHeader);
    factorizeInPlace(m, l);
    deviance[logDetL2_POS] = M_chm_factor_ldetL2(l);
    const double pwrss = deviance[uSquared_POS] + deviance[weightedRSS_POS];
    deviance[pwrss_POS] = pwrss;
    double denominator = n;
    if (sqrtrWt) {
        denominator = 0.0;
        for (int i = 0; i < n; ++i)
            denominator += sqrtrWt[i] * sqrtrWt[i];
    }
    deviance[sigmaML_POS] = sqrt(pwrss / denominator);
    deviance[sigmaREML_POS] =
        (V == NULL && muEta == NULL) ? deviance[sigmaML_POS] * sqrt(n / (double)(n - p)) : NA_REAL;
    return pwrss;
}

// Fixed-effects blocks: with W the (weighted) design and M the (weighted)
// sparse matrix,
//   RZX := L^{-1} P M W,  RX := chol(W'W - RZX' RZX) (upper triangle only),
//   logDetRX2 := 2 sum log RX(j, j).
// With "sqrtXWt", W(i, j) = sum_k sqrtXWt[i + k n] X[i + k n + j n s] is
// scratch released before returning or raising. Returns deviance entry ML.
double updateRX(SEXP x) {
    const int* dims = getCheckedDims(x);
    const int n = dims[n_POS], p = dims[p_POS], q = dims[q_POS], s = dims[s_POS];
    if (n < 0 || p < 0 || q < 0 || s < 1)
        zev4_error("dims slot not named or incorrect length");
    double* deviance = getCheckedRealSlot(x, zev4_devianceSym, "deviance", DEVIANCE_LENGTH, 0);
    const double* sqrtXWt = getCheckedRealSlot(x, zev4_sqrtXWtSym, "sqrtXWt", (R_xlen_t)n * s, 1);
    SEXP xSlot = R_do_slot(x, zev4_XSym), rzxSlot = R_do_slot(x, zev4_RZXSym),
         rxSlot = R_do_slot(x, zev4_RXSym);
    if (TYPEOF(xSlot) != REALSXP || XLENGTH(xSlot) != (R_xlen_t)n * s * p)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", "X", n * s, p);
    if (TYPEOF(rzxSlot) != REALSXP || XLENGTH(rzxSlot) != (R_xlen_t)q * p)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", "RZX", q, p);
    if (TYPEOF(rxSlot) != REALSXP || XLENGTH(rxSlot) != (R_xlen_t)p * p)
        zev4_error("Slot %s must be a numeric matrix of size %d by %d", "RX", p, p);
    const double* X = REAL(xSlot);
    double* RZX = REAL(rzxSlot);
    double* RX = REAL(rxSlot);

    cholmod_sparse aHeader, header;
    int usesCm;
    const cholmod_sparse* m =
        viewFactoredMatrix(x, n, q, sqrtXWt != NULL, &aHeader, &header, &usesCm);
    cholmod_factor factorHeader;
    const cholmod_factor* l = viewFactor(x, q, &factorHeader);
    const int* perm = getFactorPermutation(x, q);

    void* mark = vmaxget();
    const double* W = X;
    int rowsW = n * s;
    if (sqrtXWt) {
        double* weighted = (double*)R_alloc((size_t)n * (p > 0 ? p : 1), sizeof(double));
        for (int j = 0; j < p; ++j)
            for (int i = 0; i < n; ++i) {
                double sum = 0.0;
                for (int k = 0; k < s; ++k)
                    sum += sqrtXWt[i + k * n] * X[i + (size_t)k * n + (size_t)j * n * s];
                weighted[i + (size_t)j * n] = sum;
            }
        W = weighted;
        rowsW = n;
    }
    if ((int)m->ncol != rowsW) {
        vmaxset(mark);
        zev4_error("Slot A must be dims['q']  by dims['n']*dims['s']");
    }

    multiplyWithPermutation(RZX, perm, m, W, p);
    solveSparseCholeskySystem(CHOLMOD_L, l, RZX, p, RZX);

    const double one = 1.0, minusOne = -1.0, zero = 0.0;
    const int ldW = rowsW > 0 ? rowsW : 1, ldZ = q > 0 ? q : 1, ldR = p > 0 ? p : 1;
    F77_CALL(dsyrk)("U", "T", &p, &rowsW, &one, W, &ldW, &zero, RX, &ldR FCONE FCONE);
    F77_CALL(dsyrk)("U", "T", &p, &q, &minusOne, RZX, &ldZ, &one, RX, &ldR FCONE FCONE);
    int info = 0;
    F77_CALL(dpotrf)("U", &p, RX, &ldR, &info FCONE);
    vmaxset(mark);
    if (info != 0)
        zev4_error("Downdated X'X is not positive definite, %d.", info);

    double logDet = 0.0;
    for (int j = 0; j < p; ++j)
        logDet += 2.0 * log(RX[j * (p + 1)]);
    deviance[logDetRX2_POS] = logDet;
    return deviance[ML_POS];
}

// Random effects from the spherical ones: ranef[perm[i]] = u[i], then per
// term, viewing ranef from Gp[i] as the nlev_i x nc_i matrix B, B := B S_i
// and B := B T_i' (dtrmm), which gives b = T_i S_i u for every level.
void updateRanef(SEXP x) {
    const int* dims = getCheckedDims(x);
    const int q = dims[q_POS], numTerms = dims[nt_POS];
    if (q < 0)
        zev4_error("dims slot not named or incorrect length");
    const double* u = getCheckedRealSlot(x, zev4_uSym, "u", q, 0);
    double* ranef = getCheckedRealSlot(x, zev4_ranefSym, "ranef", q, 0);
    SEXP st = R_do_slot(x, zev4_STSym), gpSlot = R_do_slot(x, zev4_GpSym);
    checkTermStructure(st, gpSlot, numTerms, q);
    const int* gp = INTEGER(gpSlot);
    const int* perm = getFactorPermutation(x, q);

    if (perm) {
        for (int i = 0; i < q; ++i)
            ranef[perm[i]] = u[i];
    } else {
        applyPermutation(ranef, u, NULL, q);
    }

    void* mark = vmaxget();
    TermStructure structure;
    double** stValues = allocateTermStructure(st, gp, &structure);
    const double one = 1.0;
    for (int i = 0; i < numTerms; ++i) {
        int nc = structure.numColumns[i], nlev = structure.numLevels[i];
        double* block = ranef + gp[i];
        for (int j = 0; j < nc; ++j) {
            const double scale = stValues[i][j * (nc + 1)];
            for (int k = 0; k < nlev; ++k)
                block[k + j * nlev] *= scale;
        }
        if (nc > 1 && nlev > 0)
            F77_CALL(dtrmm)
        ("R", "L", "T", "U", &nlev, &nc, &one, stValues[i], &nc, block,
         &nlev FCONE FCONE FCONE FCONE);
    }
    vmaxset(mark);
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
        voru_raiseCholmodCondition(&analysis);
        voru_error("cholmod_analyze failed");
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
    return Rf_ScalarReal(updateL(x));
}

extern "C" SEXP mer_update_RX(SEXP x) {
    return Rf_ScalarReal(updateRX(x));
}

extern "C" SEXP mer_update_ranef(SEXP x) {
    updateRanef(x);
    return R_NilValue;
}
