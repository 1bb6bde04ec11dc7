// Peer tools: independent programs that check what our code writes (dcmdump,
// tiffinfo, opj_dump, ffprobe, an FTP server, ...). A test that needs one is
// skipped when the tool is missing, and fails instead when the environment
// variable CI is set, so that a CI machine without the tool cannot pass
// silently.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace quenfor::test {

// The absolute path of an executable found on PATH (or the name itself when it
// holds a slash and is executable); empty when there is none.
inline std::string FindPeerTool(std::string_view name) {
  if (name.empty()) return {};
  const std::string n(name);
  if (n.find('/') != std::string::npos) return ::access(n.c_str(), X_OK) == 0 ? n : std::string();
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + n;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// CI is set to anything but "", "0", "false" or "no".
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  if (!ci || !*ci) return false;
  return std::string_view(ci) != "0" && ::strcasecmp(ci, "false") != 0 &&
         ::strcasecmp(ci, "no") != 0;
}

}  // namespace quenfor::test

// Skips the test (fails it under CI) unless `present`; `what` names the peer.
#define QUENFOR_REQUIRE_PEER(present, what)                                                  \
  do {                                                                                       \
    if (!(present)) {                                                                        \
      if (::quenfor::test::UnderCi())                                                        \
        FAIL() << "peer tool " << (what) << " is missing; CI needs it (scripts/setup)";      \
      GTEST_SKIP() << "peer tool " << (what) << " is not installed";                         \
    }                                                                                        \
  } while (0)

// Declares `var` as the peer tool's path, or skips (fails under CI) the test.
#define QUENFOR_PEER_TOOL(var, name)                            \
  const std::string var = ::quenfor::test::FindPeerTool(name); \
  QUENFOR_REQUIRE_PEER(!var.empty(), name)
