// SPDX-License-Identifier: GPL-2.0-or-later
// Gauss-Hermite quadrature: nodes x_i and weights w_i with
//   integral f(x) exp(-x^2) dx  ~  sum_i w_i f(x_i),
// exact for polynomials of degree below 2N. The nodes are the roots of the
// Hermite polynomial H_N, found one by one from the largest down by Newton's
// method on H_N deflated by the roots already found.
//
// H_N itself grows like 2^N N! and overflows near N = 150, so the
// polynomial is evaluated through the orthonormal Hermite functions
//   p_0 = pi^(-1/4),  p_k = x sqrt(2/k) p_{k-1} - sqrt((k-1)/k) p_{k-2},
// which are H_k scaled by constants; p_N has the same roots and
// p_N' = sqrt(2N) p_{N-1}. The weight of a root is w = 2 / p_N'(x)^2.
// The deflated Newton step for f = p_N / prod_I (x - x_I) is
//   f / f' = p_N / (p_N' - p_N sum_I 1 / (x - x_I)),
// which needs no product of the differences either.
//
// Starting values: the largest roots from their asymptotic form in terms
// of the zeros a_k of the Airy function,
//   x_k ~ sqrt(2N + 1) + 2^(-1/3) a_k (2N + 1)^(-1/6),
// the later ones by extrapolating linearly from the two roots before; from
// these the deflated Newton iteration converges to the root sought for
// every N up to GHQ_MAX_POINTS (in at most a dozen steps).
#include <voru/glmm.h>
#include <voru/errors.h>
#include <math.h>

// 2^(1/3), and the number of roots started from the Airy asymptotics.
static const double M_CBRT2 = 1.2599210498948732;
static const int AIRY_STARTS = 5;

// p_N(z) and p_N'(z) through the normalised recurrence.
static void evaluateHermiteFunction(int N, double z, double* value, double* derivative) {
    double previous = 0.0, current = 0.7511255444649425; // pi^(-1/4)
    for (int k = 1; k <= N; ++k) {
        const double next = z * sqrt(2.0 / k) * current - sqrt((k - 1.0) / k) * previous;
        previous = current;
        current = next;
    }
    *value = current;
    *derivative = sqrt(2.0 * N) * previous;
}

// Zero k (1-based) of the Airy function, from its asymptotic expansion
// -t^(2/3) (1 + 5/48 t^-2), t = 3 pi (4k - 1) / 8 (better than 1e-3 from
// k = 1 on).
static double airyZero(int k) {
    const double t = 3.0 * M_PI * (4.0 * k - 1.0) / 8.0;
    return -pow(t, 2.0 / 3.0) * (1.0 + 5.0 / (48.0 * t * t));
}

static double startingValue(int N, int root, const double* nodes) {
    if (root < AIRY_STARTS)
        return sqrt(2.0 * N + 1.0) + airyZero(root + 1) * pow(2.0 * N + 1.0, -1.0 / 6.0) / M_CBRT2;
    return 2.0 * nodes[root - 1] - nodes[root - 2];
}

void computeGaussHermiteRule(int N, double* nodes, double* weights) {
    const int half = N / 2;
    for (int root = 0; root < half; ++root) {
        double z = startingValue(N, root, nodes), value, derivative;
        for (int iteration = 0; iteration < 41; ++iteration) {
            evaluateHermiteFunction(N, z, &value, &derivative);
            double reciprocals = 0.0;
            for (int I = 0; I < root; ++I)
                reciprocals += 1.0 / (z - nodes[I]);
            const double next = z - value / (derivative - value * reciprocals);
            const double change = fabs(next - z);
            z = next;
            if (change <= 1e-15 * fabs(z))
                break;
        }
        evaluateHermiteFunction(N, z, &value, &derivative);
        nodes[root] = z;
        nodes[N - 1 - root] = -z;
        weights[root] = weights[N - 1 - root] = 2.0 / (derivative * derivative);
    }
    if (N % 2 == 1) {
        double value, derivative;
        evaluateHermiteFunction(N, 0.0, &value, &derivative);
        nodes[half] = 0.0;
        weights[half] = 2.0 / (derivative * derivative);
    }
}
