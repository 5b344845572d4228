/*
 * Runs programs as child processes with their standard descriptors on pipes, a pseudo-terminal or
 * /dev/null, and turns the text they write and their wait status into an Outcome. The runners that
 * wait read the output first and reap the child afterwards, because a child blocked on a full pipe
 * or terminal would not exit. Start leaves that last step to a later call of Wait. The remaining
 * helpers find programs and read, write, list and generate test files.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace tooltest {

namespace {

// The pointers refer into argv's own strings, so argv must outlive the result; execv needs the
// closing null pointer.
std::vector<char*> ArgumentVector(const std::vector<std::string>& argv) {
  std::vector<char*> result;
  for (const std::string& word : argv)
    result.push_back(const_cast<char*>(word.c_str()));
  result.push_back(nullptr);
  return result;
}

// In the child: the directory and the three standard descriptors, each
// /dev/null where none is given; every other descriptor given is closed.
[[noreturn]] void Exec(const std::vector<std::string>& argv, const std::string& directory, int in,
                       int out, int err, std::initializer_list<int> others = {}) {
  if (chdir(directory.c_str()) != 0) _exit(126);
  const int null = open("/dev/null", O_RDWR);
  dup2(in >= 0 ? in : null, 0);
  dup2(out >= 0 ? out : null, 1);
  dup2(err >= 0 ? err : null, 2);
  for (int fd : others)
    if (fd > 2) close(fd);
  std::vector<char*> args = ArgumentVector(argv);
  execv(args[0], args.data());
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  // 127 means the program could not be started, 126 above that the directory could not be entered.
  _exit(127);
}

// Only one branch applies and the other field keeps its default: a child killed by SIGKILL gives
// exitCode -1 and signal 9.
Outcome Decode(int status) {
  Outcome outcome;
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace

Outcome Run(const std::vector<std::string>& argv, const std::string& directory) {
  return RunWithInput(argv, directory, "");
}

Outcome RunOnTerminal(const std::vector<std::string>& argv, const std::string& directory) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Outcome();
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) return Outcome();
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    Exec(argv, directory, -1, -1, terminal);
  }
  // While the parent held this side open too, the read loop below would not see the terminal
  // close.
  close(terminal);
  // The terminal's reads end in EIO once the program has closed its side.
  std::string text;
  char block[8192];
  ssize_t got;
  while ((got = read(master, block, sizeof block)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(block, static_cast<size_t>(got));
  }
  close(master);
  Outcome outcome = Wait(pid);
  outcome.err = text;
  return outcome;
}

Outcome RunWithInput(const std::vector<std::string>& argv, const std::string& directory,
                     const std::string& input) {
  int in[2];
  int out[2];
  int err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return Outcome();
  const pid_t pid = fork();
  if (pid == 0) {
    // All six pipe ends are closed once duplicated. If the child kept in[1], it would hold its own
    // input open and never read end of file.
    Exec(argv, directory, in[0], out[1], err[1], {in[0], in[1], out[0], out[1], err[0], err[1]});
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A blocking write of a large input could stall here while the child waits for its output to be
  // read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // A child that exits without reading its input then makes write fail with EPIPE instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  std::string texts[2];
  size_t written = 0;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  if (input.empty()) {
    close(in[1]);
    // poll ignores negative descriptors, so -1 marks a finished stream.
    fds[2].fd = -1;
  }
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char block[8192];
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got > 0) {
        texts[i].append(block, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(in[1], input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // If the first write takes 65,536 of 100,000 bytes, the next starts there with 34,464 left.
      // EAGAIN only means the pipe is full; other errors except EINTR drop the rest.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(in[1]);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(in[1]);
  Outcome outcome = Wait(pid);
  outcome.out = texts[0];
  outcome.err = texts[1];
  return outcome;
}

Outcome RunOnPty(const std::vector<std::string>& argv, const std::string& directory,
                 const std::vector<Exchange>& script) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Outcome();
  // The name is copied before the fork because the child closes master before it opens the
  // terminal.
  const std::string terminalName = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    // Only a session leader without a controlling terminal can acquire one, so this must come
    // before TIOCSCTTY.
    setsid();
    const int terminal = open(terminalName.c_str(), O_RDWR);
    if (terminal < 0 || chdir(directory.c_str()) != 0) _exit(126);
    ioctl(terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd)
      dup2(terminal, fd);
    if (terminal > 2) close(terminal);
    std::vector<char*> args = ArgumentVector(argv);
    execv(args[0], args.data());
    _exit(127);
  }
  std::string text;
  size_t seen = 0;
  size_t step = 0;
  for (;;) {
    pollfd fd = {master, POLLIN, 0};
    // The 30 seconds start anew with each poll, so they limit silence and not the whole run. After
    // the kill, Wait reports signal 9 and the text so far is kept.
    const int ready = poll(&fd, 1, 30000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char block[4096];
    const ssize_t got = read(master, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the program's side is closed
    text.append(block, static_cast<size_t>(got));
    // One block can hold several prompts, and a prompt split over two reads is found once text
    // holds both parts. Searching from seen keeps one prompt from being answered twice: a
    // 10-character prompt found at 0 moves seen to 10.
    while (step < script.size()) {
      const size_t found = text.find(script[step].prompt, seen);
      if (found == std::string::npos) break;
      seen = found + script[step].prompt.size();
      const std::string typed = script[step].reply;
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
      ++step;
    }
  }
  close(master);
  Outcome outcome = Wait(pid);
  outcome.err = text;
  return outcome;
}

pid_t Start(const std::vector<std::string>& argv, const std::string& directory) {
  const pid_t pid = fork();
  if (pid == 0) Exec(argv, directory, -1, -1, -1);
  return pid;
}

Outcome Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Decode(status);
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The empty path is ruled out first, so nothing is started without strace.
bool CanTrace(const std::string& strace, const std::string& directory) {
  return !strace.empty() &&
         Run({strace, "-qq", "-o", "/dev/null", "true"}, directory).exitCode == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so a program started next sees all
  // the bytes.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> names;
  // A missing root gives an empty list, where the iterator would throw.
  if (!std::filesystem::exists(root)) return names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      names.push_back(std::filesystem::relative(item.path(), root).string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string NoisyBytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so the byte comes from bits 16 to 23. With
    // seed 0 the state goes from 1 to 1103527590, or 0x41C67EA6, and the first byte is 0xC6.
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

}  // namespace tooltest
