// SPDX-License-Identifier: GPL-2.0-or-later
// The restart point of a fit that ended with a zero scale in a term
// without a covariance prior.
//
// Such a term's block is its ST form (s, t), and its relative covariance is
//   Sigma = T S S T' = sum_j s_j^2 T_j T_j'      (T_j: column j of T)
// so the objective depends on each s_j only through s_j^2 and on the
// below-diagonal entries of column j of T only through s_j T_j. At s_j = 0
// the partial derivatives in s_j and in column j of T all vanish, whether or
// not the covariance is optimal there: every such point is stationary in
// those coordinates, and a gradient-based minimiser that steps onto it
// cannot leave it, even where moving off the boundary in another
// direction lowers the objective. Column j of T is then arbitrary: any
// value gives the same covariance and the same objective.
//
// Column j of T then carries no information from the run: it is chosen
// afresh. The restart point moves every zero scale s_j off the boundary to
// a small fraction of its starting value and searches column j of T, one
// entry at a time, for the direction in which leaving the boundary lowers
// the objective most: T(r, j) = 0, and +-1 and +-4 times the ratio of the
// starting values of s_r and s_j (T(r, j) has the units of coefficient r
// over those of coefficient j). The objective at such a point differs from
// that of the boundary point by about s_j^2 v'Gv, v = T_j and G the
// gradient of the objective in the covariance, so the search compares
// the slopes of the objective along the candidate directions. The
// direction that lowers the objective can need a large T(r, j): when
// coefficient r keeps a positive variance, moving off s_j = 0 towards a
// correlation of the two coefficients takes T(r, j) of the order of s_r
// over s_j. Terms with a prior never reach s_j = 0 (their boundary points
// are not evaluated) and are left alone, as are the fixed effects.
#include "driver.h"
#include <voru/priors.h>
#include <voru/view.h>

// Each scale is measured against its starting value (against 1 when the
// fit started at zero, or at a value that is not finite): the objective
// depends on s_j^2, so a scale below zeroFraction of its starting value
// leaves the covariance and the slopes of the objective negligible, and
// counts as zero. The restart's value is restartFraction of it.
static const double zeroFraction = 1e-4;
static const double restartFraction = 0.01;

// Entry of T(r, j), r > j, in the packed ST block of order q: after the q
// scales, the columns 0 ... j - 1 of the strict lower triangle.
static int packedLowerPosition(int r, int j, int q) {
    return q + j * (q - 1) - j * (j - 1) / 2 + (r - j - 1);
}

// The starting value of scale j of a block as the measure of that scale.
static double referenceScale(const double* initial, int j) {
    return R_FINITE(initial[j]) && initial[j] > 0.0 ? initial[j] : 1.0;
}

// Multiples of the ratio of starting values tried for an entry of T.
static const double directionMultiples[] = {-4.0, -1.0, 1.0, 4.0};

// Column j of the block at `target` in restart (the block's scales already
// off zero): each entry T(r, j) in turn takes the candidate value with the
// lowest objective, the entries before it kept at their choice.
static void searchColumnDirection(FitView* fit, double* restart, double* target,
                                  const double* initial, int j, int q) {
    const int numMultiples = (int)(sizeof directionMultiples / sizeof directionMultiples[0]);
    double best = evaluateObjective(fit, restart);
    for (int r = j + 1; r < q; ++r) {
        double* entry = target + packedLowerPosition(r, j, q);
        const double ratio = referenceScale(initial, r) / referenceScale(initial, j);
        double chosen = *entry;
        for (int k = 0; k < numMultiples; ++k) {
            *entry = directionMultiples[k] * ratio;
            const double objective = evaluateObjective(fit, restart);
            if (objective < best) {
                best = objective;
                chosen = *entry;
            }
        }
        *entry = chosen;
    }
}

int findZeroScaleRestart(FitView* fit, const double* x, const double* start, double* restart) {
    const FitLayout* layout = &fit->layout;
    for (int k = 0; k < layout->nv; ++k)
        restart[k] = x[k];
    int found = 0;
    for (int i = 0; i < layout->numTerms; ++i) {
        const TermLayout* term = layout->terms + i;
        if (term->type != PRIOR_TYPE_NONE)
            continue;
        const int q = term->q;
        const double* point = x + term->offset;
        double* target = restart + term->offset;
        const double* initial = start + term->offset;
        int termFound = 0;
        for (int j = 0; j < q; ++j) {
            const double reference = referenceScale(initial, j);
            if (!(point[j] <= zeroFraction * reference))
                continue;
            termFound = 1;
            target[j] = restartFraction * reference;
            for (int r = j + 1; r < q; ++r)
                target[packedLowerPosition(r, j, q)] = 0.0;
        }
        if (!termFound)
            continue;
        found = 1;
        for (int j = 0; j < q - 1; ++j)
            if (point[j] <= zeroFraction * referenceScale(initial, j))
                searchColumnDirection(fit, restart, target, initial, j, q);
    }
    return found;
}
