// SPDX-License-Identifier: GPL-2.0-or-later
// Conditional means: everything that depends on the fixed effects and the
// spherical random effects observation by observation.
//
//   gamma = offset + X fixef + A' P' u          (n s entries)
//   nonlinear:   eta = f(gamma), V = df/dgamma  (the model evaluated in "env")
//   generalised: mu = g^{-1}(eta), muEta = dmu/deta, var = v(mu)
//   resid = sqrtrWt (y - mu), weightedRSS = |resid|^2, uSquared = |u|^2,
//   pwrss = uSquared + weightedRSS, sigmaML = sqrt(pwrss / sum sqrtrWt^2).
#include "view.h"
#include <voru/errors.h>
#include <voru/model.h>
#include <R_ext/BLAS.h>

// The nonlinear model's parameters are the column names of "V"; each one
// is a length-n double vector in "env" that receives its block of gamma in
// place before "nlmodel" is evaluated there. The value goes into "eta", its
// "gradient" attribute into "V". Parameters copied before a failure keep
// their new values.
static void evaluateNonlinearModel(GeneralizedModelView* view, const double* gamma) {
    const int n = view->base.n, s = view->base.s;
    SEXP model = view->base.model;
    SEXP dimnames = Rf_getAttrib(R_do_slot(model, zev4_VSym), R_DimNamesSymbol);
    SEXP names =
        TYPEOF(dimnames) == VECSXP && XLENGTH(dimnames) == 2 ? VECTOR_ELT(dimnames, 1) : R_NilValue;
    if (TYPEOF(names) != STRSXP || XLENGTH(names) != s)
        zev4_error("Slot V must be a matrix with %d named columns", s);
    SEXP env = R_do_slot(model, zev4_envSym);
    if (TYPEOF(env) != ENVSXP)
        voru_error("Slot env must be an environment");
    for (int j = 0; j < s; ++j) {
        SEXP name = STRING_ELT(names, j);
        SEXP parameter = Rf_findVarInFrame(env, Rf_installChar(name));
        if (TYPEOF(parameter) != REALSXP || XLENGTH(parameter) != n)
            zev4_error("Parameter %s in the environment must be a length %d numeric vector",
                       CHAR(name), n);
        double* values = REAL(parameter);
        const double* block = gamma + (size_t)j * n;
        for (int i = 0; i < n; ++i)
            values[i] = block[i];
    }
    SEXP value = PROTECT(Rf_eval(R_do_slot(model, zev4_nlmodelSym), env));
    if (TYPEOF(value) != REALSXP || XLENGTH(value) != n)
        zev4_error("evaluated model is not a numeric vector of length %d", n);
    SEXP gradient = Rf_getAttrib(value, zev4_gradientSym);
    if (TYPEOF(gradient) != REALSXP || !Rf_isMatrix(gradient))
        zev4_error("gradient attribute of evaluated model must be a numeric matrix");
    const int* dim = INTEGER(Rf_getAttrib(gradient, R_DimSymbol));
    if (dim[0] != n || dim[1] != s)
        zev4_error("gradient matrix must be of size %d by %d", n, s);
    const double* values = REAL(value);
    const double* derivatives = REAL(gradient);
    for (int i = 0; i < n; ++i)
        view->base.eta[i] = values[i];
    for (size_t k = 0; k < (size_t)n * s; ++k)
        view->base.v[k] = derivatives[k];
    UNPROTECT(1);
}

// The update; a mean outside the variance function's range either raises
// the range message (`raiseOutOfRange`) or ends the update there with
// "eta", "mu", "muEta" and the entries of "var" before it written, "resid"
// and the deviance entries as they were, and plus infinity returned.
static double updateConditionalMeans(GeneralizedModelView* view, int raiseOutOfRange) {
    const int n = view->base.n, p = view->base.p, q = view->base.q, ns = n * view->base.s;
    double* deviance = view->base.deviance;
    void* mark = vmaxget();

    // gamma: a fresh array for nonlinear models, otherwise "eta" itself.
    double* gamma = view->nonlinear ? (double*)R_alloc(ns, sizeof(double)) : view->base.eta;
    for (int i = 0; i < ns; ++i)
        gamma[i] = view->base.offset ? view->base.offset[i] : 0.0;
    if (p > 0) {
        const double one = 1.0;
        const int increment = 1;
        F77_CALL(dgemv)
        ("N", &ns, &p, &one, view->base.x, &ns, view->base.fixef, &increment, &one, gamma,
         &increment FCONE);
    }
    // w = P' u: w[perm[k]] = u[k].
    double* w = view->permutedU;
    for (int k = 0; k < q; ++k)
        w[view->base.perm ? view->base.perm[k] : k] = view->base.u[k];
    addTransposedProduct(&view->base.a, w, gamma);

    if (view->nonlinear)
        evaluateNonlinearModel(view, gamma);
    vmaxset(mark);

    if (view->generalized) {
        applyInverseLink(view->linkType, view->base.eta, n, view->base.mu, view->base.muEta);
        const int outside =
            computeVarianceFunction(view->varianceType, view->base.mu, n, view->base.var);
        if (outside >= 0) {
            if (raiseOutOfRange)
                raiseMeanOutOfRange(view->varianceType, view->base.mu[outside], outside);
            return R_PosInf;
        }
    } else {
        for (int i = 0; i < n; ++i)
            view->base.mu[i] = view->base.eta[i];
    }

    // The residuals, their sum of squares and, in the same pass, the sum of
    // the squared residual weights (the denominator of sigmaML below).
    double weightedRSS = 0.0, squaredWeights = 0.0;
    const double* sqrtrWt = view->base.sqrtrWt;
    for (int i = 0; i < n; ++i) {
        const double w = sqrtrWt ? sqrtrWt[i] : 1.0;
        const double r = (view->base.y[i] - view->base.mu[i]) * w;
        view->base.resid[i] = r;
        weightedRSS += r * r;
        squaredWeights += w * w;
    }
    double uSquared = 0.0;
    for (int k = 0; k < q; ++k)
        uSquared += view->base.u[k] * view->base.u[k];
    const double pwrss = uSquared + weightedRSS;
    deviance[weightedRSS_POS] = weightedRSS;
    deviance[uSquared_POS] = uSquared;
    deviance[pwrss_POS] = pwrss;

    if (view->base.commonScale == COMMON_SCALE_PROFILED) {
        const double denominator = sqrtrWt ? squaredWeights : (double)n;
        deviance[sigmaML_POS] = sqrt(pwrss / denominator);
        deviance[sigmaREML_POS] = view->generalized || view->nonlinear
                                      ? NA_REAL
                                      : deviance[sigmaML_POS] * sqrt(n / (double)(n - p));
    }
    return pwrss;
}

double computeConditionalMeans(GeneralizedModelView* view) {
    return updateConditionalMeans(view, 1);
}

double computeConditionalMeansOrInfinity(GeneralizedModelView* view) {
    return updateConditionalMeans(view, 0);
}

// Observation by observation, eta = offset + X fixef summed in the order
// of the update's dgemv (column by column), so that both see the same
// means; nothing of the model is written and nothing is allocated.
int conditionalMeansInRangeAtZeroU(const GeneralizedModelView* view, const double* fixef,
                                   int raise) {
    if (!view->generalized)
        return 1;
    const int n = view->base.n, p = view->base.p;
    const double* x = view->base.x;
    for (int i = 0; i < n; ++i) {
        double eta = view->base.offset ? view->base.offset[i] : 0.0;
        for (int j = 0; j < p; ++j)
            eta += fixef[j] * x[i + (size_t)j * n];
        double mu, muEta, var;
        applyInverseLink(view->linkType, &eta, 1, &mu, &muEta);
        if (computeVarianceFunction(view->varianceType, &mu, 1, &var) >= 0) {
            if (raise)
                raiseMeanOutOfRange(view->varianceType, mu, i);
            return 0;
        }
    }
    return 1;
}
