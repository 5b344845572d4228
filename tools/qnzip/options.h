// The command line of qnzip: a command, its options and its operands.
//
//   qnzip COMMAND [OPTIONS] OPERANDS...
//
// Options may stand anywhere after the command and may be bundled ('-rq9');
// the value of -z, -d and -x follows in the same word or the next one; '--'
// ends the options. Each command accepts only the options that mean
// something to it. An archive named "-" is standard input (list, test and
// extract).
#ifndef QNZIP_OPTIONS_H_
#define QNZIP_OPTIONS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qnzip {

struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool help = false;
  bool recurse = false;    // -r
  bool junkPaths = false;  // -j
  bool quiet = false;      // -q
  bool verbose = false;    // -v
  int level = 6;           // -0 ... -9

  bool storeLinks = false;   // -y
  bool unsafeLinks = false;  // -P
  bool commentGiven = false;
  std::string comment;                // -z TEXT
  std::string directory;              // -d DIR
  std::vector<std::string> excluded;  // -x PATTERN
  int threads = 0;                    // --threads N; 0: the command's default

  // create and append
  bool namesFromInput = false;  // -@: specifications on standard input, one a line
  bool update = false;          // -u: add new files, replace entries of changed ones
  bool freshen = false;         // -f: replace entries of changed files, add none
  bool move = false;            // -m: remove the files once the archive is written
  bool testAfter = false;       // -T: test the new archive before it takes the name
  bool replaceAnyFile = false;  // --replace-any-file: create may replace a file that is no archive

  // extract: what becomes of a file that exists already, and -p.
  enum class Overwrite { kAsk, kAlways, kNever };
  Overwrite overwrite = Overwrite::kAsk;  // -o kAlways, -n kNever (the last one given)
  bool toStandardOutput = false;          // -p
};

// The archive's worker count for --threads (create, append, extract, test).
int16_t WorkerCount(const Options& options);

// Exit codes.
enum ExitCode {
  kExitSuccess = 0,
  kExitEntriesFailed = 1,
  kExitUsage = 2,
  kExitArchiveFailed = 3,
};

// The canonical command for a name or its short form; "" when unknown.
std::string CommandNamed(const std::string& name);

// Parses argv[first...] for `options.command`. On a usage error prints the
// reason and a hint to standard error and returns false.
bool ParseOptions(int argc, char** argv, int first, Options& options);

// Checks the number of operands of the parsed command; prints the reason
// when it is wrong.
bool CheckOperands(const Options& options);

// The general usage, and the usage of one command.
void PrintUsage(FILE* out);
void PrintCommandUsage(const std::string& command, FILE* out);

}  // namespace qnzip

#endif  // QNZIP_OPTIONS_H_
