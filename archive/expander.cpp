// QNWildCardExpander: a small state machine over the host's directory search.
//
// One search record serves both searches of a specification: first the
// files that match it (states 1 and 2), then, when traversing, every
// subdirectory of its directory (states 3 and 4), each of which gets a
// sub-expander for the same file pattern. Because the file search ends
// before the subdirectory search reuses the record, all files of a
// directory come before any of its subdirectories.
#include "quarnelite/expander.h"

#include <climits>
#include <cstring>

#include "foundation/allocator.h"
#include "foundation/path.h"
#include "host/files.h"

namespace {

const char kDefaultDelimiters[] = " ,\t";
// A sub-search names one directory, whose name may hold any delimiter.
const char kNoDelimiters[] = "";
// The longest specification the host can take as a name.
const size_t kLongestSpecification = PATH_MAX - 1;

// A heap copy of the `length` bytes at `text`, terminated; null without
// memory.
char* CopyOf(const char* text, size_t length) {
  char* copy = static_cast<char*>(qn::Allocate(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

QNWildCardExpander::QNWildCardExpander(const char* newSpecList, int16_t newTraverse,
                                       QNCase policy)
    : QNWildCardExpander(newSpecList, kDefaultDelimiters, newTraverse, policy) {}

QNWildCardExpander::QNWildCardExpander(const char* newSpecList, const char* newDelimiters,
                                       int16_t newTraverse, QNCase policy)
    : state(0),
      subExpander(nullptr),
      specList(newSpecList, QN_MIXED),
      currentSpec(nullptr, QN_MIXED),
      filePattern(nullptr, QN_MIXED),
      directory(nullptr, QN_MIXED),
      result(nullptr, policy),
      traverse(newTraverse),
      osData(nullptr),
      delimiters(newDelimiters != nullptr ? newDelimiters : kDefaultDelimiters),
      casePolicy(policy) {
  ConstructOsData();
}

QNWildCardExpander::~QNWildCardExpander() {
  delete subExpander;
  DestroyOsData();
}

void QNWildCardExpander::ConstructOsData() { osData = qn::NewFindRecord(); }

void QNWildCardExpander::DestroyOsData() {
  qn::DeleteFindRecord(osData);
  osData = nullptr;
}

int16_t QNWildCardExpander::IsDelimiter(char c) const {
  return (c != '\0' && std::strchr(delimiters, c) != nullptr) ? 1 : 0;
}

int16_t QNWildCardExpander::GetNextWildName() {
  const char* start = specList.GetSafeName();
  while (IsDelimiter(*start)) ++start;
  const char* end = start;
  while (*end != '\0' && !IsDelimiter(*end)) ++end;
  size_t length = static_cast<size_t>(end - start);
  if (length == 0 || length > kLongestSpecification) return 0;

  char* spec = CopyOf(start, length);
  char* rest = CopyOf(end, std::strlen(end));
  int16_t taken = 0;
  if (spec != nullptr && rest != nullptr) {
    currentSpec = spec;
    specList = rest;
    taken = 1;
  }
  qn::Free(spec);
  qn::Free(rest);
  return taken;
}

const char* QNWildCardExpander::GetNextFile() {
  if (osData == nullptr) return nullptr;
  for (;;) {
    if (subExpander != nullptr) {
      const char* name = subExpander->GetNextFile();
      if (name != nullptr) return name;
      delete subExpander;
      subExpander = nullptr;
    }
    switch (state) {
      case 0: {
        if (!GetNextWildName()) return nullptr;
        const char* spec = currentSpec.GetSafeName();
        const char* pattern = qn::FinalComponent(spec);
        char* head = CopyOf(spec, static_cast<size_t>(pattern - spec));
        directory = head != nullptr ? head : "";
        filePattern = pattern;
        qn::Free(head);
        state = 1;
        break;
      }
      case 1:
        if (qn::FindFirst(currentSpec.GetSafeName(), 0, osData) == 0) {
          state = 2;
          return ReturnFound();
        }
        state = traverse ? 3 : 0;
        break;
      case 2:
        if (qn::FindNext(osData) == 0) return ReturnFound();
        state = traverse ? 3 : 0;
        break;
      case 3: {
        QNName everything = directory + "*.*";
        if (qn::FindFirst(everything.GetSafeName(), qn::kAttributeDirectory, osData) != 0) {
          state = 0;
          break;
        }
        state = 4;
        ExamineSubdirectory();
        break;
      }
      case 4:
        if (qn::FindNext(osData) != 0) {
          state = 0;
          break;
        }
        ExamineSubdirectory();
        break;
      default:
        return nullptr;
    }
  }
}

const char* QNWildCardExpander::ReturnFound() {
  result = directory + osData->name;
  return result.GetSafeName();
}

void QNWildCardExpander::ExamineSubdirectory() {
  const char* name = osData->name;
  if ((osData->attributes & qn::kAttributeDirectory) == 0) return;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  // Subdirectories go on with the separator the specification used.
  const char* head = directory.GetSafeName();
  size_t headLength = std::strlen(head);
  const char* separator = (headLength > 0 && head[headLength - 1] == '\\') ? "\\" : "/";
  QNName subSpec = directory + name;
  subSpec = subSpec + separator;
  subSpec = subSpec + filePattern.GetSafeName();
  subExpander = new QNWildCardExpander(subSpec.GetSafeName(), kNoDelimiters, 1, casePolicy);
}
