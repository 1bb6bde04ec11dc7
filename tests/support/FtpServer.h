// A loopback FTP server (tests/support/ftp_server.py on Debian's
// /usr/bin/python3 with python3-pyftpdlib) started by a test on a free port and
// ended by it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace quenfor::test {

class FtpServer {
 public:
  static constexpr const char* kPython = "/usr/bin/python3";

  // Whether the server can run here (Debian's Python with pyftpdlib; with
  // `tls`, also pyOpenSSL).
  static bool Available(bool tls = false) {
    if (::access(kPython, X_OK) != 0) return false;
    const char* check = tls ? "import pyftpdlib, OpenSSL" : "import pyftpdlib";
    return RunProgram({kPython, "-c", check}).status == 0;
  }
  static std::string Script() {
    const char* source = std::getenv("QUENFOR_TEST_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/support/ftp_server.py";
  }

  FtpServer() = default;
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;
  ~FtpServer() { Stop(); }

  // Serves `root` to one user; with `certificate`, TLS only, the certificate
  // written there. False when the server did not report its port within a
  // minute.
  bool Start(const std::string& root, const std::string& user, const std::string& password,
             const std::string& certificate = "", const std::string& log = "") {
    Stop();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = {kPython, Script(), "--root", root, "--user", user,
                                     "--password", password};
    if (!certificate.empty()) argv.insert(argv.end(), {"--tls", certificate});
    if (!log.empty()) argv.insert(argv.end(), {"--log", log});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawn(&pid_, kPython, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return false;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, std::size_t(n));
    }
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      Stop();
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    port_ = 0;
  }

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quenfor::test
