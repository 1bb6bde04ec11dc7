// The FTP client against a loopback server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ftp/Ftp.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PeerTool.h"

namespace fs = std::filesystem;
using platform::ftp::Command;
using platform::ftp::FtpClient;

namespace {

std::vector<char> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every byte value, line ends of both kinds and a size past one buffer: a text
// transfer or a short one would change it.
std::vector<char> Payload() {
  std::vector<char> data;
  for (int i = 0; i < 200000; ++i) data.push_back(char((i * 7 + i / 256) & 0xFF));
  const char ends[] = "\r\n\n\r\x1a";
  data.insert(data.begin() + 100, ends, ends + 5);
  return data;
}

class Ftp : public ::testing::Test {
 protected:
  void SetUp() override {
    QUENFOR_REQUIRE_PEER(quenfor::test::FtpServer::Available(),
                         "/usr/bin/python3 with python3-pyftpdlib");
    std::string tmpl = (fs::temp_directory_path() / "quenfor-ftp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "root";
    fs::create_directories(root_ / "public_html");
    local_ = dir_ / "filetoftp.jpg";
    payload_ = Payload();
    std::ofstream(local_, std::ios::binary).write(payload_.data(), std::streamsize(payload_.size()));
    ASSERT_TRUE(server_.Start(root_.string(), "alice", "pa55 word")) << "server did not start";
    Hook(client_);
    client_.Host = server_.Host();
    client_.UserID = "alice";
    client_.Password = "pa55 word";
    client_.ConnectTimeout = 30;
  }
  void TearDown() override {
    server_.Stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Records every event as one word.
  void Hook(FtpClient& c) {
    auto& e = c.Events;
    e.onConnect = [this] { events_.push_back("Connect"); };
    e.onDisconnect = [this] { events_.push_back("Disconnect"); };
    e.onError = [this](int, const std::string& m) { errors_.push_back(m); };
    e.onTransactionStart = [this] { events_.push_back("Start"); };
    e.onTransactionStop = [this] { events_.push_back("Stop"); };
    e.onInvalidHost = [this] { events_.push_back("InvalidHost"); };
    e.onAuthenticationFailed = [this] { events_.push_back("AuthenticationFailed"); };
    e.onConnectionFailed = [this] { events_.push_back("ConnectionFailed"); };
    e.onConnectionRequired = [this] { events_.push_back("ConnectionRequired"); };
    e.onListItem = [this](const std::string& line) { listed_.push_back(line); };
    e.onFailure = [this](Command c) { events_.push_back("Failure" + std::to_string(int(c))); };
    e.onSuccess = [this](Command c) { events_.push_back("Success" + std::to_string(int(c))); };
  }
  bool Saw(const std::string& event) const {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  std::string AllErrors() const {
    std::string all;
    for (const auto& e : errors_) all += e + "\n";
    return all;
  }

  fs::path dir_, root_, local_;
  std::vector<char> payload_;
  quenfor::test::FtpServer server_;
  FtpClient client_;
  std::vector<std::string> events_, errors_, listed_;
};

// The file arrives byte for byte in the chosen directory, under its name,
// after the size was announced; the counters and events follow the transfer.
TEST_F(Ftp, UploadArrivesByteIdentical) {
  ASSERT_TRUE(client_.Connect()) << AllErrors();
  EXPECT_TRUE(client_.Connected());
  ASSERT_TRUE(client_.ChangeDir("public_html")) << AllErrors();
  EXPECT_EQ(client_.CurrentDir(), "public_html");
  client_.Mode(2);
  client_.Allocate(payload_.size());
  ASSERT_TRUE(client_.Upload(local_.string(), "Slide 7.jpg")) << AllErrors();
  EXPECT_EQ(ReadFile(root_ / "public_html" / "Slide 7.jpg"), payload_);
  EXPECT_EQ(client_.BytesSent(), payload_.size());
  EXPECT_TRUE(Saw("Success9"));
  EXPECT_TRUE(Saw("Connect"));
  ASSERT_TRUE(client_.Nlist());
  EXPECT_EQ(listed_, std::vector<std::string>{"Slide 7.jpg"});
  client_.Disconnect();
  EXPECT_FALSE(client_.Connected());
  EXPECT_TRUE(Saw("Disconnect"));
  EXPECT_TRUE(errors_.empty()) << AllErrors();
}

// Names that could leave the directory, or carry commands, are refused before
// anything is sent; nothing appears on the server.
TEST_F(Ftp, UnsafeRemoteNamesAreRefused) {
  ASSERT_TRUE(client_.Connect()) << AllErrors();
  for (const std::string& name : std::vector<std::string>{
           "../escape.jpg", "sub/dir.jpg", "/abs.jpg", "a\r\nDELE x.jpg", std::string("nul\0x", 5),
        "tab\there.jpg", "", ".", "..", "del\x7f.jpg"}) {
    events_.clear();
    EXPECT_FALSE(client_.Upload(local_.string(), name)) << name;
    EXPECT_TRUE(Saw("Failure9")) << name;
  }
  EXPECT_TRUE(client_.Connected());
  EXPECT_TRUE(fs::is_empty(root_ / "public_html"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  EXPECT_TRUE(platform::ftp::IsSafeRemoteName("Slide #7 (x).jpg"));
}

TEST_F(Ftp, WrongPasswordIsRefused) {
  client_.Password = "guess";
  EXPECT_FALSE(client_.Connect());
  EXPECT_FALSE(client_.Connected());
  EXPECT_TRUE(Saw("AuthenticationFailed"));
  for (const auto& e : errors_) EXPECT_EQ(e.find("guess"), std::string::npos) << e;
}

// A server that is gone: the connection fails; one that goes away while
// connected fails the next transfer and the client is disconnected.
TEST_F(Ftp, ServerGone) {
  ASSERT_TRUE(client_.Connect()) << AllErrors();
  server_.Stop();
  EXPECT_FALSE(client_.Upload(local_.string(), "late.jpg"));
  EXPECT_FALSE(client_.Connected());
  events_.clear();
  EXPECT_FALSE(client_.Connect());
  EXPECT_TRUE(Saw("ConnectionFailed"));
  EXPECT_FALSE(fs::exists(root_ / "late.jpg"));
}

// Directories: a missing one fails and keeps the current one; "..", absolute
// paths; nothing works while disconnected.
TEST_F(Ftp, ChangeDirAndListWhileDisconnected) {
  EXPECT_FALSE(client_.Nlist());
  EXPECT_FALSE(client_.ChangeDir("public_html"));
  EXPECT_FALSE(client_.Upload(local_.string(), "x.jpg"));
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "ConnectionRequired"), 3);
  ASSERT_TRUE(client_.Connect()) << AllErrors();
  events_.clear();
  EXPECT_FALSE(client_.ChangeDir("no_such_dir"));
  EXPECT_TRUE(Saw("Failure0"));
  EXPECT_EQ(client_.CurrentDir(), "");
  EXPECT_TRUE(client_.Connected());
  ASSERT_TRUE(client_.ChangeDir("public_html"));
  ASSERT_TRUE(client_.ChangeDir(".."));
  EXPECT_EQ(client_.CurrentDir(), "");
  ASSERT_TRUE(client_.Nlist());
  EXPECT_EQ(listed_, std::vector<std::string>{"public_html"});
}

// Abort from the transfer's own events stops the upload.
TEST_F(Ftp, AbortStopsTheTransfer) {
  ASSERT_TRUE(client_.Connect()) << AllErrors();
  client_.Events.onPacketSent = [this](std::uint64_t) { client_.Abort(); };
  client_.Events.onBusy = [this] { client_.Abort(); };
  EXPECT_FALSE(client_.Upload(local_.string(), "aborted.jpg"));
  EXPECT_TRUE(Saw("Failure9"));
  EXPECT_NE(ReadFile(root_ / "aborted.jpg"), payload_);
}

TEST(FtpHost, ValidHostsOnly) {
  struct Case {
    const char* host;
    bool valid;
  };
  for (const Case c : {Case{"ftp.example.org", true}, Case{"127.0.0.1:2121", true},
                       Case{"[::1]:21", true}, Case{"[::1]", true}, Case{"", false},
                       Case{"user:pw@host", false}, Case{"host/path", false},
                       Case{"host:0", false}, Case{"host:70000", false}, Case{"host:", false},
                       Case{"ho st", false}, Case{"host\n", false}, Case{"[::1", false}}) {
    EXPECT_EQ(platform::ftp::IsValidHost(c.host), c.valid) << c.host;
  }
  FtpClient client;
  std::vector<std::string> events;
  client.Events.onInvalidHost = [&] { events.push_back("InvalidHost"); };
  client.Host = "user:pw@host";
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(events, std::vector<std::string>{"InvalidHost"});
}

// A server that offers TLS gets it: this one refuses to log in without TLS,
// so the login (and with it the password) only passes over TLS, and only with
// the server's certificate trusted. (The test server's TLS data connections
// expect the handshake after the transfer command, later than libcurl starts
// it, so only the control connection is checked here.)
TEST(FtpTls, ExplicitTlsWhenTheServerOffersIt) {
  QUENFOR_REQUIRE_PEER(quenfor::test::FtpServer::Available(true),
                       "/usr/bin/python3 with python3-pyftpdlib and python3-openssl");
  std::string tmpl = (fs::temp_directory_path() / "quenfor-ftps-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  fs::create_directories(dir / "root" / "public_html");
  quenfor::test::FtpServer server;
  const std::string certificate = (dir / "server.pem").string();
  ASSERT_TRUE(server.Start((dir / "root").string(), "bob", "tls-pw", certificate));

  FtpClient untrusted;
  untrusted.Host = server.Host();
  untrusted.UserID = "bob";
  untrusted.Password = "tls-pw";
  bool failedConnection = false;
  untrusted.Events.onConnectionFailed = [&] { failedConnection = true; };
  EXPECT_FALSE(untrusted.Connect());
  EXPECT_TRUE(failedConnection);

  FtpClient client;
  client.Host = server.Host();
  client.UserID = "bob";
  client.Password = "tls-pw";
  client.CaFile = certificate;
  std::string errors;
  client.Events.onError = [&](int, const std::string& m) { errors += m + "\n"; };
  ASSERT_TRUE(client.Connect()) << errors;
  EXPECT_TRUE(client.ChangeDir("public_html")) << errors;
  client.Disconnect();
  server.Stop();
  fs::remove_all(dir);
}

}  // namespace
