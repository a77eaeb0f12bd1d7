// SPDX-License-Identifier: GPL-2.0-or-later
// Entry of the test-only harness library. It is built from the package's
// sources plus the harness files in this folder and is loaded only by the
// tests; it never ships in voru.so. Its test routines are C functions with
// the prefix "test_", found by name (dynamic lookup stays on here), each
// unpacking host arguments and calling one internal function.
#include <voru/chm.h>
#include <R_ext/Rdynload.h>

extern "C" void R_init_voruNative(DllInfo* dll) {
    R_registerRoutines(dll, NULL, NULL, NULL, NULL);
    R_useDynamicSymbols(dll, TRUE);
    voru_startCommon();
    voru_installSymbols();
}

extern "C" void R_unload_voruNative(DllInfo*) {
    M_cholmod_finish(&cholmodCommon);
}
