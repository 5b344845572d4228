/*
 * Formats messages and escapes their control characters before they reach a stream. Print and
 * PrintTo both go through VPrintTo, which builds the whole message first and then passes it to
 * Printable, so inserted values are escaped along with the format's own text.
 */
#include "output.h"

#include <cstdarg>
#include <vector>

namespace qnzip {

namespace {

std::string Escape(const std::string& text, bool keepNewlines) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole; as a signed char they would
    // compare as negative.
    if ((byte >= 0x20 && byte != 0x7F) || (byte == '\n' && keepNewlines)) {
      shown += c;
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else {
      shown += "\\x";
      // High half first: byte 0x1b gives "\x1b".
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 15];
    }
  }
  return shown;
}

void VPrintTo(std::FILE* out, const char* format, va_list args) {
  // The arguments are read twice, to measure and to write, and a va_list serves only one pass.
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

std::string Escaped(const std::string& text) {
  return Escape(text, false);
}

std::string Printable(const std::string& text) {
  return Escape(text, true);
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
