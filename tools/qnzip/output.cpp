#include "output.h"

#include <cstdarg>
#include <vector>

namespace qnzip {

namespace {

// The length of the UTF-8 sequence that begins at `at`, with `left` bytes
// there; 0 for bytes that are no valid sequence, and for the C1 control
// characters (U+0080 to U+009F), which terminals obey as they do the others.
size_t ShownSequenceLength(const unsigned char* at, size_t left) {
  const unsigned char lead = at[0];
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // shortest forms only
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  }
  if (length == 0 || length > left || at[1] < low || at[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string Escape(const std::string& text, bool keepNewlines) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const unsigned char byte = bytes[at];
    const size_t sequence = byte >= 0x80 ? ShownSequenceLength(bytes + at, text.size() - at) : 0;
    if (sequence > 0) {
      shown.append(text, at, sequence);
      at += sequence - 1;
    } else if ((byte >= 0x20 && byte < 0x7F) || (byte == '\n' && keepNewlines)) {
      shown += c;
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else {
      shown += "\\x";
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
