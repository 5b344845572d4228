/*
 * Turns the words of a command line into an Options value, guided by one table that holds each
 * command's names, accepted option letters, operand limits and help text. CommandNamed comes first
 * and gives the full command name; ParseOptions, CheckOperands and PrintCommandUsage look that
 * name up again and rely on finding it. ParseOptions then walks the words and hands bundles of
 * short options to ParseBundle, while operands are only collected. Their number is judged later by
 * CheckOperands, so a request for help works without an archive name. Failures print a message and
 * a hint through UsageError and come back as false.
 */
#include "options.h"

#include "quarnelite/archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qnzip {

namespace {

// One row of the command table. Rows are filled by position, so the order of the fields is part of
// the format.
struct CommandInfo {
  // The full name, which is also what Options::command holds after CommandNamed.
  const char* name;
  // The short form, or nullptr for a command without one; FindCommand tests for that before
  // comparing.
  const char* alias;
  const char* options;  // the option letters it accepts; a digit stands for 0-9
  int leastOperands;    // counting the archive
  int mostOperands;     // -1: no limit
  const char* synopsis;
  // Printed as it stands by PrintCommandUsage, which adds no newline, so each text ends with its
  // own.
  const char* help;
};

// A new row needs matching code elsewhere: Dispatch in main.cpp runs RunComment for a name it does
// not test for, and an option letter new to the table needs a case in TakeAddingOption or
// ParseBundle. The order of the rows is the order in which PrintUsage lists the commands.
const CommandInfo kCommands[] = {
    {"create", "c", "rjy0zqvx@mT", 1, -1,
     "create [-r] [-j] [-y] [-m] [-T] [-@] [-0..-9] [-z TEXT] [-x PATTERN] ARCHIVE SPEC...",
     "Writes a new archive of the files the wildcard specifications name (a\n"
     "directory stands for its whole tree with -r). An archive of that name is\n"
     "replaced only when the new one is complete; a file of that name that is not\n"
     "a ZIP archive (nor empty) is kept, and the command fails (exit status 3),\n"
     "unless --replace-any-file. ARCHIVE '-' writes the archive to standard output.\n"
     "  -r          search subdirectories: hidden files too, every directory as an\n"
     "              entry, links to directories followed (each loop cut)\n"
     "  -j          store names without their paths\n"
     "  -y          store symbolic links as links, not the files they point to\n"
     "  -0 .. -9    deflate level (0 stores the data uncompressed; default 6;\n"
     "              data that deflating would not make smaller is stored)\n"
     "  -z TEXT     archive comment\n"
     "  -x PATTERN  leave out the files PATTERN matches (repeatable)\n"
     "  -@          read more specifications from standard input, one a line\n"
     "  -m          move: remove the files once the archive is written and synced\n"
     "  -T          test the new archive; keep the old one when the test fails\n"
     "  -v          name every entry added\n"
     "  -q          no progress bar\n"
     "  --replace-any-file  replace a file of the archive's name that is not a ZIP\n"
     "              archive\n"},
    {"append", "a", "rjy0zqvx@mTuf", 1, -1,
     "append [-u|-f] [-r] [-j] [-y] [-m] [-T] [-@] [-0..-9] [-z TEXT] [-x PATTERN] ARCHIVE "
     "SPEC...",
     "Adds files to an existing archive (or writes a new one). A file already in\n"
     "the archive and unchanged is up to date; a changed one (newer, or of another\n"
     "size) is reported and kept as it is unless -u or -f. An interrupted or failed\n"
     "append leaves the archive as it was. Other options as for create.\n"
     "  -u          update: add new files and replace the entries of changed ones\n"
     "  -f          freshen: replace the entries of changed files, add no new ones\n"},
    {"list", "l", "vqx", 1, -1, "list [-v] [-x PATTERN] ARCHIVE [PATTERN...]",
     "Lists the entries (all, or those the patterns match): size, compressed size,\n"
     "compression, method, date and time, CRC-32 and name; then the totals and the\n"
     "archive comment. Names are shown as the archive gives them, '..' included.\n"
     "Control characters and bytes that are not UTF-8 in names and comments are\n"
     "shown escaped (\\n, \\r, \\t, \\xHH). ARCHIVE '-' is read from standard input.\n"
     "  -v          also entry comments and attributes\n"
     "  -x PATTERN  leave out the entries PATTERN matches (repeatable)\n"},
    {"extract", "x", "djPqvxonp", 1, -1,
     "extract [-d DIR] [-j] [-P] [-o|-n] [-p] [-x PATTERN] ARCHIVE [PATTERN...]",
     "Extracts the entries (all, or those the patterns match) under DIR, never\n"
     "outside it, with their time stamps and permissions (without set-id and\n"
     "sticky bits). Symbolic links are made as links when they point inside DIR.\n"
     "A file that exists already is replaced only as the user answers when\n"
     "standard input is a terminal: [y]es, [n]o, [A]ll, [N]one or [r]ename (then\n"
     "a new name). Without a terminal, and without -o or -n, existing files are\n"
     "kept and each is reported (exit status 1). A name that is absolute or\n"
     "holds a drive or a '..' component loses those parts, so that the entry is\n"
     "written inside DIR, with a warning (exit status 1). ARCHIVE '-' is read\n"
     "from standard input.\n"
     "  -d DIR      extract under DIR (default: the current directory)\n"
     "  -j          extract every file into DIR itself, without its path\n"
     "  -P          also make links that point outside DIR (absolute or with '..')\n"
     "  -o          replace existing files without asking\n"
     "  -n          never replace existing files (they are kept, silently)\n"
     "  -p          write the entries' data to standard output, one after the\n"
     "              other, and nothing else (no files, no messages but errors)\n"
     "  -x PATTERN  leave out the entries PATTERN matches (repeatable)\n"
     "  -v          name every entry extracted or kept\n"
     "  -q          no progress bar\n"},
    {"test", "t", "qvx", 1, -1, "test [-x PATTERN] ARCHIVE [PATTERN...]",
     "Decompresses the entries (all, or those the patterns match) and checks their\n"
     "CRC-32 and size, writing nothing. ARCHIVE '-' is read from standard input.\n"
     "  -x PATTERN  leave out the entries PATTERN matches (repeatable)\n"
     "  -v          name every entry tested\n"
     "  -q          no progress bar and no summary line\n"},
    {"delete", "d", "qv", 2, -1, "delete ARCHIVE PATTERN...",
     "Removes the entries the patterns match. The archive is rewritten beside the\n"
     "old one and replaces it only when complete.\n"},
    {"copy", nullptr, "qv", 3, -1, "copy SOURCE DEST PATTERN...",
     "Writes the new archive DEST from the entries of SOURCE the patterns match,\n"
     "copying their compressed data unchanged.\n"},
    {"comment", nullptr, "q", 1, 2, "comment ARCHIVE [TEXT]",
     "Without TEXT prints the archive comment; with TEXT rewrites the directory\n"
     "with TEXT as the new comment (\"\" removes it).\n"},
};

// Matches the full name or the alias exactly, case included. The result points into the static
// table, so it stays valid for the whole run; nullptr means that no command has this name.
const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& info : kCommands) {
    if (name == info.name || (info.alias != nullptr && name == info.alias)) return &info;
  }
  return nullptr;
}

bool Accepts(const CommandInfo& info, char letter) {
  // The table has a single '0' for all ten levels, so '7' is looked up as '0'. The caller keeps
  // its own letter and still sets level 7.
  if (letter >= '0' && letter <= '9') letter = '0';
  return std::strchr(info.options, letter) != nullptr;
}

// Puts `what` into `format`, which must therefore hold exactly one %s; fixed messages pass "%s"
// and give their text as `what`. It returns false so that a caller can report and fail in one
// statement. With the command "create" the hint reads 'qnzip create --help', with an empty one
// 'qnzip --help'.
bool UsageError(const std::string& command, const char* format, const char* what) {
  std::fprintf(stderr, "qnzip: ");
  std::fprintf(stderr, format, what);
  std::fprintf(stderr, "\nTry 'qnzip %s--help' for more information.\n",
               command.empty() ? "" : (command + " ").c_str());
  return false;
}

// The options of create and append that take no value.
bool TakeAddingOption(char letter, Options& options) {
  switch (letter) {
    case '@':
      options.namesFromInput = true;
      return true;
    case 'u':
      // Setting -u does not clear -f, nor the reverse, so CheckAddingOperands can see that both
      // were given, in whichever order they came.
      options.update = true;
      return true;
    case 'f':
      options.freshen = true;
      return true;
    case 'm':
      options.move = true;
      return true;
    case 'T':
      options.testAfter = true;
      return true;
    default:
      // Not an error: ParseBundle goes on to its own switch with the letter.
      return false;
  }
}

// One bundle of short options, such as "-rq9" or "-dout". `next` is the
// index of the following word, which a value may take.
bool ParseBundle(const CommandInfo& info, int argc, char** argv, int& next, Options& options) {
  // ParseOptions has already stepped past the bundle, so the word itself is at next - 1.
  const char* word = argv[next - 1];
  for (const char* letter = word + 1; *letter != '\0'; ++letter) {
    // The single option as text for the messages: for 'k' in "-rk" they name "-k", not the whole
    // bundle.
    const char option[3] = {'-', *letter, '\0'};
    // Tested before anything is set, so the switches below meet only letters the command's row
    // lists. That is why TakeAddingOption need not ask which command is running.
    if (!Accepts(info, *letter)) {
      return UsageError(options.command, "option %s does not apply to this command", option);
    }
    if (*letter >= '0' && *letter <= '9') {
      // Each digit is a level of its own and the last one wins: "-19" sets 1, then 9.
      options.level = *letter - '0';
      continue;
    }
    if (TakeAddingOption(*letter, options)) continue;
    switch (*letter) {
      case 'r':
        options.recurse = true;
        continue;
      case 'j':
        options.junkPaths = true;
        continue;
      case 'q':
        options.quiet = true;
        continue;
      case 'v':
        options.verbose = true;
        continue;
      case 'y':
        options.storeLinks = true;
        continue;
      case 'P':
        options.unsafeLinks = true;
        continue;
      case 'o':
        options.overwrite = Options::Overwrite::kAlways;
        continue;
      case 'n':
        options.overwrite = Options::Overwrite::kNever;
        continue;
      case 'p':
        options.toStandardOutput = true;
        continue;
      default:
        // Leaves the switch only, while the cases above continue with the next letter of the
        // bundle. What arrives below is a listed letter without a case of its own: z, d or x.
        break;
    }
    // The options that take a value: the rest of the word, or the next word.
    std::string value;
    // In "-rdout" the letter d takes "out" as its value, so an option with a value has to be the
    // last of its bundle.
    if (letter[1] != '\0') {
      value = letter + 1;
    } else if (next < argc) {
      // The next word is taken whatever it looks like, even with a leading '-'. Advancing `next`
      // moves the index of ParseOptions too, which keeps the value from being read again as an
      // operand.
      value = argv[next++];
    } else {
      return UsageError(options.command, "option %s needs a value", option);
    }
    if (*letter == 'z') {
      options.comment = value;
      // An empty comment is a valid value of -z, so the text alone could not tell "-z ''" from no
      // -z at all.
      options.commentGiven = true;
    } else if (*letter == 'd') {
      if (value.empty()) return UsageError(options.command, "%s", "option -d needs a directory");
      options.directory = value;
    } else {
      // Only x is left here. Its patterns add up when it is repeated, whereas a later -z or -d
      // replaces the earlier value.
      options.excluded.push_back(value);
    }
    // The value used up the rest of the word, so no letters remain to be read.
    return true;
  }
  return true;
}

// create and append need a file to add, on the command line or, with -@,
// on standard input; -u and -f exclude each other. An archive on standard
// output is new: nothing can be appended to it.
bool CheckAddingOperands(const Options& options, int count) {
  if (options.command != "create" && options.command != "append") return true;
  // `count` includes the archive, so 1 means that no file was named. That is enough with -@, which
  // is why the table asks for just one operand here.
  if (count < 2 && !options.namesFromInput) return UsageError(options.command, "%s", "missing operands");
  if (options.update && options.freshen) {
    return UsageError(options.command, "%s", "-u and -f exclude each other");
  }
  if (options.command == "append" && count > 0 && options.operands[0] == "-") {
    return UsageError(options.command, "%s",
                      "append needs an archive file to change; 'create -' writes a new archive "
                      "to standard output");
  }
  return true;
}

// --threads N or --threads=N; a bad count leaves threads negative.
bool ParseThreads(const char* word, int argc, char** argv, int& index, Options& options) {
  // The result tells whether the word was --threads at all, not whether its count was good. A bad
  // count still returns true, and ParseOptions reports it.
  const char* value = nullptr;
  if (std::strcmp(word, "--threads") == 0) {
    // As the last word, --threads gets an empty value, which fails the test below like any other
    // bad count.
    value = index < argc ? argv[index++] : "";
  } else if (std::strncmp(word, "--threads=", 10) == 0) {
    value = word + 10;
  } else {
    return false;
  }
  char* end = nullptr;
  const long count = std::strtol(value, &end, 10);
  // The whole value must be a number: "8" gives 8, while "8x" stops at the x and gives -1. "0" and
  // "257" are out of range and give -1 as well, so the 0 that stands for the default comes only
  // from leaving the option out.
  options.threads = *value != '\0' && *end == '\0' && count >= 1 && count <= 256 ? (int)count : -1;
  return true;
}

}  // namespace

// Without --threads, every command uses every processor: the library hands
// extract's workers batches of small entries and runs a small job alone.
int16_t WorkerCount(const Options& options) {
  // The cast loses nothing, since ParseThreads lets no count above 256 through.
  if (options.threads > 0) return static_cast<int16_t>(options.threads);
  return QNArchive::UsableProcessorCount();
}

std::string CommandNamed(const std::string& name) {
  const CommandInfo* info = FindCommand(name);
  return info != nullptr ? info->name : "";
}

// Stops at the first error, with whatever was parsed until then left in `options`.
bool ParseOptions(int argc, char** argv, int first, Options& options) {
  const CommandInfo& info = *FindCommand(options.command);
  bool optionsEnded = false;
  // The loop has no step of its own because an option may consume a second word through `index`.
  for (int index = first; index < argc;) {
    const char* word = argv[index++];
    // A lone "-" counts as an operand, which is how an archive on standard input or output is
    // named. After "--", so does a word such as "-x".
    if (optionsEnded || word[0] != '-' || word[1] == '\0') {
      options.operands.push_back(word);
    } else if (std::strcmp(word, "--") == 0) {
      optionsEnded = true;
    } else if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
      // Parsing goes on, so a wrong option later in the line is still an error, even though help
      // was asked for.
      options.help = true;
    } else if (ParseThreads(word, argc, argv, index, options)) {
      if (options.threads < 0) {
        return UsageError(options.command, "%s", "--threads needs a count from 1 to 256");
      }
    } else if (std::strcmp(word, "--replace-any-file") == 0) {
      // The table lists only single letters, so this long option checks its command here.
      if (options.command != "create") {
        return UsageError(options.command, "option %s does not apply to this command", word);
      }
      options.replaceAnyFile = true;
    } else if (word[1] == '-') {
      return UsageError(options.command, "unknown option %s", word);
    } else if (!ParseBundle(info, argc, argv, index, options)) {
      return false;
    }
  }
  return true;
}

bool CheckOperands(const Options& options) {
  const CommandInfo& info = *FindCommand(options.command);
  const int count = static_cast<int>(options.operands.size());
  // Comes before CheckAddingOperands, so with no operands at all the message names the archive as
  // what is missing.
  if (count < info.leastOperands) {
    return UsageError(options.command, "%s",
                      count == 0 ? "missing archive name" : "missing operands");
  }
  if (!CheckAddingOperands(options, count)) return false;
  // "comment a.zip one two" has 3 operands where 2 are allowed, and the message names the last,
  // "two".
  if (info.mostOperands >= 0 && count > info.mostOperands) {
    return UsageError(options.command, "too many operands (%s)", options.operands.back().c_str());
  }
  return true;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "Usage: qnzip COMMAND [OPTIONS] ARCHIVE [ARGUMENTS...]\n\nCommands:\n");
  // New commands show up here by themselves, but the short names in the text below are written out
  // and have to be kept in step with the table by hand.
  for (const CommandInfo& info : kCommands)
    std::fprintf(out, "  qnzip %s\n", info.synopsis);
  std::fprintf(out,
               "\nPatterns select entries by name: '*' any text, '?' one character, [a-z]\n"
               "a class. Short command names: c a l x t d. An ARCHIVE '-' of list, test\n"
               "and extract is read from standard input.\n"
               "--threads N: worker threads for create, append, extract and test (default:\n"
               "every processor this process may use).\n"
               "'qnzip COMMAND --help' describes a command; 'qnzip --version' prints the version.\n"
               "Exit status: 0 success, 1 some entries or files failed or were skipped,\n"
               "2 usage error, 3 the archive could not be read or written (an archive being\n"
               "replaced then stays as it was).\n"
               "See the manual page qnzip(1) for every option and what qnzip promises on\n"
               "interruption, a full disk, concurrent use and hostile archives.\n");
}

void PrintCommandUsage(const std::string& command, FILE* out) {
  const CommandInfo& info = *FindCommand(command);
  std::fprintf(out, "Usage: qnzip %s\n\n%s", info.synopsis, info.help);
}

}  // namespace qnzip
