/*
 * Fills the table through which zlib is called. zlib defines deflateInit2 and inflateInit2 as
 * macros, so wrappers supply functions whose addresses can be stored. Zlib() hands out a
 * changeable copy, SystemZlib() the constant original to restore it from.
 */
#include "engines/zlib_calls.h"

namespace qn {

namespace {

int DeflateInit2(z_stream* stream, int level, int windowBits, int memoryLevel) {
  return deflateInit2(stream, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY);
}
int Deflate(z_stream* stream, int flush) {
  return deflate(stream, flush);
}
int DeflateEnd(z_stream* stream) {
  return deflateEnd(stream);
}
int InflateInit2(z_stream* stream, int windowBits) {
  return inflateInit2(stream, windowBits);
}
int Inflate(z_stream* stream, int flush) {
  return inflate(stream, flush);
}
int InflateEnd(z_stream* stream) {
  return inflateEnd(stream);
}

// Filled by position, so the order must match the fields of ZlibCalls.
const ZlibCalls kSystemZlib = {DeflateInit2, Deflate, DeflateEnd,
                               InflateInit2, Inflate, InflateEnd};

ZlibCalls calls = kSystemZlib;

}  // namespace

ZlibCalls& Zlib() {
  return calls;
}
const ZlibCalls& SystemZlib() {
  return kSystemZlib;
}

}  // namespace qn
