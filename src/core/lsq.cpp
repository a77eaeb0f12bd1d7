// SPDX-License-Identifier: GPL-2.0-or-later
// The sparse penalised least-squares steps shared by every kind of model:
// the weighted factored matrix M, the refactorisation of M M' + I, the
// fixed-effect blocks RZX and RX, the random-effect projection and the
// random effects from the spherical ones.
//
//   L L' = P (M M' + I) P',  L RZX = P M W,  RX'RX = W'W - RZX'RZX [+ Omega]
#include <voru/lsq.h>
#include <voru/dense.h>
#include <voru/errors.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#include <math.h>

// The stages run in a fixed order, since each reads what the previous one left behind. New design
// weights go into M's values, M is refactored into L, RZX is solved through that L, and RX comes
// from W'W less RZX'RZX. The projection and the random effects then use the same permutation as L.
// Results are written into arrays supplied by the caller or reached through the view, including
// its deviance entries.
void weightSparseColumns(const cholmod_sparse* a, const double* weights, double* weightedValues) {
    const int cols = (int)a->ncol;
    const int* columnStart = (const int*)a->p;
    const double* values = (const double*)a->x;
    for (int j = 0; j < cols; ++j) {
        const double w = weights[j];
        for (int k = columnStart[j]; k < columnStart[j + 1]; ++k)
            weightedValues[k] = values[k] * w;
    }
}

void sumWeightedSparseBlocks(const cholmod_sparse* a, const double* weights, int n, int s,
                             cholmod_sparse* cm) {
    const int *ap = (const int*)a->p, *ai = (const int*)a->i;
    const double* ax = (const double*)a->x;
    const int *cp = (const int*)cm->p, *ci = (const int*)cm->i;
    double* cx = (double*)cm->x;
    for (int k = 0; k < cp[n]; ++k)
        cx[k] = 0.0;
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < n; ++i) {
            // A holds s blocks of n columns, one block after another. With n = 100, observation 3
            // of block 2 is column 203, and it adds into column 3 of Cm.
            const int column = i + j * n;
            const double weight = weights[column];
            for (int k = ap[column]; k < ap[column + 1]; ++k) {
                // The search restarts at the head of the column for each entry, so neither matrix
                // needs sorted rows. A row that Cm's pattern lacks raises an error, because its
                // contribution would have nowhere to go.
                int t = cp[i];
                while (t < cp[i + 1] && ci[t] != ai[k])
                    ++t;
                if (t == cp[i + 1])
                    zev4_error("Structure of Cm and A are not consistent");
                cx[t] += ax[k] * weight;
            }
        }
}

void weightDenseDesign(const double* x, const double* weights, int n, int s, int p,
                       double* weighted) {
    const size_t rows = (size_t)n * s;
    for (int j = 0; j < p; ++j) {
        const double* column = x + (size_t)j * rows;
        double* target = weighted + (size_t)j * n;
        for (int i = 0; i < n; ++i) {
            // Without weights no blocks are summed: the first n rows are copied, which is the
            // whole column when s is 1.
            if (weights == NULL) {
                target[i] = column[i];
                continue;
            }
            // With n = 2, s = 2, weights 1, 1, 2, 2 and column 1, 2, 3, 4, the targets are 1 + 6 =
            // 7 and 2 + 8 = 10.
            double sum = 0.0;
            for (int k = 0; k < s; ++k)
                sum += weights[i + (size_t)k * n] * column[i + (size_t)k * n];
            target[i] = sum;
        }
    }
}

void updateFactoredMatrix(ModelView* view, const double* designWeights) {
    // NULL leaves M's values as they stand; updateLWithProduct relies on this after filling Cx
    // itself.
    if (designWeights == NULL)
        return;
    if (view->usesCm) {
        sumWeightedSparseBlocks(&view->a, designWeights, view->n, view->s, &view->m);
        return;
    }
    if (view->cx == NULL)
        voru_error("For an lmm with weights, Cx is required to exist but has not been defined.");
    weightSparseColumns(&view->a, designWeights, view->cx);
}

double refactorSparseSystem(const cholmod_sparse* m, const CrossproductPlan* plan,
                            cholmod_factor* l) {
    // The first element of beta makes CHOLMOD add the identity, which keeps the system positive
    // definite even when M has zero rows.
    double beta[2] = {1.0, 0.0};
    const cholmod_sparse* factored = m;
    if (plan) {
        formCrossproduct(m, plan);
        factored = &plan->c;
    }
    if (!M_cholmod_factorize_p(factored, beta, (int*)NULL, 0, l, &cholmodCommon))
        zev4_error("cholmod_factorize_p failed: status %d, minor %d from ncol %d",
                   cholmodCommon.status, (int)l->minor, (int)l->n);
    return M_chm_factor_ldetL2(l);
}

double refactorModel(ModelView* view, const double* designWeights) {
    updateFactoredMatrix(view, designWeights);
    const double logDetL2 = refactorSparseSystem(&view->m, view->crossproduct, &view->l);
    view->deviance[logDetL2_POS] = logDetL2;
    return logDetL2;
}

void formOffDiagonalBlock(const cholmod_sparse* m, const cholmod_factor* l, const int* perm,
                          const double* design, int p, double* rzx, double* scratch) {
    if (p == 0)
        return;
    if (scratch)
        multiplyWithPermutationInto(rzx, perm, m, design, p, scratch);
    else
        multiplyWithPermutation(rzx, perm, m, design, p);
    // The right-hand side already carries P, and CHOLMOD_L solves with L alone, so no further
    // permutation is applied. The solution replaces the right-hand side in rzx.
    solveSparseCholeskySystem(CHOLMOD_L, l, rzx, p, rzx);
}

void formDowndatedCrossproduct(const double* design, int rows, int p, const double* rzx, int q,
                               double* rx) {
    singleMatrixCrossproduct(design, rows, p, rx, 0, TRIANGLE_UPPER);
    singleMatrixCrossproductWithUpdate(rzx, q, p, -1.0, rx, 0, TRIANGLE_UPPER);
}

int factorDenseBlock(double* rx, int p, double* logDetRX2) {
    const int info = getDenseCholeskyDecomposition(rx, p, TRIANGLE_UPPER);
    // On failure the log determinant keeps its previous value, and the caller decides how to
    // report info.
    if (info != 0)
        return info;
    double logDeterminant = 0.0;
    // The determinant of RX'RX is the squared product of RX's diagonal: entries 2 and 3 give 2 log
    // 2 + 2 log 3 = log 36.
    for (int j = 0; j < p; ++j)
        logDeterminant += 2.0 * log(rx[j + (size_t)j * p]);
    *logDetRX2 = logDeterminant;
    return 0;
}

void projectOntoRandomEffects(const ModelView* view, const double* r, double* cu, double* scratch) {
    if (scratch)
        multiplyWithPermutationInto(cu, view->perm, &view->m, r, 1, scratch);
    else
        multiplyWithPermutation(cu, view->perm, &view->m, r, 1);
    solveSparseCholeskySystem(CHOLMOD_L, &view->l, cu, 1, cu);
}

void computeRandomEffects(const ModelView* view, const double* u, double* ranef) {
    const int q = view->q;
    if (view->perm) {
        // This undoes P: with perm = {2, 0, 1}, u[0] lands in ranef[2]. It must come before the
        // scaling below, which addresses terms by their unpermuted rows in Gp.
        for (int i = 0; i < q; ++i)
            ranef[view->perm[i]] = u[i];
    } else {
        applyPermutation(ranef, u, NULL, q);
    }

    void* mark = vmaxget();
    TermStructure structure;
    double** stValues = allocateTermStructure(view->st, view->gp, &structure);
    const double one = 1.0;
    for (int i = 0; i < view->nt; ++i) {
        int nc = structure.numColumns[i], nlev = structure.numLevels[i];
        double* block = ranef + view->gp[i];
        for (int j = 0; j < nc; ++j) {
            // S is the diagonal of ST[i]; for nc = 2 it sits at elements 0 and 3.
            const double scale = stValues[i][j * (nc + 1)];
            for (int k = 0; k < nlev; ++k)
                block[k + j * nlev] *= scale;
        }
        // Each row of the block holds one level's effects, so T acts from the right, transposed.
        // The "U" flag makes dtrmm take the diagonal as ones, so the S stored there is not applied
        // twice.
        if (nc > 1 && nlev > 0)
            F77_CALL(dtrmm)
        ("R", "L", "T", "U", &nlev, &nc, &one, stValues[i], &nc, block,
         &nlev FCONE FCONE FCONE FCONE);
    }
    vmaxset(mark);
}

// Reads the pwrss entry of deviance, so that must be stored first. Residual weights replace
// countML as the ML denominator, but the REML ratio still uses the counts: 10 and 8 give sqrt(10 /
// 8) times sigmaML. A NaN countREML yields NA.
void profileScale(const ModelView* view, double countML, double countREML) {
    const int n = view->n;
    double* deviance = view->deviance;
    double denominator = countML;
    const double* residualWeights = view->sqrtrWt;
    if (residualWeights) {
        denominator = 0.0;
        for (int i = 0; i < n; ++i)
            denominator += residualWeights[i] * residualWeights[i];
    }
    deviance[sigmaML_POS] = sqrt(deviance[pwrss_POS] / denominator);
    deviance[sigmaREML_POS] =
        ISNAN(countREML) ? NA_REAL : sqrt(countML / countREML) * deviance[sigmaML_POS];
}
