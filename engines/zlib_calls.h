// The zlib functions the deflate engines call, gathered in one table so that
// tests can make a single call fail (zlib itself never fails on a stream the
// engines set up, except when memory runs out). The library's own callers
// never change the table; every thread reads it, so a test changes it only
// while no job runs.
#ifndef QUARNELITE_ENGINES_ZLIB_CALLS_H_
#define QUARNELITE_ENGINES_ZLIB_CALLS_H_

#include <zlib.h>

namespace qn {

struct ZlibCalls {
  int (*initDeflate)(z_stream* stream, int level, int windowBits, int memoryLevel);
  int (*runDeflate)(z_stream* stream, int flush);
  int (*endDeflate)(z_stream* stream);
  int (*initInflate)(z_stream* stream, int windowBits);
  int (*runInflate)(z_stream* stream, int flush);
  int (*endInflate)(z_stream* stream);
};

// The table in use; tests may replace entries and put back SystemZlib().
ZlibCalls& Zlib();
// zlib's own functions; initDeflate is deflateInit2 with method 8 and the
// default strategy.
const ZlibCalls& SystemZlib();

}  // namespace qn

#endif  // QUARNELITE_ENGINES_ZLIB_CALLS_H_
