// SPDX-License-Identifier: GPL-2.0-or-later
// One evaluation of the objective that a fit minimises: the deviance plus
// the prior penalty (minus twice the log prior density) at a point of the
// optimisation vector.
#include "driver.h"
#include <voru/optim.h>
#include <voru/model.h>
#include <voru/glmm.h>
#include <math.h>

double calculateModelDeviance(FitView* fit) {
    if (fit->cache != NULL)
        return lmmCalculateDeviance(fit->model, fit->cache);
    // A generalised or nonlinear model: rotation, penalised IRLS and the
    // Laplace or quadrature deviance at the parameters just written.
    return calculateGeneralizedDevianceOfView(fit->generalized);
}

// A point with a non-finite entry (PORT proposes one after an infinite
// objective) is treated like a point on the boundary: it is not written
// into the model, so the model's functions never see a parameter that is
// not a number. A generalised model's point whose fixed effects put a
// conditional mean outside the family's range at u = 0, where PIRLS
// starts, cannot be evaluated either. (Its fixed effects are the last p
// entries of x.)
int canEvaluatePoint(const FitView* fit, const double* x) {
    const FitLayout* layout = &fit->layout;
    for (int j = 0; j < layout->nv; ++j)
        if (!R_FINITE(x[j]))
            return 0;
    if (isAtBoundary(layout, x))
        return 0;
    return fit->generalized == NULL ||
           conditionalMeansInRangeAtZeroU(fit->generalized, x + layout->fixedOffset, 0);
}

double evaluateObjective(FitView* fit, const double* x) {
    fit->repeatValid = 0;
    if (!canEvaluatePoint(fit, x))
        return R_PosInf;
    void* mark = vmaxget();
    updateRegressionWithParameters(&fit->layout, x);
    const double deviance = calculateModelDeviance(fit);
    const double objective = deviance + calculatePriorPenalty(&fit->layout, x);
    vmaxset(mark);
    // An objective that is not finite (an undefined deviance or penalty, a
    // penalty of minus infinity at a zero scale) reads as a point that
    // cannot be taken: PORT steps back from it as from plus infinity.
    return R_FINITE(objective) ? objective : R_PosInf;
}
