// The host string service. Texts for the caller go through one replaceable
// function; the default one makes a block holding the length, the bytes and
// a terminating NUL, and the caller reads and frees it with the functions
// below.
#include <atomic>
#include <cstring>

#include "foundation/allocator.h"
#include "quarnelite/host.h"

struct QNHostStringData {
  uint16_t length;
  char text[1];  // length bytes and a NUL
};

namespace {

QNHostString DefaultHostString(const char* text, uint16_t length) {
  size_t size = offsetof(QNHostStringData, text) + static_cast<size_t>(length) + 1;
  QNHostStringData* string = static_cast<QNHostStringData*>(qn::Allocate(size));
  if (!string) return nullptr;
  string->length = length;
  std::memcpy(string->text, text, length);
  string->text[length] = '\0';
  return string;
}

// The process's service, replaced by a binding once; atomic so that threads
// making host strings while it is replaced see one service or the other.
std::atomic<QNHostStringService> service{DefaultHostString};

}  // namespace

QNHostStringService QNSetHostStringService(QNHostStringService replacement) {
  return service.exchange(replacement ? replacement : DefaultHostString);
}

QNHostString QNMakeHostString(const char* text, uint16_t length) {
  if (!text) {
    text = "";
    length = 0;
  }
  return service.load()(text, length);
}

const char* QNHostStringText(QNHostString string) {
  return string ? string->text : "";
}

uint16_t QNHostStringLength(QNHostString string) {
  return string ? string->length : 0;
}

void QNFreeHostString(QNHostString string) {
  qn::Free(string);
}
