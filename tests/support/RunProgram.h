// Runs a program with an argv array (no shell) and collects its exit status and
// output: for tests that check our files with peer tools.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quenfor::test {

struct ProgramResult {
  int status = -1;  // the exit code; -1 when the program could not run or was killed
  std::string out;
  std::string err;
};

namespace detail {
inline std::string ReadAndRemove(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  ::unlink(path.c_str());
  return text;
}
}  // namespace detail

// argv[0] is the program's path. Output goes through temporary files, so a
// chatty program cannot block on a full pipe.
inline ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  if (argv.empty()) return result;
  char outName[] = "/tmp/quenfor-run-out-XXXXXX";
  char errName[] = "/tmp/quenfor-run-err-XXXXXX";
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  if (outFd < 0 || errFd < 0) {
    if (outFd >= 0) ::close(outFd), ::unlink(outName);
    if (errFd >= 0) ::close(errFd), ::unlink(errName);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outFd);
  ::close(errFd);
  if (rc == 0) {
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  result.out = detail::ReadAndRemove(outName);
  result.err = detail::ReadAndRemove(errName);
  return result;
}

}  // namespace quenfor::test
