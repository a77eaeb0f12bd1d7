// SPDX-License-Identifier: GPL-2.0-or-later
// Forwarders to the PORT routines of the "stats" package. Each looks its
// routine up through R's registry of C-callable routines on first use and
// keeps the pointer in a static for the life of the loaded library. The
// PORT code works on the caller's arrays only and raises no R errors in
// the calls made here, so nothing long-jumps out of it.
#include <voru/port.h>
#include <R.h>
#include <R_ext/Rdynload.h>

// The call of stats' routine `name` of the given parameter list. The
// registry hands out a generic function pointer; the cast passes through
// void (*)(void), the type that stands for any function pointer.
#define CALL_STATS_ROUTINE(name, parameters, arguments)                                            \
    typedef void(*Routine) parameters;                                                             \
    static Routine routine = NULL;                                                                 \
    if (routine == NULL)                                                                           \
        routine = (Routine)(void (*)(void))R_GetCCallable("stats", #name);                         \
    routine arguments;

void S_Rf_divset(int alg, int* iv, int liv, int lv, double* v) {
    CALL_STATS_ROUTINE(Rf_divset, (int, int*, int, int, double*), (alg, iv, liv, lv, v));
}

void S_nlminb_iterate(double* b, double* d, double fx, double* g, double* h, int* iv, int liv,
                      int lv, int n, double* v, double* x) {
    CALL_STATS_ROUTINE(
        nlminb_iterate,
        (double*, double*, double, double*, double*, int*, int, int, int, double*, double*),
        (b, d, fx, g, h, iv, liv, lv, n, v, x));
}

void S_nlsb_iterate(double* b, double* d, double* dr, int* iv, int liv, int lv, int n, int nd,
                    int p, double* r, double* rd, double* v, double* x) {
    CALL_STATS_ROUTINE(nlsb_iterate,
                       (double*, double*, double*, int*, int, int, int, int, int, double*, double*,
                        double*, double*),
                       (b, d, dr, iv, liv, lv, n, nd, p, r, rd, v, x));
}
