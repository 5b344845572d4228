// The flat functions of the wildcard expander.
#include "flat/flat_internal.h"
#include "quarnelite/expander.h"
#include "quarnelite/flat.h"

using qn::flat::Text;

QNExpanderHandle NewQNExpander(const char* specifications, int16_t traverse, int16_t policy) {
  return new QNWildCardExpander(Text(specifications), traverse, static_cast<QNCase>(policy));
}

// The expander keeps the delimiter pointer; a null one is replaced by a
// literal, which lives as long as the library.
QNExpanderHandle NewQNExpanderWithDelimiters(const char* specifications, const char* delimiters,
                                             int16_t traverse, int16_t policy) {
  return new QNWildCardExpander(Text(specifications), Text(delimiters), traverse,
                                static_cast<QNCase>(policy));
}

void DeleteQNExpander(QNExpanderHandle expander) { delete expander; }

const char* QNExpanderGetNextFile(QNExpanderHandle expander) {
  return expander ? expander->GetNextFile() : nullptr;
}

QNHostString QNExpanderGetNextFileVB(QNExpanderHandle expander) {
  return qn::flat::HostString(QNExpanderGetNextFile(expander));
}
