// What the disk file sources (storage/file*.cpp) share.
#ifndef QUARNELITE_STORAGE_FILE_INTERNAL_H_
#define QUARNELITE_STORAGE_FILE_INTERNAL_H_

#include <cstdint>

// The largest file a disk file object takes: positions are 32-bit.
const int32_t kLargestSize = INT32_MAX;
// Room for the target of a link, its terminator included.
const int32_t kLinkRoom = 4096;

#endif  // QUARNELITE_STORAGE_FILE_INTERNAL_H_
