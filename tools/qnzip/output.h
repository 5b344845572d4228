// Output of the tool. Names and comments come from archives and may hold
// any byte, so everything the tool prints shows control characters escaped:
// "\n", "\r" and "\t" for those three, "\xHH" for the others (DEL and the
// C1 controls among them, and every byte that is not part of valid UTF-8).
// A stored name can then neither move the cursor nor rewrite what the
// terminal shows. A name is escaped whole, its newlines too (Escaped), so
// that it stays on its line; whole messages keep the newlines of their
// format (Printable).
#ifndef QNZIP_OUTPUT_H_
#define QNZIP_OUTPUT_H_

#include <cstdio>
#include <string>

namespace qnzip {

// `text` with every control character escaped.
std::string Escaped(const std::string& text);

// `text` with every control character but '\n' escaped.
std::string Printable(const std::string& text);

// printf to `out`, with the result passed through Printable.
void PrintTo(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// PrintTo standard output.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qnzip

#endif  // QNZIP_OUTPUT_H_
