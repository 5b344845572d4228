// Record I/O: integers in both byte orders, string records, the storage
// object's own record and the copyright notice. Everything goes through
// ReadChar and WriteChar at the current offset.
#include <cstring>

#include "foundation/allocator.h"
#include "quarnelite/storage.h"

namespace {

// A byte read past the end (or after a failure) contributes all ones, so a
// value of which not one byte could be read comes out as -1.
uint32_t ReadValue(QNStorage& storage, int count, bool most_significant_first) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    int shift = most_significant_first ? 8 * (count - 1 - i) : 8 * i;
    value |= uint32_t(storage.ReadChar() & 0xFF) << shift;
  }
  return value;
}

void WriteValue(QNStorage& storage, uint32_t value, int count, bool most_significant_first) {
  for (int i = 0; i < count; ++i) {
    int shift = most_significant_first ? 8 * (count - 1 - i) : 8 * i;
    storage.WriteChar(static_cast<int16_t>((value >> shift) & 0xFF));
  }
}

// The longest text a string record can carry: its length is a 16-bit field
// and 0xFFFF is what a read at the end of the data delivers.
const std::size_t kLongestString = 65534;

}  // namespace

int16_t QNStorage::WritePkShort(int16_t value) {
  WriteValue(*this, static_cast<uint16_t>(value), 2, false);
  return status.GetStatusCode();
}

int16_t QNStorage::WritePkLong(int32_t value) {
  WriteValue(*this, static_cast<uint32_t>(value), 4, false);
  return status.GetStatusCode();
}

int16_t QNStorage::WriteKwShort(int16_t value) {
  WriteValue(*this, static_cast<uint16_t>(value), 2, true);
  return status.GetStatusCode();
}

int16_t QNStorage::WriteKwLong(int32_t value) {
  WriteValue(*this, static_cast<uint32_t>(value), 4, true);
  return status.GetStatusCode();
}

int16_t QNStorage::ReadPkShort(int16_t& value) {
  value = static_cast<int16_t>(ReadValue(*this, 2, false));
  return status.GetStatusCode();
}

int16_t QNStorage::ReadPkLong(int32_t& value) {
  value = static_cast<int32_t>(ReadValue(*this, 4, false));
  return status.GetStatusCode();
}

int16_t QNStorage::ReadKwShort(int16_t& value) {
  value = static_cast<int16_t>(ReadValue(*this, 2, true));
  return status.GetStatusCode();
}

int16_t QNStorage::ReadKwLong(int32_t& value) {
  value = static_cast<int32_t>(ReadValue(*this, 4, true));
  return status.GetStatusCode();
}

int16_t QNStorage::WriteString(const char* text) {
  std::size_t length = text ? std::strlen(text) : 0;
  if (length > kLongestString) {
    return status.SetError(QN_ILLEGAL_PARAMETER,
                           "String of %lu bytes is too long for a record in %s",
                           (unsigned long)length, name.GetSafeName());
  }
  WriteKwShort(static_cast<int16_t>(length));
  if (length > 0) WriteBuffer(text, static_cast<uint16_t>(length));
  return status.GetStatusCode();
}

int16_t QNStorage::ReadString(QNName& text) {
  int16_t length = 0;
  if (ReadKwShort(length) < 0 || length == -1) {
    return status.SetError(QN_READ_ERROR,
                           "Error reading string lengthin ReadString() for object %s",
                           name.GetSafeName());
  }
  return ReadFixedString(text, static_cast<uint16_t>(length));
}

int16_t QNStorage::ReadString(QNName& text, uint16_t length) {
  // 0xFFFF is what a caller's -1 becomes; no string record is that long, so
  // it asks for the length record, as the one-argument form reads it.
  if (length == kLengthFromRecord) return ReadString(text);
  return ReadFixedString(text, length);
}

int16_t QNStorage::ReadFixedString(QNName& text, uint16_t length) {
  // Zero-filled, so that bytes missing at the end of the data read as NULs
  // and never show old heap contents.
  std::size_t capacity = std::size_t{length} + 1;
  char* work = static_cast<char*>(qn::Allocate(capacity));
  if (!work) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Error allocating buffer space in call to ReadString() for object %s",
                           name.GetSafeName());
  }
  std::memset(work, 0, capacity);
  ReadBuffer(work, length);
  text = work;
  qn::Free(work);
  return QN_SUCCESS;
}

int16_t QNStorage::WriteStorageObjectData(QNStorage* target) {
  if (!target) {
    return status.SetError(QN_ILLEGAL_PARAMETER, "No storage to receive the record of %s",
                           name.GetSafeName());
  }
  return target->WriteKwShort(0);
}

int16_t QNStorage::ReadStorageObjectData(QNStorage* source) {
  if (!source) {
    return status.SetError(QN_ILLEGAL_PARAMETER, "No storage holds the record of %s",
                           name.GetSafeName());
  }
  int16_t discarded = 0;
  return source->ReadKwShort(discarded);
}

const char* QNStorage::ReadCopyright() {
  return "Quarnelite class library for ZIP archives\n"
         "Copyright (c) 2026-2027 The Quarnelite developers. Released under the MIT licence.\n";
}
