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
// Past the last specification: every later call answers null.
const int16_t kUsedUp = 5;

// A heap copy of the `length` bytes at `text`, terminated; null without
// memory.
char* CopyOf(const char* text, size_t length) {
  char* copy = static_cast<char*>(qn::Allocate(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A heap text of `first`, `second` and `third` joined; null without memory.
char* Joined(const char* first, const char* second, const char* third) {
  size_t firstLength = std::strlen(first);
  size_t secondLength = std::strlen(second);
  size_t thirdLength = std::strlen(third);
  char* text = static_cast<char*>(qn::Allocate(firstLength + secondLength + thirdLength + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, first, firstLength);
  std::memcpy(text + firstLength, second, secondLength);
  std::memcpy(text + firstLength + secondLength, third, thirdLength + 1);
  return text;
}

}  // namespace

QNWildCardExpander::QNWildCardExpander(const char* newSpecList, int16_t newTraverse, QNCase policy)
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

void QNWildCardExpander::ConstructOsData() {
  osData = qn::NewFindRecord();
}

void QNWildCardExpander::DestroyOsData() {
  qn::DeleteFindRecord(osData);
  osData = nullptr;
}

int16_t QNWildCardExpander::IsDelimiter(char c) const {
  return (c != '\0' && std::strchr(delimiters, c) != nullptr) ? 1 : 0;
}

int16_t QNWildCardExpander::GetNextWildName() {
  const char* start = specList.GetSafeName();
  while (IsDelimiter(*start))
    ++start;
  const char* end = start;
  while (*end != '\0' && !IsDelimiter(*end))
    ++end;
  size_t length = static_cast<size_t>(end - start);
  if (length == 0 || length > kLongestSpecification) return 0;

  char* wildName = CopyOf(start, length);
  char* rest = CopyOf(end, std::strlen(end));
  int16_t taken = 0;
  if (wildName != nullptr && rest != nullptr) {
    currentSpec = wildName;
    specList = rest;
    // A copy that could not be stored ends the expansion here.
    taken = (std::strcmp(currentSpec.GetSafeName(), wildName) == 0 &&
             std::strcmp(specList.GetSafeName(), rest) == 0)
                ? 1
                : 0;
  }
  qn::Free(wildName);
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
      case 0:
        if (!GetNextWildName()) {
          state = kUsedUp;  // stays used up, even if memory comes back
          return nullptr;
        }
        state = SplitSpecification() ? 1 : 0;
        break;
      case 1:
        if (qn::FindFirst(currentSpec.GetSafeName(), 0, osData) == 0) {
          state = 2;
          if (const char* name = ReturnFound()) return name;
          break;
        }
        state = traverse ? 3 : 0;
        break;
      case 2:
        if (qn::FindNext(osData) == 0) {
          if (const char* name = ReturnFound()) return name;
          break;
        }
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

bool QNWildCardExpander::SplitSpecification() {
  const char* wildName = currentSpec.GetSafeName();
  const char* pattern = qn::FinalComponent(wildName);
  char* head = CopyOf(wildName, static_cast<size_t>(pattern - wildName));
  if (head == nullptr) return false;
  directory = head;
  filePattern = pattern;
  bool complete = std::strcmp(directory.GetSafeName(), head) == 0 &&
                  std::strcmp(filePattern.GetSafeName(), pattern) == 0;
  qn::Free(head);
  return complete;
}

const char* QNWildCardExpander::ReturnFound() {
  char* found = Joined(directory.GetSafeName(), osData->name, "");
  if (found == nullptr) return nullptr;
  result = found;
  qn::Free(found);
  // A found name is never empty: an empty result is one that could not be
  // stored, and is passed over rather than returned as a wrong name.
  const char* name = result.GetSafeName();
  return name[0] != '\0' ? name : nullptr;
}

void QNWildCardExpander::ExamineSubdirectory() {
  const char* name = osData->name;
  if ((osData->attributes & qn::kAttributeDirectory) == 0) return;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  // Subdirectories go on with the separator the specification used.
  const char* head = directory.GetSafeName();
  size_t headLength = std::strlen(head);
  const char* separator = (headLength > 0 && head[headLength - 1] == '\\') ? "\\" : "/";
  char* directoryName = Joined(head, name, separator);
  char* subSpec =
      directoryName != nullptr ? Joined(directoryName, filePattern.GetSafeName(), "") : nullptr;
  if (subSpec != nullptr) {
    subExpander = new QNWildCardExpander(subSpec, kNoDelimiters, 1, casePolicy);
  }
  qn::Free(directoryName);
  qn::Free(subSpec);
}
