// What the flat functions share: texts that may be null, host strings, and
// the status functions that five object families repeat.
//
// In C++ a handle is the class pointer itself (flat.h), so the functions need
// no casts; each only checks for the null handle before it forwards.
#ifndef QUARNELITE_FLAT_FLAT_INTERNAL_H_
#define QUARNELITE_FLAT_FLAT_INTERNAL_H_

#include <cstdint>
#include <cstring>

#include "quarnelite/codes.h"
#include "quarnelite/flat.h"
#include "quarnelite/host.h"
#include "quarnelite/status.h"

namespace qn {
namespace flat {

// A text argument or result that may be null, read as "".
inline const char* Text(const char* text) { return text ? text : ""; }

// A host string of `text` (null: the empty text). A host string's length is
// 16-bit, so a longer text is cut at 65,535 bytes.
inline QNHostString HostString(const char* text) {
  text = Text(text);
  const std::size_t length = std::strlen(text);
  return QNMakeHostString(text, length > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(length));
}

// The deflate settings of the flat engine and toolkit makers, where -2 asks
// for each default: level 6, window bits 15, memory level 8.
struct DeflateSettings {
  int16_t level;
  int16_t windowBits;
  int16_t memoryLevel;
};

inline DeflateSettings DeflateSettingsOf(int16_t level, int16_t windowBits, int16_t memoryLevel) {
  const int16_t kAskForDefault = -2;
  return {level == kAskForDefault ? int16_t{6} : level,
          windowBits == kAskForDefault ? int16_t{15} : windowBits,
          memoryLevel == kAskForDefault ? int16_t{8} : memoryLevel};
}

// The status functions, for any object with a public QNStatus `status`.
template <class Object>
void ClearError(Object* object) {
  if (object) object->status.SetError(QN_SUCCESS);
}

// The caller's text is the detail verbatim, never a format.
template <class Object>
int16_t SetError(Object* object, int16_t code, const char* text) {
  if (!object) return QN_ILLEGAL_PARAMETER;
  return text ? object->status.SetError(code, "%s", text) : object->status.SetError(code);
}

template <class Object>
int16_t StatusCode(const Object* object) {
  if (!object) return QN_ILLEGAL_PARAMETER;
  return object->status.GetStatusCode();
}

template <class Object>
const char* StatusString(const Object* object) {
  return object ? Text(object->status.GetStatusString()) : "";
}

template <class Object>
const char* StatusDetail(const Object* object) {
  return object ? Text(object->status.GetStatusDetail()) : "";
}

}  // namespace flat
}  // namespace qn

#endif  // QUARNELITE_FLAT_FLAT_INTERNAL_H_
