// A storage's buffer bookkeeping, as the engines (friends of QNStorage) hand
// it to helpers that move bytes straight between storage buffers.
#ifndef QUARNELITE_ENGINES_BUFFER_ACCESS_H_
#define QUARNELITE_ENGINES_BUFFER_ACCESS_H_

#include <cstdint>

#include "quarnelite/storage.h"

namespace qn {

struct BufferAccess {
  // A friend of QNStorage: the one place outside it that names the fields.
  explicit BufferAccess(QNStorage& s)
      : storage(s), buffer(s.buffer), bufferSize(s.bufferSize), loadedCount(s.loadedCount),
        readIndex(s.readIndex), writeIndex(s.writeIndex), position(s.position),
        crcCounted(s.crcCounted) {}

  QNStorage& storage;
  uint8_t* const buffer;
  const uint16_t bufferSize;
  uint16_t& loadedCount;
  uint16_t& readIndex;
  uint16_t& writeIndex;
  int32_t& position;
  uint16_t& crcCounted;
};

// Loads the next input buffer when the current one is used up. Returns the
// number of unread bytes, 0 at the end of the input or after a read failure.
inline uint32_t Unread(const BufferAccess& input) {
  if (input.readIndex >= input.loadedCount && input.storage.LoadBuffer(input.position) < 0)
    return 0;
  if (input.readIndex >= input.loadedCount) return 0;
  return static_cast<uint32_t>(input.loadedCount - input.readIndex);
}

}  // namespace qn

#endif  // QUARNELITE_ENGINES_BUFFER_ACCESS_H_
