// SPDX-License-Identifier: GPL-2.0-or-later
// Error reporting across the R boundary. Each helper formats its message
// and calls the host's error routine, which long-jumps and never returns.
// Frames between a registered routine and these helpers hold no objects
// with destructors (see the design notes on the R boundary).
#ifndef VORU_ERRORS_H
#define VORU_ERRORS_H

#include <R.h>
#include <Rinternals.h>

#ifdef __cplusplus
extern "C" {
#endif

// Plain (untranslated) error and warning.
[[noreturn]] void voru_error(const char* format, ...);
void voru_warning(const char* format, ...);
// Messages of the mixed-model core, translated in the domain "zev4".
[[noreturn]] void zev4_error(const char* format, ...);
// Translation of a core message without raising it.
const char* zev4_translate(const char* message);

#ifdef __cplusplus
}
#endif

#endif
