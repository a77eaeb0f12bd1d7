// SPDX-License-Identifier: GPL-2.0-or-later
// Forwarders to the PORT optimisation routines that the "stats" package
// exports through R's registry of C-callable routines (defined in
// src/host/stats.cpp). Each passes its arguments through unchanged.
#ifndef VORU_PORT_H
#define VORU_PORT_H

// PORT's algorithm class for general (not least-squares) optimisation.
#define PORT_GENERAL_OPTIMIZATION 2

// 0-based positions in PORT's integer array iv that the driver reads or
// writes.
enum PortIntegerPosition {
    PORT_STATUS = 0,  // 1, 2: evaluate at x and call again; otherwise final
    PORT_NFCALL = 5,  // objective evaluations so far (gradient differences apart)
    PORT_MXFCAL = 16, // maximum number of objective evaluations
    PORT_MXITER = 17, // maximum number of iterations
    PORT_OUTLEV = 18, // print level
    PORT_NITER = 30   // iterations completed
};

// 0-based positions in PORT's real array v of the stopping tolerances the
// driver sets for the expanded criterion of a nonlinear fit.
enum PortRealPosition {
    PORT_RFCTOL = 31, // relative function convergence tolerance
    PORT_XCTOL = 32,  // relative x convergence tolerance
    PORT_SCTOL = 36   // singular convergence tolerance
};

// Statuses of iv[0]: the two requests for an objective value and the
// final codes the driver names.
enum PortStatus {
    PORT_EVALUATE_FIRST = 1,
    PORT_EVALUATE = 2,
    PORT_X_CONVERGENCE = 3,
    PORT_RELATIVE_FUNCTION_CONVERGENCE = 4,
    PORT_BOTH_CONVERGENCE = 5,
    PORT_ABSOLUTE_FUNCTION_CONVERGENCE = 6,
    PORT_SINGULAR_CONVERGENCE = 7,
    PORT_FALSE_CONVERGENCE = 8,
    PORT_EVALUATION_LIMIT = 9,
    PORT_ITERATION_LIMIT = 10,
    // PORT's code for an objective that cannot be computed; the driver also
    // reports it for a fit whose final point has no finite objective.
    PORT_OBJECTIVE_NOT_COMPUTABLE = 63
};

// Sizes of iv and v for an optimisation vector of length nv.
static inline int getPortIntegerLength(int nv) {
    return 4 * nv + 82;
}
static inline int getPortRealLength(int nv) {
    return 2 * nv * (nv + 10) + 105;
}

// PORT's default settings for algorithm class `alg` into iv (liv
// integers) and v (lv doubles).
void S_Rf_divset(int alg, int* iv, int liv, int lv, double* v);
// One reverse-communication step of the bounded minimiser: b holds the
// bounds (lower, upper) of entry j at 2j, 2j + 1, d the scales, fx the
// objective at x; g and h (gradient, Hessian) may be NULL, in which case
// PORT differences the objective itself. Overwrites iv, v and x.
void S_nlminb_iterate(double* b, double* d, double fx, double* g, double* h, int* iv, int liv,
                      int lv, int n, double* v, double* x);
// One step of PORT's bounded nonlinear least squares (residuals r and
// their Jacobian rd; dr its workspace). Not used by the library itself.
void S_nlsb_iterate(double* b, double* d, double* dr, int* iv, int liv, int lv, int n, int nd,
                    int p, double* r, double* rd, double* v, double* x);

#endif
