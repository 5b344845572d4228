// Quarnelite: QNStatus, the error state that each failing object owns.
//
// A status records the last code (codes.h) and a detail message of at most
// 128 characters that names the object and the cause. A negative code is
// sticky by convention: the owner refuses most work while it stands. The
// status changes only through SetError and assignment; SetError(QN_SUCCESS)
// clears it. The detail buffer is owned and allocated on first need.
#ifndef QUARNELITE_STATUS_H_
#define QUARNELITE_STATUS_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"

class QN_EXPORT QNStatus : public QNHeapObject {
 public:
  // Size of the detail buffer: 128 characters and a terminator.
  static const uint16_t kDetailCapacity = 129;

  QNStatus();
  QNStatus(const QNStatus& other);
  ~QNStatus();

  // Copies code and detail from `other`. When this status cannot allocate a
  // detail buffer it takes the code alone.
  QNStatus& operator=(const QNStatus& other);

  // Records `code` and, when `format` is given, a detail formatted from it
  // (cut after 128 characters). Without a format the detail is dropped.
  // Returns `code`, so that an owner records and returns in one step.
  int16_t SetError(int16_t code, const char* format = nullptr, ...) QN_PRINTF(3, 4);

  // The last code recorded; QN_SUCCESS after construction.
  int16_t GetStatusCode() const { return code; }

  // The fixed text of the stored code; "Unknown error" for codes outside the
  // table. Never null.
  const char* GetStatusString() const;

  // The stored detail; else "No errors" for QN_SUCCESS and "Unable to
  // allocate memory for error detail message" for other codes. Never null;
  // valid until the status next changes.
  const char* GetStatusDetail() const;

  // The fixed text of any code, as GetStatusString gives it.
  static const char* TextOf(int16_t code);

  int16_t code;
  uint16_t detailCapacity;
  char* detail;
};

#endif  // QUARNELITE_STATUS_H_
