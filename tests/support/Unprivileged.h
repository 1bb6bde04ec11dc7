// Runs a piece of a test where file modes apply: root reads a file of mode
// 000 all the same, so a test of what an unreadable file does runs its check
// in a child process that has dropped to an unprivileged user first (when
// the tests run as root), or in the test's own user otherwise.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace quenfor::test {

// The user a test runs its unprivileged part as when it runs as root.
inline constexpr uid_t kUnprivilegedId = 65534;

// Calls fn in a child process whose file accesses are checked against file
// modes, and gives back what fn returned; nullopt when the child could not
// give up root's rights or did not end normally. The child ends with _exit,
// so nothing of the test's own state is torn down twice.
inline std::optional<std::string> RunWhereFileModesApply(const std::function<std::string()>& fn) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
                           setuid(kUnprivilegedId) != 0 || geteuid() == 0))
      _exit(2);
    const std::string result = fn();
    std::size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = write(pipeFds[1], result.data() + done, result.size() - done);
      if (n <= 0) _exit(3);
      done += std::size_t(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.append(buffer, std::size_t(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

}  // namespace quenfor::test
