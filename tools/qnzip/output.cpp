#include "output.h"

#include <cstdarg>
#include <vector>

namespace qnzip {

namespace {

void VPrintTo(std::FILE* out, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return;
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  std::fputs(Printable(std::string(text.data(), static_cast<size_t>(length))).c_str(), out);
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) c = '?';
  }
  return shown;
}

void PrintTo(std::FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintTo(out, format, args);
  va_end(args);
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintTo(stdout, format, args);
  va_end(args);
}

}  // namespace qnzip
