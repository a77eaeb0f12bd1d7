// SPDX-License-Identifier: GPL-2.0-or-later
// Harness routines for the optimiser driver: its own convergence test and
// one evaluation of its objective.
#include "optim/driver.h"
#include <voru/view.h>
#include <voru/model.h>
#include <R.h>
#include <Rinternals.h>

// The driver's decision after each of a sequence of PORT steps: column k
// of `points` (nv x K) is the point after step k and iterations[k] PORT's
// iteration count then; column 0 is the start. Returns K - 1 logicals.
extern "C" SEXP test_convergenceRule(SEXP model, SEXP points, SEXP iterations) {
    const int nv = Rf_nrows(points), steps = Rf_ncols(points);
    const double* x = REAL(points);
    const int* count = INTEGER(iterations);
    void* vmax = vmaxget();
    FitLayout layout;
    decodeFitLayout(model, &layout);
    ConvergenceMonitor monitor;
    startConvergenceMonitor(&layout, x, count[0], &monitor);
    SEXP result = PROTECT(Rf_allocVector(LGLSXP, steps - 1));
    for (int k = 1; k < steps; ++k)
        LOGICAL(result)
    [k - 1] = hasConvergedInSDCorrelation(&layout, x + (size_t)k * nv, count[k], &monitor);
    vmaxset(vmax);
    UNPROTECT(1);
    return result;
}

// One evaluation of the driver's objective at x, with the linear workspace
// or the generalised or nonlinear model decoded as a fit decodes it.
extern "C" SEXP test_evaluateObjective(SEXP model, SEXP x) {
    void* vmax = vmaxget();
    checkModelClass(model);
    FitView fit;
    decodeModelEngine(model, 1, &fit);
    decodeFitLayout(model, &fit.layout);
    if (XLENGTH(x) != fit.layout.nv)
        Rf_error("x must have %d entries", fit.layout.nv);
    const double value = evaluateObjective(&fit, REAL(x));
    if (fit.cache != NULL)
        deleteLMMCache(fit.cache);
    vmaxset(vmax);
    return Rf_ScalarReal(value);
}
