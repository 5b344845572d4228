/*
 * Pairs a result code with an optional detail text in a separately allocated buffer that the
 * object owns. SetError and assignment reuse a buffer already held and allocate only when there is
 * none; if that fails, the code is still set. The detail getter then answers with a fixed text, so
 * it never returns null.
 */
#include "quarnelite/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/allocator.h"

namespace {

const char kNoErrors[] = "No errors";
const char kNoDetail[] = "Unable to allocate memory for error detail message";

// Formatted details are built here first; only the first 128 characters of
// the result are kept.
const int kWorkAreaSize = 256;

}  // namespace

QNStatus::QNStatus() : code(QN_SUCCESS), detailCapacity(kDetailCapacity), detail(nullptr) {}

// Delegation makes detail null first, because the assignment reads it to decide whether to
// allocate.
QNStatus::QNStatus(const QNStatus& other) : QNStatus() { *this = other; }

QNStatus::~QNStatus() { qn::Free(detail); }

QNStatus& QNStatus::operator=(const QNStatus& other) {
  if (this == &other) return *this;
  if (other.detail) {
    if (!detail) detail = static_cast<char*>(qn::Allocate(detailCapacity));
    // Copies the whole buffer, which relies on equal capacities; the constructor gives each object
    // kDetailCapacity.
    if (detail) std::memcpy(detail, other.detail, detailCapacity);
  } else {
    qn::Free(detail);
    detail = nullptr;
  }
  code = other.code;
  return *this;
}

int16_t QNStatus::SetError(int16_t new_code, const char* format, ...) {
  code = new_code;
  if (!format) {
    qn::Free(detail);
    detail = nullptr;
    return code;
  }
  char work[kWorkAreaSize];
  va_list args;
  va_start(args, format);
  // Formatting ends before detail is overwritten, so an argument may point into the current
  // detail.
  std::vsnprintf(work, sizeof work, format, args);
  va_end(args);
  if (!detail) detail = static_cast<char*>(qn::Allocate(detailCapacity));
  if (!detail) return code;
  // strncpy fills the rest of the buffer with NULs, as intended.
  std::strncpy(detail, work, detailCapacity - 1);
  detail[detailCapacity - 1] = '\0';
  return code;
}

const char* QNStatus::TextOf(int16_t value) {
  switch (value) {
#define QN_STATUS_CODE_TEXT(name, number, text) \
  case number:                                  \
    return text;
    QN_STATUS_CODE_TABLE(QN_STATUS_CODE_TEXT)
#undef QN_STATUS_CODE_TEXT
  }
  return "Unknown error";
}

const char* QNStatus::GetStatusString() const { return TextOf(code); }

const char* QNStatus::GetStatusDetail() const {
  if (detail) return detail;
  return code == QN_SUCCESS ? kNoErrors : kNoDetail;
}
