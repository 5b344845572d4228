// Quarnelite: QNWildCardExpander, from wildcard specifications to file names.
//
// An expander turns a list of wildcard file specifications, such as
// 'docs/*.txt, docs/*.doc', into the names of the existing files they denote,
// one name per GetNextFile call, optionally descending into subdirectories.
// The file-name part of each specification is matched by the host's
// directory search (DOS rules, case-sensitive; '*.*' matches every name).
// Hidden and system files and directories are never returned.
//
// Both '\' and '/' separate the directory from the file pattern. A name comes
// back as the specification's directory, as written, followed by the found
// name; inside subdirectories the separator is the one the specification
// ended its directory with ('/' when it has none), so 'docs\*.txt' gives
// 'docs\old\a.txt' and 'docs/*.txt' gives 'docs/old/a.txt'.
//
// Names appear in list order of the specifications; within one, first the
// files of its directory, then (traversing) each subdirectory depth first.
// A name matched by two specifications is returned twice. Nothing is
// reported as an error: a missing directory or a failed allocation simply
// yields no names from there.
//
// Ownership: the expander owns its sub-expanders, its search record and its
// names; it does not own the delimiter text, which must outlive it.
#ifndef QUARNELITE_EXPANDER_H_
#define QUARNELITE_EXPANDER_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/name.h"

namespace qn {
struct FindRecord;
}

class QN_EXPORT QNWildCardExpander : public QNHeapObject {
 public:
  // Specifications separated by space, comma or tab. `traverse` nonzero also
  // searches the subdirectories of each specification's directory, at every
  // depth. `policy` folds the names returned.
  QNWildCardExpander(const char* specList, int16_t traverse, QNCase policy);
  // The same with other delimiter characters; the pointer is kept, the text
  // is not copied. An empty text takes the whole list as one specification.
  QNWildCardExpander(const char* specList, const char* delimiters, int16_t traverse, QNCase policy);
  virtual ~QNWildCardExpander();

  QNWildCardExpander(const QNWildCardExpander&) = delete;
  QNWildCardExpander& operator=(const QNWildCardExpander&) = delete;

  // The next file name, valid until the next call or the expander's end; null
  // when the specifications are used up, and on every later call. A
  // specification longer than the host's longest path ends the expansion.
  const char* GetNextFile();

 protected:
  // Moves the next specification from specList into currentSpec. 1, or 0
  // when there is none left.
  int16_t GetNextWildName();
  // 1 when `c` is a delimiter; NUL never is.
  int16_t IsDelimiter(char c) const;
  // Allocate and release the host search record.
  void ConstructOsData();
  void DestroyOsData();

  // 0 no specification active, 1 file search not started, 2 file search
  // running, 3 subdirectory search not started, 4 subdirectory search running,
  // 5 used up.
  int16_t state;
  QNWildCardExpander* subExpander;
  QNName specList;
  QNName currentSpec;
  QNName filePattern;
  // Directory part of the current specification with its separator, or "".
  QNName directory;
  QNName result;
  int16_t traverse;
  qn::FindRecord* osData;
  const char* delimiters;
  QNCase casePolicy;

 private:
  // Sets directory and filePattern from currentSpec; false when they could
  // not be stored.
  bool SplitSpecification();
  // The found name after `directory`, folded by the policy, as the result;
  // null when it could not be stored.
  const char* ReturnFound();
  // Starts a sub-expander for the subdirectory just found, if it is one.
  void ExamineSubdirectory();
};

#endif  // QUARNELITE_EXPANDER_H_
