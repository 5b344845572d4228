// QNSegmentTable: a growing array of compressed segment lengths.
#include "foundation/allocator.h"
#include "quarnelite/engine.h"

QNSegmentTable::QNSegmentTable() : lengths(nullptr), count(0), capacity(0), segmentSize(0) {}

QNSegmentTable::~QNSegmentTable() {
  qn::Free(lengths);
}

// Keeps the array and its capacity, so a reused table allocates again only when it outgrows them.
void QNSegmentTable::Reset(uint32_t size) {
  count = 0;
  segmentSize = size;
}

// A failure empties the table instead of leaving a partial list of lengths; the array stays
// allocated.
bool QNSegmentTable::Add(uint32_t length) {
  if (count >= kMostSegments) {
    count = 0;
    return false;
  }
  if (count == capacity) {
    const uint32_t larger = capacity == 0 ? 64 : capacity * 2;
    // Held in a local first, so that a null result does not overwrite the pointer the destructor
    // frees.
    void* grown = qn::Reallocate(lengths, sizeof(uint32_t) * larger);
    if (grown == nullptr) {
      count = 0;
      return false;
    }
    lengths = static_cast<uint32_t*>(grown);
    capacity = larger;
  }
  lengths[count++] = length;
  return true;
}

bool QNSegmentTable::CopyFrom(const QNSegmentTable& other) {
  // Reset would zero the count of the very table being read.
  if (&other == this) return true;
  Reset(other.segmentSize);
  for (uint32_t i = 0; i < other.count; ++i) {
    if (!Add(other.lengths[i])) return false;
  }
  return true;
}
