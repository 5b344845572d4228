// Quarnelite: QNName, the library's file-name string.
//
// Every storage object carries a QNName as its name and the archive one as
// its comment. A QNName owns a heap copy of its text, folded by its case
// policy (QNCase, codes.h) each time text is stored, and the text it held
// before the last replacing change, its old name (which renames and their
// undoing use). Both texts may be absent, after an allocation failure and
// for the old name of a fresh object; every reader then sees "" and never a
// null pointer. No operation reports errors: a failed allocation leaves the
// name absent and WildCardMatch answers 0. A null text argument reads as "".
//
// Path operations take both '\' and '/' as directory separators. The
// extension is looked for in the final component only, so a '.' in a
// directory name ('DIR.X\ARCHIVE') is never taken for it.
#ifndef QUARNELITE_NAME_H_
#define QUARNELITE_NAME_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"

class QN_EXPORT QNName : public QNHeapObject {
 public:
  // Stores a folded copy of `text`; the old name is absent.
  explicit QNName(const char* text = nullptr, QNCase policy = QN_MIXED);
  // Takes the other's policy and text; the old name is not copied.
  QNName(const QNName& other);
  ~QNName();

  // Stores a folded copy of `text`; the current name becomes the old name.
  // Assigning this object's own name buffer changes nothing; assigning its
  // old name swaps name and old name.
  QNName& operator=(const char* text);
  // Assigns the other's text, folded by this object's policy.
  QNName& operator=(const QNName& other);

  // A new name (this object's policy, no old name) holding this text followed
  // by `text`. Holds "" when its buffer cannot be allocated.
  QNName operator+(const char* text) const;

  // The name or the old name, "" when absent. Never null.
  const char* GetSafeName() const;
  const char* GetSafeOldName() const;

  // The object's own writable name buffer, or a writable "" of the object's
  // own when the name is absent. Never null. Writers must not lengthen it.
  operator char*() const;

  QNCase GetCasePolicy() const { return casePolicy; }

  // Replaces everything from the last '.' of the final component on by
  // `extension` (which brings its own '.'), or appends it when that
  // component has no '.'. The result is folded; the old name is updated.
  QNName& ChangeExtension(const char* extension);

  // Replaces the last character of a name whose final component has an
  // extension ('data.zip' -> 'data.zi$'), appends `c` after a final '.'
  // ('data.' -> 'data.$'), else appends '.' and `c` ('data' -> 'data.$').
  // Only `c` is folded; the old name is updated.
  QNName& ChangeTrailingChar(char c);

  // Keeps the final path component, in place ('D:\DIR\FILE.TXT' -> 'FILE.TXT',
  // 'D:FILE' -> 'FILE'). The old name is left alone.
  QNName& StripPath();

  // Keeps the directory part up to and including the last '\' (or else the
  // last ':'), in place; '/' does not count here. Without either the text
  // becomes empty. The old name is left alone.
  QNName& StripFileName();

  // 1 when the name matches `pattern` (wildcard.h) under the case policy,
  // else 0. A pattern ending in '.*' (3 characters or more) has it read as
  // '*', so "*.*" matches every non-empty name. Invalid patterns give 0.
  int16_t WildCardMatch(const char* pattern) const;

  // True when the text could not be allocated (readers then see "").
  bool IsAbsent() const { return name == nullptr; }

 protected:
  // Copies `text` into the name buffer, which the caller sized, and folds it.
  void Strcpy(const char* text);

  char* name;
  char* oldName;
  QNCase casePolicy;

 private:
  // Takes ownership of `text` (may be null) as the name and folds it.
  struct AdoptText {};
  QNName(char* text, QNCase policy, AdoptText);

  // Frees the old name, makes the name the old name and `text` the name.
  void Retire(char* text);
  void Fold();

  // Handed out by the conversion operator while the name is absent.
  mutable char emptyName[1];
};

#endif  // QUARNELITE_NAME_H_
