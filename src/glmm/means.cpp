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
#include <voru/optim.h>
#include <R_ext/BLAS.h>

// The nonlinear model's parameters are the column names of "V"; each one
// is a length-n double vector in "env" that receives its block of gamma in
// place before "nlmodel" is evaluated there. The value goes into "eta", its
// "gradient" attribute into "V". Parameters copied before a failure keep
// their new values.
static void evaluateNonlinearModel(GeneralizedModelView* view, const double* gamma) {
    const int n = view->n, s = view->s;
    SEXP model = view->model;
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
        view->eta[i] = values[i];
    for (size_t k = 0; k < (size_t)n * s; ++k)
        view->V[k] = derivatives[k];
    UNPROTECT(1);
}

double computeConditionalMeans(GeneralizedModelView* view) {
    const int n = view->n, p = view->p, q = view->q, ns = n * view->s;
    double* deviance = view->deviance;
    void* mark = vmaxget();

    // gamma: a fresh array for nonlinear models, otherwise "eta" itself.
    double* gamma = view->nonlinear ? (double*)R_alloc(ns, sizeof(double)) : view->eta;
    for (int i = 0; i < ns; ++i)
        gamma[i] = view->offset ? view->offset[i] : 0.0;
    if (p > 0) {
        const double one = 1.0;
        const int increment = 1;
        F77_CALL(dgemv)
        ("N", &ns, &p, &one, view->X, &ns, view->fixef, &increment, &one, gamma, &increment FCONE);
    }
    // w = P' u: w[perm[k]] = u[k].
    double* w = (double*)R_alloc(q > 0 ? q : 1, sizeof(double));
    for (int k = 0; k < q; ++k)
        w[view->perm ? view->perm[k] : k] = view->u[k];
    addTransposedProduct(&view->aHeader, w, gamma);

    if (view->nonlinear)
        evaluateNonlinearModel(view, gamma);
    vmaxset(mark);

    if (view->generalized) {
        applyInverseLink(view->linkType, view->eta, n, view->mu, view->muEta);
        applyVarianceFunction(view->varianceType, view->mu, n, view->var);
    } else {
        for (int i = 0; i < n; ++i)
            view->mu[i] = view->eta[i];
    }

    double weightedRSS = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = (view->y[i] - view->mu[i]) * (view->sqrtrWt ? view->sqrtrWt[i] : 1.0);
        view->resid[i] = r;
        weightedRSS += r * r;
    }
    double uSquared = 0.0;
    for (int k = 0; k < q; ++k)
        uSquared += view->u[k] * view->u[k];
    const double pwrss = uSquared + weightedRSS;
    deviance[weightedRSS_POS] = weightedRSS;
    deviance[uSquared_POS] = uSquared;
    deviance[pwrss_POS] = pwrss;

    if (canProfileCommonScale(view->model)) {
        double denominator = n;
        if (view->sqrtrWt) {
            denominator = 0.0;
            for (int i = 0; i < n; ++i)
                denominator += view->sqrtrWt[i] * view->sqrtrWt[i];
        }
        deviance[sigmaML_POS] = sqrt(pwrss / denominator);
        deviance[sigmaREML_POS] = view->generalized || view->nonlinear
                                      ? NA_REAL
                                      : deviance[sigmaML_POS] * sqrt(n / (double)(n - p));
    }
    return pwrss;
}
