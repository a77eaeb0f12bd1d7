// SPDX-License-Identifier: GPL-2.0-or-later
// Forced into every source of the test harness (build.R passes it with
// -include): the slot utilities of R's API become counting wrappers, so
// that a test can count the slot reads a routine makes. The declarations
// below replace Rinternals.h's own (the same signatures, renamed by the
// macros), so nothing else changes. voru.so never sees this file.
#ifndef VORU_NATIVE_SLOTCOUNT_H
#define VORU_NATIVE_SLOTCOUNT_H

#define R_do_slot(object, name) voru_countedSlotRead(object, name)
#define R_has_slot(object, name) voru_countedSlotPresence(object, name)

#endif
