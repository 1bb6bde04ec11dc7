// The peer-tool check that every test with an outside checker goes through.
#include "tests/support/PeerTool.h"

#include <gtest/gtest-spi.h>
#include <stdlib.h>

#include <string>

namespace {

// Gives an environment variable a value, or removes it when the value is null, until the object
// leaves scope; the destructor then restores the earlier state, so a changed PATH or CI does not
// reach later tests.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The text is copied before setenv can invalidate getenv's pointer. had_ keeps a variable set
    // to the empty string apart from an unset one.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object; the literals used here do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(PeerTool, FoundOnThePathOnly) {
  const std::string sh = quenfor::test::FindPeerTool("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(sh.front(), '/');
  EXPECT_EQ(quenfor::test::FindPeerTool("quenfor-no-such-peer-tool"), "");
  EXPECT_EQ(quenfor::test::FindPeerTool(""), "");
  {
    ScopedEnv path("PATH", "/nonexistent-folder");
    EXPECT_EQ(quenfor::test::FindPeerTool("sh"), "");
  }
}

TEST(PeerTool, CiValues) {
  const struct {
    const char* value;
    bool ci;
  } cases[] = {{nullptr, false}, {"", false},    {"0", false},   {"false", false},
               {"FALSE", false}, {"no", false},  {"1", true},    {"true", true},
               {"yes", true},    {"woodpecker", true}};
  for (const auto& c : cases) {
    ScopedEnv ci("CI", c.value);
    EXPECT_EQ(quenfor::test::UnderCi(), c.ci) << (c.value ? c.value : "(unset)");
  }
}

void NeedsMissingTool() {
  // Both outcomes of the macro return from this function, which is why it is void and separate
  // from the test.
  QUENFOR_PEER_TOOL(tool, "quenfor-no-such-peer-tool");
  FAIL() << "went on without the tool: " << tool;
}

TEST(PeerTool, MissingToolFailsUnderCi) {
  ScopedEnv ci("CI", "true");
  EXPECT_FATAL_FAILURE(NeedsMissingTool(), "quenfor-no-such-peer-tool is missing");
}

}  // namespace
