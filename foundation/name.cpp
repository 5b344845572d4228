#include "quarnelite/name.h"

#include <cstring>

#include "foundation/allocator.h"
#include "foundation/path.h"
#include "quarnelite/wildcard.h"

namespace {

char ToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char ToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds one character by a case policy; QN_MIXED and QN_MIXED_NOCASE keep it.
char FoldChar(char c, QNCase policy) {
  if (policy == QN_UPPER) return ToUpper(c);
  if (policy == QN_LOWER) return ToLower(c);
  return c;
}

void FoldText(char* text, QNCase policy) {
  for (; *text; ++text)
    *text = FoldChar(*text, policy);
}

void LowerText(char* text) {
  FoldText(text, QN_LOWER);
}

char* AllocateText(std::size_t length) {
  return static_cast<char*>(qn::Allocate(length + 1));
}

// An empty name lives in the object's own one-byte buffer: storage objects
// are mostly made with an empty name first, and need no block for it.
void FreeText(char* text, const char* own) {
  if (text != own) qn::Free(text);
}

const char* OrEmpty(const char* text) {
  return text ? text : "";
}

// A pattern without wildcards matches only its own text: compared as the
// pattern matcher would see both once folded, without copies.
bool EqualsLiteralPattern(const char* pattern, const char* name, QNCase policy) {
  const bool lower = policy == QN_MIXED_NOCASE;
  for (;; ++pattern, ++name) {
    const char p = FoldChar(*pattern, lower ? QN_LOWER : policy);
    const char n = lower ? ToLower(*name) : *name;
    if (p != n) return false;
    if (p == '\0') return true;
  }
}

}  // namespace

QNName::QNName(const char* text, QNCase policy)
    : name(nullptr), oldName(nullptr), casePolicy(policy), emptyName{'\0'} {
  text = OrEmpty(text);
  name = *text == '\0' ? emptyName : AllocateText(std::strlen(text));
  if (name && name != emptyName) Strcpy(text);
}

QNName::QNName(const QNName& other) : QNName(other.GetSafeName(), other.casePolicy) {}

QNName::QNName(char* text, QNCase policy, AdoptText)
    : name(text), oldName(nullptr), casePolicy(policy), emptyName{'\0'} {
  Fold();
}

QNName::~QNName() {
  FreeText(name, emptyName);
  FreeText(oldName, emptyName);
}

QNName& QNName::operator=(const char* text) {
  // The object's own buffer (as the conversion operator hands it out).
  if (text && (text == name || (text == emptyName && name == nullptr))) return *this;
  text = OrEmpty(text);
  // The text is copied before the old name is freed: it may be the old name.
  char* previous = name;
  name = *text == '\0' ? emptyName : AllocateText(std::strlen(text));
  if (name && name != emptyName) Strcpy(text);
  FreeText(oldName, emptyName);
  oldName = previous;
  return *this;
}

// Through the conversion operator, so that assigning a name to itself is
// recognised as its own buffer even while the text is absent.
QNName& QNName::operator=(const QNName& other) {
  return *this = static_cast<char*>(other);
}

QNName QNName::operator+(const char* text) const {
  const char* head = GetSafeName();
  const char* tail = OrEmpty(text);
  const std::size_t head_length = std::strlen(head);
  const std::size_t tail_length = std::strlen(tail);
  char* joined = AllocateText(head_length + tail_length);
  if (!joined) return QNName("", casePolicy);
  std::memcpy(joined, head, head_length);
  std::memcpy(joined + head_length, tail, tail_length + 1);
  return QNName(joined, casePolicy, AdoptText());
}

const char* QNName::GetSafeName() const {
  return OrEmpty(name);
}

const char* QNName::GetSafeOldName() const {
  return OrEmpty(oldName);
}

QNName::operator char*() const {
  if (name && name != emptyName) return name;
  emptyName[0] = '\0';  // undo whatever a caller wrote last time
  return emptyName;
}

QNName& QNName::ChangeExtension(const char* extension) {
  extension = OrEmpty(extension);
  const std::size_t length = std::strlen(GetSafeName());
  Retire(AllocateText(length + std::strlen(extension)));
  if (!name) return *this;
  std::memcpy(name, GetSafeOldName(), length + 1);
  char* dot = qn::ExtensionDot(name);
  std::strcpy(dot ? dot : name + length, extension);
  Fold();
  return *this;
}

QNName& QNName::ChangeTrailingChar(char c) {
  const char* text = GetSafeName();
  const std::size_t length = std::strlen(text);
  const char* dot = qn::ExtensionDot(text);
  // 'data.' + c, 'data.zi' + c, 'data' + '.' + c
  const std::size_t result_length = !dot ? length + 2 : dot[1] == '\0' ? length + 1 : length;
  Retire(AllocateText(result_length));
  c = FoldChar(c, casePolicy);
  if (!name) return *this;
  std::memcpy(name, GetSafeOldName(), length + 1);
  if (!dot) {
    name[length] = '.';
    name[length + 1] = c;
  } else if (dot[1] == '\0') {
    name[length] = c;
  } else {
    name[length - 1] = c;
  }
  name[result_length] = '\0';
  return *this;
}

QNName& QNName::StripPath() {
  if (!name) return *this;
  char* start = qn::FinalComponent(name);
  if (start == name) {
    char* colon = std::strrchr(name, ':');
    if (colon) start = colon + 1;
  }
  std::memmove(name, start, std::strlen(start) + 1);
  return *this;
}

QNName& QNName::StripFileName() {
  if (!name) return *this;
  char* last = std::strrchr(name, '\\');
  if (!last) last = std::strrchr(name, ':');
  if (last) {
    last[1] = '\0';
  } else {
    name[0] = '\0';
  }
  return *this;
}

int16_t QNName::WildCardMatch(const char* pattern) const {
  pattern = OrEmpty(pattern);
  if (!is_pattern(pattern)) return EqualsLiteralPattern(pattern, GetSafeName(), casePolicy) ? 1 : 0;
  char* pattern_copy = qn::DuplicateText(pattern, std::strlen(pattern) + 1);
  char* name_copy =
      pattern_copy ? qn::DuplicateText(GetSafeName(), std::strlen(GetSafeName()) + 1) : nullptr;
  int16_t result = 0;
  if (pattern_copy && name_copy) {
    if (casePolicy == QN_MIXED_NOCASE) {
      LowerText(pattern_copy);
      LowerText(name_copy);
    } else {
      FoldText(pattern_copy, casePolicy);
    }
    // 'NAME.*' also takes 'NAME' and 'NAMES.DOC'; "*.*" takes names without a dot.
    const std::size_t length = std::strlen(pattern_copy);
    if (length >= 3 && std::strcmp(pattern_copy + length - 2, ".*") == 0) {
      pattern_copy[length - 2] = '*';
      pattern_copy[length - 1] = '\0';
    }
    int16_t fault;
    const bool valid = is_valid_pattern(pattern_copy, &fault) == 1;
    result = valid && matche(pattern_copy, name_copy) == WILD_MATCH ? 1 : 0;
  }
  qn::Free(pattern_copy);
  qn::Free(name_copy);
  return result;
}

void QNName::Strcpy(const char* text) {
  std::strcpy(name, text);
  Fold();
}

void QNName::Retire(char* text) {
  FreeText(oldName, emptyName);
  oldName = name;
  name = text;
}

void QNName::Fold() {
  if (name) FoldText(name, casePolicy);
}
