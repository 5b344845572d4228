// The fatal report for callers' failed checks, and the message box and fatal
// exit it uses. There is no screen here: the message box writes to standard
// error, and the fatal exit ends the process with abort().
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "quarnelite/host.h"

namespace {

const char kAssertTitle[] =
    "                      Quarnelite assertion error                      ";
const char kAssertFormat[] =
    "Assertion error, Quarnelite is aborting the application.\n"
    "Condition = %s\nFile = %s, line = %d\n%s";
const uint16_t kStopIconOk = 0x10;

const char* TextOrEmpty(const char* text) {
  return text ? text : "";
}

}  // namespace

namespace qnhost {

int16_t MessageBox(HWND, const char* text, const char* title, uint16_t) {
  std::fprintf(stderr, "%s\n%s\n", TextOrEmpty(title), TextOrEmpty(text));
  std::fflush(stderr);
  return 1;
}

void FatalAppExit(uint16_t, const char* text) {
  std::fprintf(stderr, "%s\n", TextOrEmpty(text));
  std::fflush(stderr);
  std::abort();
}

}  // namespace qnhost

void _QNAssertFailure(const char* condition, const char* file, int16_t line, const char* format,
                      ...) {
  char detail[128] = "";
  if (format) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
  }
  char message[256];
  std::snprintf(message, sizeof message, kAssertFormat, TextOrEmpty(condition), TextOrEmpty(file),
                line, detail);
  qnhost::MessageBox(nullptr, message, kAssertTitle, kStopIconOk);
  qnhost::FatalAppExit(0, "Application terminated");
}
