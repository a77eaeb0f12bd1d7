// CHOLMOD types and the "M_" forwarders to the routines that the "Matrix"
// package exports through R's registry of C-callable routines. The types
// and the declarations of the forwarders come from the header that Matrix
// installs; the forwarders themselves are defined in src/host/.
#ifndef VORU_CHM_H
#define VORU_CHM_H

#include <Matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

// The one CHOLMOD common of the library, started by the load hook.
extern cholmod_common cholmodCommon;

// Error handler of the same form whose wording differs; exported, never
// installed by the library.
void zev4_R_cholmod_error(int status, const char* file, int line, const char* message);

// Starts and finishes the process-wide state of a loaded library image:
// installs the slot symbols and starts the common (shared by the package
// and the test harness).
void voru_startCommon(void);
void voru_installSymbols(void);

#ifdef __cplusplus
}
#endif

#endif
