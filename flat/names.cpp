// The file-name functions: the path operations of QNName on plain texts.
// Names keep their case; the plain functions rewrite the caller's text, the
// VB twins leave it alone and return host strings.
#include "quarnelite/flat.h"

#include <cstring>

#include "flat/flat_internal.h"
#include "quarnelite/name.h"

namespace {

typedef QNName& (QNName::*NameOperation)();

// The result is never longer than the text, so it fits the caller's buffer.
// Should the copy of the text not be allocated, the text stays as it was.
char* RewriteName(char* text, NameOperation operation) {
  if (!text) return text;
  QNName name(text, QN_MIXED);
  if (name.IsAbsent()) return text;
  (name.*operation)();
  const char* result = name.GetSafeName();
  std::memmove(text, result, std::strlen(result) + 1);
  return text;
}

QNHostString NameAsHostString(const char* text, NameOperation operation) {
  QNName name(qn::flat::Text(text), QN_MIXED);
  return qn::flat::HostString((name.*operation)().GetSafeName());
}

}  // namespace

char* StripPath(char* name) { return RewriteName(name, &QNName::StripPath); }

char* StripFileName(char* name) { return RewriteName(name, &QNName::StripFileName); }

QNHostString StripPathVB(const char* name) {
  return NameAsHostString(name, &QNName::StripPath);
}

QNHostString StripFileNameVB(const char* name) {
  return NameAsHostString(name, &QNName::StripFileName);
}
