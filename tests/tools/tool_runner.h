// Runs programs the way a shell user does, one process per command, in a
// temporary directory tree that each test gets fresh.
#ifndef QNZIP_TESTS_TOOL_RUNNER_H_
#define QNZIP_TESTS_TOOL_RUNNER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct Outcome {
  int exitCode = -1;  // -1 when the process ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs `argv` in `directory` and waits for it; standard input is an empty
// pipe.
Outcome Run(const std::vector<std::string>& argv, const std::string& directory);

// Runs `argv` in `directory` with standard error on a terminal (a pseudo
// terminal whose output becomes `err`); standard output is discarded.
Outcome RunOnTerminal(const std::vector<std::string>& argv, const std::string& directory);

// Runs `argv` in `directory` with `input` on a pipe as its standard input.
Outcome RunWithInput(const std::vector<std::string>& argv, const std::string& directory,
                     const std::string& input);

// One step of a conversation on a terminal: once `prompt` has appeared
// (after the previous one), `reply` is typed.
struct Exchange {
  std::string prompt;
  std::string reply;
};

// Runs `argv` in `directory` on a pseudo-terminal that is its standard
// input, output and error and its controlling terminal, typing the replies
// of `script` as their prompts appear. Everything the program wrote (and
// the terminal echoed) is `err`. A program that stops answering is killed
// after half a minute, so that a broken prompt fails the test instead of
// hanging it.
Outcome RunOnPty(const std::vector<std::string>& argv, const std::string& directory,
                 const std::vector<Exchange>& script);

// Starts `argv` in `directory` without waiting; its output is discarded.
pid_t Start(const std::vector<std::string>& argv, const std::string& directory);
// Waits for a started process.
Outcome Wait(pid_t pid);

// The absolute path of a program found on PATH, or "".
std::string FindProgram(const std::string& name);

// True when `strace` (a path, maybe "") can trace a process here.
bool CanTrace(const std::string& strace, const std::string& directory);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Files under `root`, relative to it, sorted; directories left out.
std::vector<std::string> FilesUnder(const std::string& root);

// `count` bytes that deflating cannot shrink, the same for the same seed.
std::string NoisyBytes(size_t count, uint32_t seed = 99);

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tooltest

#endif  // QNZIP_TESTS_TOOL_RUNNER_H_
