// SPDX-License-Identifier: GPL-2.0-or-later
// One evaluation of the objective that a fit minimises: the deviance plus
// the prior penalty (minus twice the log prior density) at a point of the
// optimisation vector.
#include "driver.h"
#include <voru/optim.h>
#include <voru/priors.h>
#include <voru/model.h>
#include <voru/glmm.h>
#include <math.h>

double calculateModelDeviance(ModelView* view, LMMCache* cache, GeneralizedModelView* generalized) {
    if (cache != NULL)
        return lmmCalculateDeviance(view, cache);
    // A generalised or nonlinear model: rotation, penalised IRLS and the
    // Laplace or quadrature deviance at the parameters just written.
    if (generalized != NULL)
        return calculateGeneralizedDevianceOfView(generalized);
    return calculateGeneralizedDeviance(view->model);
}

// A point with a non-finite entry (PORT proposes one after an infinite
// objective at its start) is treated like a point on the boundary: it is
// not written into the model, and its objective is plus infinity.
int isEvaluablePoint(SEXP model, const double* x, int nv) {
    for (int j = 0; j < nv; ++j)
        if (!R_FINITE(x[j]))
            return 0;
    return !isAtBoundary(model, x);
}

// A generalised model's point whose fixed effects put a conditional mean
// outside the family's range at u = 0, where PIRLS starts, cannot be
// evaluated either: like a boundary point it is not written into the
// model. (Its fixed effects are the last p entries of x.)
int canEvaluatePoint(const ModelView* view, const double* x, int nv,
                     const GeneralizedModelView* generalized) {
    if (!isEvaluablePoint(view->model, x, nv))
        return 0;
    return generalized == NULL || conditionalMeansInRangeAtZeroU(generalized, x + nv - view->p, 0);
}

double evaluateObjective(ModelView* view, const double* x, int nv, LMMCache* cache,
                         GeneralizedModelView* generalized) {
    if (!canEvaluatePoint(view, x, nv, generalized))
        return R_PosInf;
    updateRegressionWithParameters(view->model, x);
    const double deviance = calculateModelDeviance(view, cache, generalized);
    return deviance + calculatePriorPenalty(view->model, x);
}

double evaluateObjectiveReleased(ModelView* view, const double* x, int nv, LMMCache* cache,
                                 GeneralizedModelView* generalized) {
    void* mark = vmaxget();
    const double objective = evaluateObjective(view, x, nv, cache, generalized);
    vmaxset(mark);
    return objective;
}
