// The storage object core: buffer set-up, the byte and block transfers, the
// CRC-32, progress reporting and the open guards. How blocks reach the medium
// is the subclasses' business; the Begin/Finish helpers keep the discipline
// of every load and flush in one place.
#include "quarnelite/storage.h"

#include <cstring>

#include "foundation/allocator.h"
#include "host/files.h"
#include "quarnelite/monitor.h"
#include "quarnelite/window.h"
#include "storage/crc32.h"

namespace {

const char kBufferFailure[] = "Allocation of buffer failed in Open()";

}  // namespace

// No buffer is allocated here; SetUpBuffer does that on Open or Create. A size of -1 stands until
// Create, or a subclass's Open, sets a real one.
QNStorage::QNStorage(const char* text, uint16_t buffer_size, QNStorageType type, QNCase policy)
    : size(-1),
      storageType(type),
      bufferSize(buffer_size < kLargestBufferSize ? buffer_size : kLargestBufferSize),
      monitor(nullptr),
      name(text, policy),
      unixMode(0),
      exactTime(kNoExactTime),
      buffer(nullptr),
      loadedCount(0),
      writeIndex(0),
      readIndex(0),
      position(0),
      crc32(0xFFFFFFFFu),
      crcEnabled(0),
      created(0),
      writeLimit(0),
      crcCounted(0) {
  if (name.IsAbsent()) {
    status.SetError(QN_CANT_ALLOCATE_BUFFER,
                    "Allocation of buffer failed in QNStorage constructor");
  }
}

// The qualified call runs the base Close, which frees the buffer and flushes nothing. Pending
// bytes reach the medium only if a flush, such as the one in QNMemoryBase::Close, came before.
QNStorage::~QNStorage() {
  QNStorage::Close();
}

int16_t QNStorage::Open() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (int16_t refused = RefuseIfOpen("Open")) return refused;
  return SetUpBuffer();
}

// The expected size is unused at this level; a subclass such as QNMemory reads it. An earlier
// error is returned first, before size and created change.
int16_t QNStorage::Create(int32_t) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (int16_t refused = RefuseIfOpen("Create")) return refused;
  size = 0;
  created = 1;
  return SetUpBuffer();
}

// A buffer of 0 bytes would let no byte through: it is refused as a failed
// allocation, for reading and writing alike.
int16_t QNStorage::SetUpBuffer() {
  // RefuseIfOpen has already established that buffer is null, so skipping the allocation for a
  // size of 0 leads to the same error below as a failed one.
  if (bufferSize != 0) buffer = static_cast<uint8_t*>(qn::Allocate(bufferSize));
  loadedCount = writeIndex = readIndex = 0;
  position = 0;
  crcEnabled = 0;
  crc32 = 0xFFFFFFFFu;
  crcCounted = 0;
  if (!buffer) return status.SetError(QN_CANT_ALLOCATE_BUFFER, kBufferFailure);
  writeLimit = bufferSize;
  return QN_SUCCESS;
}

// Subclasses must flush before they call this, because pending bytes are discarded with the
// buffer. The returned status may be an error from an earlier operation.
int16_t QNStorage::Close() {
  qn::Free(buffer);
  buffer = nullptr;
  // With the indices at 0 the inline fast paths can never touch a freed
  // buffer; Tell then reports `position`.
  loadedCount = writeIndex = readIndex = 0;
  writeLimit = 0;
  crcCounted = 0;
  return status.GetStatusCode();
}

int16_t QNStorage::Truncate(int32_t) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  return status.SetError(QN_LOGIC_ERROR, "Truncate is not supported by %s", name.GetSafeName());
}

// FinishLoad and FinishFlush end here, so a monitor hears once per block rather than once per
// byte, and also after a flush that had nothing pending.
void QNStorage::YieldTime() {
  if (monitor) monitor->Progress(Tell(), *this);
  qnhost::PumpMessages();
}

// While a block is loaded, position is the offset just behind it, so loading at position continues
// with the following block. The second test covers a load that reported no error but delivered no
// byte.
int16_t QNStorage::ReadCharFromNextBlock() {
  int16_t loaded = LoadBuffer(position);
  if (loaded < 0) return loaded;
  if (readIndex >= loadedCount) return QN_END_OF_FILE;
  return buffer[readIndex++];
}

// A successful flush sets writeIndex to 0, so the byte lands at the start of the buffer. It is
// returned as an unsigned value: 0xFF comes back as 255, not as a negative number that would look
// like an error.
int16_t QNStorage::WriteCharAfterFlush(int16_t byte) {
  if (FlushBuffer() < 0) return status.GetStatusCode();
  buffer[writeIndex++] = static_cast<uint8_t>(byte);
  return static_cast<uint8_t>(byte);
}

// Returns the number of bytes delivered, which is less than length at the end of the data or after
// an error. With a 4096-byte buffer, 5000 bytes from a longer storage take two loads: 4096 bytes,
// then 904, which leaves readIndex at 904.
uint16_t QNStorage::ReadBuffer(void* destination, uint16_t length) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint16_t remaining = length;
  while (remaining > 0) {
    if (readIndex >= loadedCount && LoadBuffer(position) < 0) break;
    // A load may succeed with no bytes; without this test the loop would never end.
    if (readIndex >= loadedCount) break;
    uint16_t available = static_cast<uint16_t>(loadedCount - readIndex);
    uint16_t count = available < remaining ? available : remaining;
    std::memcpy(out, buffer + readIndex, count);
    out += count;
    readIndex = static_cast<uint16_t>(readIndex + count);
    remaining = static_cast<uint16_t>(remaining - count);
  }
  return static_cast<uint16_t>(length - remaining);
}

uint16_t QNStorage::WriteBuffer(const void* source, uint16_t length) {
  if (status.GetStatusCode() < 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint16_t remaining = length;
  while (remaining > 0) {
    // The flush waits until another byte needs room, so a buffer that is exactly full stays
    // pending. Writing 5000 bytes into an empty 4096-byte buffer flushes once and leaves 904
    // pending. After Close writeLimit is 0, so the first pass goes to FlushBuffer instead of
    // copying to a null buffer.
    if (writeIndex >= writeLimit && FlushBuffer() < 0) break;
    uint16_t space = static_cast<uint16_t>(writeLimit - writeIndex);
    uint16_t count = space < remaining ? space : remaining;
    std::memcpy(buffer + writeIndex, in, count);
    in += count;
    writeIndex = static_cast<uint16_t>(writeIndex + count);
    remaining = static_cast<uint16_t>(remaining - count);
  }
  return static_cast<uint16_t>(length - remaining);
}

// Moves within the loaded block without a new load, which would also count its bytes into the CRC
// again. If 4096 bytes were loaded from offset 8192, position is 12288, and offset 9000 sets
// readIndex to 808. An offset equal to position is accepted too: the block is then used up and the
// next read loads the following one.
int16_t QNStorage::SeekForReading(int32_t offset) {
  const int32_t blockStart = position - loadedCount;
  if (buffer != nullptr && writeIndex == 0 && status.GetStatusCode() >= 0 && loadedCount > 0 &&
      offset >= blockStart && offset <= position) {
    readIndex = static_cast<uint16_t>(offset - blockStart);
    return QN_SUCCESS;
  }
  return Seek(offset);
}

// Bytes a failed flush has already counted into the CRC stay as they are.
bool QNStorage::RewritePending(int32_t offset, const void* source, uint16_t length) {
  // Pending bytes cover the offsets from position up to position + writeIndex. With position 1000
  // and 50 bytes pending, 20 bytes at 1010 fit and go to buffer + 10. The sum is taken in 64 bits
  // so that it cannot overflow; false means that nothing was changed.
  if (buffer == nullptr || crcCounted > 0 || offset < position) return false;
  if (int64_t{offset} + length > int64_t{position} + writeIndex) return false;
  std::memcpy(buffer + (offset - position), source, length);
  return true;
}

bool QNStorage::DropPendingFrom(int32_t offset) {
  if (buffer == nullptr || writeIndex == 0 || crcCounted > 0) return false;
  if (offset < position || int64_t{offset} > int64_t{position} + writeIndex) return false;
  // With position 1000 and 50 bytes pending, offset 1030 keeps the first 30. An offset equal to
  // position drops them all.
  writeIndex = static_cast<uint16_t>(offset - position);
  return true;
}

// Call this after Open or Create, since SetUpBuffer switches the CRC off and resets the register.
void QNStorage::InitCrc32(uint32_t seed) {
  crc32 = seed;
  crcEnabled = 1;
  // Bytes still pending belong to the new register when they are flushed.
  crcCounted = 0;
}

uint32_t QNStorage::GetCrc32() {
  // Only pending written bytes call for a flush: on an object being read a
  // flush would drop the unread rest of the loaded block.
  if (buffer && crcEnabled && writeIndex > 0) FlushBuffer();
  // Reading the value ends the counting; later blocks are ignored until InitCrc32 is called again.
  crcEnabled = 0;
  return crc32;
}

void QNStorage::UpdateCrc(uint16_t count) {
  crc32 = qn::UpdateCrc32(crc32, buffer, count);
}

int16_t QNStorage::BeginLoad(int32_t offset) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (!buffer) {
    return status.SetError(QN_LOGIC_ERROR, "Attempt to read from %s, which is not open",
                           name.GetSafeName());
  }
  return RefuseNegativeOffset(offset);
}

// The whole block enters the CRC when it is loaded, whether or not its bytes are read later.
// YieldTime comes last so that the monitor sees the new indices and position.
int16_t QNStorage::FinishLoad(int32_t offset, uint16_t count) {
  if (crcEnabled) UpdateCrc(count);
  readIndex = 0;
  loadedCount = count;
  position = offset + count;
  YieldTime();
  return static_cast<int16_t>(count);
}

int16_t QNStorage::BeginFlush() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (!buffer) {
    return status.SetError(QN_LOGIC_ERROR, "Attempt to write to %s, which is not open",
                           name.GetSafeName());
  }
  return QN_SUCCESS;
}

void QNStorage::CountPendingCrc() {
  // Fewer bytes pending than were counted: someone emptied the buffer since.
  if (crcCounted > writeIndex) crcCounted = 0;
  if (!crcEnabled || crcCounted == writeIndex) return;
  // A flush that fails after counting leaves its bytes pending, and crcCounted keeps a retry from
  // counting them twice. If 100 were counted and 120 are now pending, just the last 20 are added.
  crc32 = qn::UpdateCrc32(crc32, buffer + crcCounted, writeIndex - crcCounted);
  crcCounted = writeIndex;
}

// Position must advance before writeIndex is cleared. A loaded block is dropped as well, so a
// reader that flushes continues behind that block unless it seeks back, as QNMemory::Truncate does
// with the offset it saved.
int16_t QNStorage::FinishFlush() {
  position += writeIndex;
  writeIndex = 0;
  crcCounted = 0;
  readIndex = 0;
  loadedCount = 0;
  YieldTime();
  return QN_SUCCESS;
}

int16_t QNStorage::RefuseNegativeOffset(int32_t offset) {
  if (offset >= 0) return QN_SUCCESS;
  return status.SetError(QN_SEEK_ERROR, "Attempt to seek to offset %ld in %s", (long)offset,
                         name.GetSafeName());
}

int16_t QNStorage::RefuseIfOpen(const char* operation) {
  if (!buffer) return QN_SUCCESS;
  return status.SetError(QN_LOGIC_ERROR, "%s of %s, which is already open", operation,
                         name.GetSafeName());
}

QNOpenInputFile::QNOpenInputFile(QNStorage& guarded) : QNOpenInputFile(&guarded) {}

// wasOpen starts at 1 so that a null storage is never closed. A storage that was already open
// stays open when the guard goes; a failed Open shows only in the storage's own status.
QNOpenInputFile::QNOpenInputFile(QNStorage* guarded) : wasOpen(1), storage(guarded) {
  if (!storage) return;
  wasOpen = storage->IsOpen() ? 1 : 0;
  if (!wasOpen) storage->Open();
}

QNOpenInputFile::~QNOpenInputFile() {
  if (storage && !wasOpen) storage->Close();
}

QNOpenOutputFile::QNOpenOutputFile(QNStorage& guarded) : QNOpenOutputFile(&guarded) {}

QNOpenOutputFile::QNOpenOutputFile(QNStorage* guarded) : wasOpen(1), storage(guarded) {
  if (!storage) return;
  wasOpen = storage->IsOpen() ? 1 : 0;
  // The size is unknown here; QNMemory takes -1 as a request for its default block.
  if (!wasOpen) storage->Create(-1);
}

QNOpenOutputFile::~QNOpenOutputFile() {
  if (storage && !wasOpen) storage->Close();
}

QNOpenFiles::QNOpenFiles(QNStorage& in, QNStorage& out) : input(in), output(out) {}

QNOpenFiles::QNOpenFiles(QNStorage* in, QNStorage* out) : input(in), output(out) {}

// The calendar fields of the exact time, compared with the stamp: a stamp
// set since no longer shows it.
bool QNStorage::HasExactTime() const {
  if (exactTime == kNoExactTime) return false;
  struct tm calendar;
  if (qn::LocalCalendarOf(exactTime, &calendar) != 0) return false;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 match a stamp of January 2024.
  return timeDate.year == calendar.tm_year + 1900 && timeDate.month == calendar.tm_mon + 1 &&
         timeDate.day == calendar.tm_mday && timeDate.hour == calendar.tm_hour &&
         timeDate.minute == calendar.tm_min && timeDate.second == calendar.tm_sec;
}

// The stamp is set from the same conversion that HasExactTime repeats, so the two agree until the
// stamp changes. kNoExactTime, or a time that cannot be converted, clears the exact time and
// leaves the stamp alone.
void QNStorage::SetExactTime(int64_t seconds) {
  exactTime = seconds;
  if (seconds == kNoExactTime) return;
  struct tm calendar;
  if (qn::LocalCalendarOf(seconds, &calendar) != 0) {
    exactTime = kNoExactTime;
    return;
  }
  timeDate.SetTimeDate(&calendar);
}
