// SPDX-License-Identifier: GPL-2.0-or-later
// One error helper per message domain. Messages are formatted into a fixed
// buffer first so that the host's error call receives a finished string.
#include <voru/errors.h>
#include <R_ext/RS.h>
#include <stdarg.h>
#include <stdio.h>
#include <libintl.h>

#define MESSAGE_BUFFER_SIZE 8192

static void formatMessage(char* buffer, const char* format, va_list args) {
    vsnprintf(buffer, MESSAGE_BUFFER_SIZE, format, args);
}

void voru_error(const char* format, ...) {
    char buffer[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatMessage(buffer, format, args);
    va_end(args);
    Rf_error("%s", buffer);
}

void voru_warning(const char* format, ...) {
    char buffer[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatMessage(buffer, format, args);
    va_end(args);
    Rf_warning("%s", buffer);
}

const char* zev4_translate(const char* message) {
#ifdef ENABLE_NLS
    return dgettext("zev4", message);
#else
    return message;
#endif
}

void zev4_error(const char* format, ...) {
    char buffer[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatMessage(buffer, zev4_translate(format), args);
    va_end(args);
    Rf_error("%s", buffer);
}
