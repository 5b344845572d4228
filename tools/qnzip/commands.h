// The commands of qnzip. Each returns the program's exit code (options.h);
// an interrupted command cleans up and ends through DieOfInterruption.
#ifndef QNZIP_COMMANDS_H_
#define QNZIP_COMMANDS_H_

#include "options.h"

namespace qnzip {

// create_append.cpp
int RunCreate(const Options& options);
int RunAppend(const Options& options);
// list.cpp
int RunList(const Options& options);
// extract.cpp
int RunExtract(const Options& options);
int RunTest(const Options& options);
// edit.cpp
int RunDelete(const Options& options);
int RunCopy(const Options& options);
int RunComment(const Options& options);

}  // namespace qnzip

#endif  // QNZIP_COMMANDS_H_
