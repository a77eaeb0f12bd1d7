// SPDX-License-Identifier: GPL-2.0-or-later
// The driver's own convergence test. PORT's stopping rules look at the
// optimisation vector and the objective, whose form depends on each term's
// prior type (ST, prior-correlation or spectral blocks, the first
// redundant). Two iterates that describe the same covariances can differ
// in that form, so the driver compares them in the SD-correlation form,
// which depends only on each term's covariance matrix: standard deviations
// first, then correlations, per term; then the fixed effects.
#include "driver.h"
#include <voru/optim.h>
#include <voru/dense.h>

// Agreement threshold on every entry of the SD-correlation vectors.
static const double convergenceTolerance = 1e-10;

void startConvergenceMonitor(const FitLayout* layout, const double* x, int iteration,
                             ConvergenceMonitor* monitor) {
    const int length = layout->nc;
    const size_t size = length > 0 ? (size_t)length : 1;
    monitor->current = (double*)R_alloc(size, sizeof(double));
    monitor->previous = (double*)R_alloc(size, sizeof(double));
    monitor->length = length;
    monitor->lastIteration = iteration;
    convertOptimizationParametersToConvergence(layout, x, monitor->current);
}

int hasConvergedInSDCorrelation(const FitLayout* layout, const double* x, int iteration,
                                ConvergenceMonitor* monitor) {
    if (iteration == monitor->lastIteration)
        return 0;
    double* swap = monitor->previous;
    monitor->previous = monitor->current;
    monitor->current = swap;
    convertOptimizationParametersToConvergence(layout, x, monitor->current);
    if (allApproximatelyEqual(monitor->current, monitor->previous, monitor->length,
                              convergenceTolerance))
        return 1;
    monitor->lastIteration = iteration;
    return 0;
}
