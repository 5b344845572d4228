// Output of the tool. Names and comments come from archives and may hold
// any byte, so everything the tool prints about them shows control
// characters (other than the newline) as '?': a stored name can then neither
// move the cursor nor rewrite what the terminal shows.
#ifndef QNZIP_OUTPUT_H_
#define QNZIP_OUTPUT_H_

#include <cstdio>
#include <string>

namespace qnzip {

// `text` with every control character but '\n' replaced by '?'.
std::string Printable(const std::string& text);

// printf to `out`, with the result passed through Printable.
void PrintTo(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// PrintTo standard output.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qnzip

#endif  // QNZIP_OUTPUT_H_
