// Quarnelite: the host services around the library.
//
// The message pump that long operations run (qnhost::PumpMessages, declared
// in window.h with the rest of the message queue), the fatal assertion report
// for callers' own checks, and the host string service through which the
// functions whose names end in VB hand texts to their callers.
//
// Host strings: QNMakeHostString passes a text to the installed service and
// returns its handle; the string belongs to the caller from then on. The
// default service makes a length-prefixed, NUL-terminated copy, which the
// caller reads with QNHostStringText and QNHostStringLength and frees with
// QNFreeHostString. A binding for another language may install its own
// service; its handles are then its own to read and free. The service is the
// process's, for every thread, and is replaced atomically; a service must
// itself be safe to call from several threads when they make host strings.
#ifndef QUARNELITE_HOST_H_
#define QUARNELITE_HOST_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/window.h"

extern "C" {

// Opaque handle of a host string.
typedef struct QNHostStringData* QNHostString;

// A host string service: makes a host string from `length` bytes at `text`
// (never null). Returns its handle, or null when it cannot.
typedef QNHostString (*QNHostStringService)(const char* text, uint16_t length);

// Reports a failed check of the caller on standard error (the condition,
// file, line and a detail formatted from `format`, cut at 127 characters;
// the whole message cut at 255), then ends the process with abort().
// Never returns.
[[noreturn]] QN_EXPORT void _QNAssertFailure(const char* condition, const char* file, int16_t line,
                                             const char* format, ...) QN_PRINTF(4, 5);

// Installs `service` (null: the default service) and returns the one it
// replaces.
QN_EXPORT QNHostStringService QNSetHostStringService(QNHostStringService service);

// Makes a host string through the installed service; a null `text` counts as
// the empty text. Returns whatever the service returns.
QN_EXPORT QNHostString QNMakeHostString(const char* text, uint16_t length);

// The caller side of the default service. The text is NUL-terminated and may
// hold NULs of its own; a null handle reads as "" of length 0.
QN_EXPORT const char* QNHostStringText(QNHostString string);
QN_EXPORT uint16_t QNHostStringLength(QNHostString string);
// Frees a string of the default service; null is ignored.
QN_EXPORT void QNFreeHostString(QNHostString string);

}  // extern "C"

namespace qnhost {

// The message box: no owner window here; writes the title and the text to
// standard error, each on its own line. Returns 1 (the OK button).
QN_EXPORT int16_t MessageBox(HWND owner, const char* text, const char* title, uint16_t style);

// Writes `text` to standard error and ends the process with abort().
[[noreturn]] QN_EXPORT void FatalAppExit(uint16_t action, const char* text);

}  // namespace qnhost

#endif  // QUARNELITE_HOST_H_
