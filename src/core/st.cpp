// SPDX-License-Identifier: GPL-2.0-or-later
// Relative covariance factors.
//
// Term i's covariance relative to the common scale is held as one square
// matrix ST[i] of order nc_i: the diagonal holds the scales S_i, the strict
// lower triangle the unit lower-triangular T_i (its unit diagonal is not
// stored; the upper triangle is unused). Per level the random effects are
// b = T_i S_i u. The flat parameter vector packs, term after term, the nc_i
// diagonal entries followed by the strict lower triangle column by column:
// nc_i (nc_i + 1) / 2 values per term, nST in all.
#include <voru/errors.h>
#include <voru/lsq.h>
#include <voru/parameters.h>

// Checks model's "ST" and "Gp" against its dims and that dims entry nST
// equals the packed length sum_i nc_i (nc_i + 1) / 2; returns nST.
static int checkPackedLength(SEXP model) {
    checkModelClass(model);
    const int* dims = getCheckedDims(model);
    SEXP st = R_do_slot(model, zev4_STSym);
    checkTermStructure(st, R_do_slot(model, zev4_GpSym), dims[nt_POS], dims[q_POS]);
    long packed = 0;
    for (int i = 0; i < dims[nt_POS]; ++i) {
        const long nc = Rf_nrows(VECTOR_ELT(st, i));
        packed += nc * (nc + 1) / 2;
    }
    if (packed != dims[nST_POS])
        zev4_error("dims['nST'] is %d but the relative covariance factors hold %ld parameters",
                   dims[nST_POS], packed);
    return dims[nST_POS];
}

// Packs (toVector nonzero: ST -> pars) or unpacks (ST <- pars) the factors
// of the terms in `st`, term after term, in the packed order of one term
// (copySTMatrixToVector). Unpacking writes only the diagonal and the strict
// lower triangle.
static void transferPackedParameters(SEXP st, double* pars, int toVector) {
    int position = 0;
    for (int i = 0; i < Rf_length(st); ++i) {
        SEXP factor = VECTOR_ELT(st, i);
        const int nc = Rf_nrows(factor);
        if (toVector)
            copySTMatrixToVector(REAL(factor), nc, pars + position);
        else
            copySTVectorToMatrix(pars + position, nc, REAL(factor));
        position += nc * (nc + 1) / 2;
    }
}

// The parameter vector (nST doubles) of model x's relative covariance
// factors.
extern "C" SEXP mer_ST_getPars(SEXP x) {
    const int nST = checkPackedLength(x);
    SEXP pars = PROTECT(Rf_allocVector(REALSXP, nST));
    transferPackedParameters(R_do_slot(x, zev4_STSym), REAL(pars), 1);
    UNPROTECT(1);
    return pars;
}

// Stores the parameter vector `pars` (coerced to double, nST entries) into
// x's "ST" and rebuilds "A" from "Zt". A vector of the wrong length is
// refused before anything is written.
extern "C" SEXP mer_ST_setPars(SEXP x, SEXP pars) {
    const int nST = checkPackedLength(x);
    // Numbers only: coercing a symbol, NULL or a list would raise R's own
    // accessor messages.
    if (TYPEOF(pars) != REALSXP && TYPEOF(pars) != INTSXP && TYPEOF(pars) != LGLSXP)
        zev4_error("pars must be a real vector of length %d", nST);
    SEXP values = PROTECT(Rf_coerceVector(pars, REALSXP));
    if (XLENGTH(values) != nST)
        zev4_error("pars must be a real vector of length %d", nST);
    // Everything the rotation checks is checked before "ST" is written, so
    // that a refused call leaves the model as it was.
    checkSparseDesignRotation(x);
    transferPackedParameters(R_do_slot(x, zev4_STSym), REAL(values), 0);
    UNPROTECT(1);
    rotateSparseDesignMatrix(x);
    return R_NilValue;
}

// Starting values of the factors from the random-effects design Zt
// (a q x n*s "dgCMatrix"; its slots are read directly). With d_r the sum of
// squares of row r of Zt, coefficient j of term i starts at
//   S_i(j, j) = sqrt(nlev_i / (0.375 * sum_k d[Gp[i] + j nlev_i + k])),
// the other entries of ST[i] at 0 (T_i = I). Every entry of every ST[i] is
// overwritten in place.
extern "C" SEXP mer_ST_initialize(SEXP ST, SEXP Gp, SEXP Zt) {
    cholmod_sparse header;
    const cholmod_sparse* zt = viewSparseMatrix(Zt, "Zt", &header);
    const int q = (int)zt->nrow, cols = (int)zt->ncol;
    checkTermStructure(ST, Gp, Rf_length(ST), q);
    const int* gp = INTEGER(Gp);
    const int* rowIndex = INTEGER(R_do_slot(Zt, zev4_iSym));
    const int* columnStart = INTEGER(R_do_slot(Zt, zev4_pSym));
    const double* values = REAL(R_do_slot(Zt, zev4_xSym));

    void* mark = vmaxget();
    double* rowSquares = (double*)R_alloc(q > 0 ? q : 1, sizeof(double));
    for (int r = 0; r < q; ++r)
        rowSquares[r] = 0.0;
    for (int k = 0; k < columnStart[cols]; ++k)
        rowSquares[rowIndex[k]] += values[k] * values[k];

    for (int i = 0; i < Rf_length(ST); ++i) {
        SEXP factor = VECTOR_ELT(ST, i);
        const int nc = Rf_nrows(factor);
        const int nlev = (gp[i + 1] - gp[i]) / nc;
        double* st = REAL(factor);
        for (int k = 0; k < nc * nc; ++k)
            st[k] = 0.0;
        for (int j = 0; j < nc; ++j) {
            double sum = 0.0;
            for (int k = 0; k < nlev; ++k)
                sum += rowSquares[gp[i] + j * nlev + k];
            st[j * (nc + 1)] = sqrt(nlev / (0.375 * sum));
        }
    }
    vmaxset(mark);
    return R_NilValue;
}
