// Several processes read and write the same values at once: every read sees a
// whole value, and no write is lost.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RegistryFixture.h"

namespace regtest {
namespace {

constexpr Root CU = Root::CurrentUser;
const char* const kSettings = "Software\\Quenfor";
constexpr int kWriters = 3;
constexpr int kRounds = 250;

std::string pattern(int writer, int seq) {
  const std::string head = std::to_string(writer) + ":" + std::to_string(seq) + ":";
  return head +
         std::string(2000 + (writer * 131 + seq * 17) % 3000, char('a' + (writer + seq) % 26)) +
         ":" + head;
}

bool wellFormed(const std::string& v) {
  int w = 0, s = 0;
  if (std::sscanf(v.c_str(), "%d:%d:", &w, &s) != 2) return false;
  return v == pattern(w, s);
}

// One writer's work; returns the number of faults seen.
int hammer(int me) {
  int faults = 0;
  std::vector<int> lastSeen(kWriters, -1);
  const std::string own = "Counter" + std::to_string(me);
  for (int i = 0; i < kRounds; ++i) {
    if (writeString(CU, kSettings, own, std::to_string(i)) != ERROR_SUCCESS) ++faults;
    if (writeString(CU, kSettings, "Shared", pattern(me, i)) != ERROR_SUCCESS) ++faults;
    Key key;
    if (key.open(CU, kSettings, true) != ERROR_SUCCESS ||
        key.setValue("SharedBinary", REG_BINARY,
                     std::vector<std::uint8_t>(4096 + i, std::uint8_t(me * 50 + i % 50))) !=
            ERROR_SUCCESS)
      ++faults;
    std::string v;
    if (readString(CU, kSettings, "Shared", &v) != ERROR_SUCCESS || !wellFormed(v)) {
      std::fprintf(stderr, "writer %d: torn shared value (%zu bytes)\n", me, v.size());
      ++faults;
    }
    std::vector<std::uint8_t> bin;
    if (key.queryValue("SharedBinary", nullptr, &bin) != ERROR_SUCCESS || bin.size() < 4096 ||
        std::count(bin.begin(), bin.end(), bin[0]) != std::ptrdiff_t(bin.size()) ||
        bin[0] % 50 != (bin.size() - 4096) % 50) {
      std::fprintf(stderr, "writer %d: torn binary value\n", me);
      ++faults;
    }
    for (int w = 0; w < kWriters; ++w) {
      const LONG rc = readString(CU, kSettings, "Counter" + std::to_string(w), &v);
      if (rc == ERROR_FILE_NOT_FOUND && lastSeen[w] < 0) continue;
      const int seen = rc == ERROR_SUCCESS ? std::atoi(v.c_str()) : -2;
      // Our own last write, or another's never going backwards.
      if (rc != ERROR_SUCCESS || (w == me && seen != i) || seen < lastSeen[w]) {
        std::fprintf(stderr, "writer %d: counter %d read %d after %d\n", me, w, seen, lastSeen[w]);
        ++faults;
      }
      lastSeen[w] = seen;
    }
  }
  return faults;
}

class RegistryProcessTest : public RegistryTest {};

TEST_F(RegistryProcessTest, ProcessesSeeEachOthersWholeValues) {
  ASSERT_EQ(writeString(CU, kSettings, "Shared", pattern(0, 0)), ERROR_SUCCESS);
  reset();  // no connection crosses the fork
  std::vector<pid_t> children;
  for (int w = 1; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(hammer(w) == 0 ? 0 : 1);
    children.push_back(pid);
  }
  EXPECT_EQ(hammer(0), 0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a fault";
  }
  // Every writer's last value is there.
  std::string v;
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(readString(CU, kSettings, "Counter" + std::to_string(w), &v), ERROR_SUCCESS);
    EXPECT_EQ(v, std::to_string(kRounds - 1));
  }
  ASSERT_EQ(readString(CU, kSettings, "Shared", &v), ERROR_SUCCESS);
  EXPECT_TRUE(wellFormed(v));
}

constexpr std::size_t kBigValueBytes = 1 << 20;

// A reader that never pauses: its queries follow each other until the pipe
// `stop` is closed. It says it is running on `ready` after its first reads.
int readWithoutPause(int stop, int ready) {
  int faults = 0;
  bool announced = false;
  for (;;) {
    char byte;
    if (read(stop, &byte, 1) == 0) break;  // closed: done
    std::vector<std::uint8_t> big;
    Key key;
    if (key.open(CU, kSettings) != ERROR_SUCCESS ||
        key.queryValue("Big", nullptr, &big) != ERROR_SUCCESS || big.size() != kBigValueBytes)
      ++faults;
    for (DWORD i = 0;; ++i) {
      char name[64];
      DWORD nameSize = sizeof name;
      const LONG rc = key.enumValue(i, name, &nameSize, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        ++faults;
        break;
      }
    }
    if (!announced) {
      announced = write(ready, "r", 1) == 1;
      close(ready);
    }
  }
  return faults;
}

TEST_F(RegistryProcessTest, TheLogStaysSmallBesideReadersThatNeverPause) {
  // Readers that always hold a snapshot somewhere in the log would let it grow
  // by every write if a write only ever moved what no reader needs.
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  ASSERT_EQ(key.setValue("Big", REG_BINARY, std::vector<std::uint8_t>(kBigValueBytes, 7)),
            ERROR_SUCCESS);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(key.setDword("Small" + std::to_string(i), DWORD(i)), ERROR_SUCCESS);
  reset();  // no connection crosses the fork
  constexpr int kReaders = 3;
  int stop[2], ready[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(fcntl(stop[0], F_SETFL, O_NONBLOCK), 0);
  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(stop[1]);
      close(ready[0]);
      _exit(readWithoutPause(stop[0], ready[1]) == 0 ? 0 : 1);
    }
    readers.push_back(pid);
  }
  close(stop[0]);
  close(ready[1]);
  for (int r = 0; r < kReaders; ++r) {
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "a reader did not start";
  }
  close(ready[0]);

  // 40 MB written in 64 KB values while they read.
  constexpr int kWrites = 640;
  const std::string wal = db_ + "-wal";
  std::uintmax_t largest = 0;
  ASSERT_EQ(key.open(CU, kSettings), ERROR_SUCCESS);
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_EQ(key.setValue("Busy" + std::to_string(i % 8), REG_BINARY,
                           std::vector<std::uint8_t>(64 * 1024, std::uint8_t(i))),
              ERROR_SUCCESS);
    std::error_code ec;
    largest = std::max(largest, std::filesystem::file_size(wal, ec));
  }
  close(stop[1]);
  for (pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader saw a fault";
  }
  EXPECT_LT(largest, std::uintmax_t(8) << 20) << "the log grew to " << largest << " bytes";
}

// A reader slow at its queries (as on a machine busy with other work): it
// holds each read snapshot for a while and starts the next query at once, so
// the lock of its snapshot is almost never free. Plain SQLite, since the
// registry's own reads end too quickly to show it.
int readSlowly(const std::string& db, int stop, int ready) {
  sqlite3* c = nullptr;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(c, 15000);
  int faults = 0;
  bool announced = false;
  for (;;) {
    char byte;
    if (read(stop, &byte, 1) == 0) break;
    bool ok = sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(c, "SELECT count(*) FROM vals", nullptr, nullptr, nullptr) == SQLITE_OK;
    usleep(40000);
    ok = sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    if (!ok) ++faults;
    if (!announced) {
      announced = write(ready, "r", 1) == 1;
      close(ready);
    }
  }
  sqlite3_close(c);
  return faults;
}

TEST_F(RegistryProcessTest, TheLogStaysSmallBesideAReaderSlowAtItsQueries) {
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  ASSERT_EQ(key.setDword("Start", 1), ERROR_SUCCESS);
  reset();  // no connection crosses the fork
  int stop[2], ready[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(fcntl(stop[0], F_SETFL, O_NONBLOCK), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(stop[1]);
    close(ready[0]);
    _exit(readSlowly(db_, stop[0], ready[1]) == 0 ? 0 : 1);
  }
  close(stop[0]);
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the reader did not start";
  close(ready[0]);

  // Up to 24 MB in 64 KB values: the log passes its limit several times.
  const std::string wal = db_ + "-wal";
  constexpr std::uintmax_t kBound = std::uintmax_t(8) << 20;
  std::uintmax_t largest = 0;
  ASSERT_EQ(key.open(CU, kSettings), ERROR_SUCCESS);
  for (int i = 0; i < 384 && largest < kBound; ++i) {
    ASSERT_EQ(key.setValue("Busy" + std::to_string(i % 8), REG_BINARY,
                           std::vector<std::uint8_t>(64 * 1024, std::uint8_t(i))),
              ERROR_SUCCESS);
    std::error_code ec;
    largest = std::max(largest, std::filesystem::file_size(wal, ec));
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw a fault";
  EXPECT_LT(largest, kBound) << "the log grew to " << largest << " bytes";
}

TEST_F(RegistryProcessTest, AReaderThatKeepsItsSnapshotRaisesTheLimitInsteadOfStoppingWrites) {
  // A stopped reader never lets the log be truncated: the write that finds
  // the log past its limit waits for a while, then the limit moves up and
  // the writes go on.
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  ASSERT_EQ(key.setDword("Start", 1), ERROR_SUCCESS);
  reset();
  int stop[2], ready[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(stop[1]);
    close(ready[0]);
    sqlite3* c = nullptr;
    bool ok = sqlite3_open_v2(db_.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(c, "SELECT count(*) FROM vals", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = write(ready[1], ok ? "r" : "f", 1) == 1 && ok;
    char byte;
    while (read(stop[0], &byte, 1) > 0) {
    }
    ok = sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close(c);
    _exit(ok ? 0 : 1);
  }
  close(stop[0]);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'r') << "the reader could not read";
  close(ready[0]);

  // 6.4 MB: past the limit once, below the moved limit.
  std::uintmax_t largest = 0;
  ASSERT_EQ(key.open(CU, kSettings), ERROR_SUCCESS);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(key.setValue("Busy" + std::to_string(i % 8), REG_BINARY,
                           std::vector<std::uint8_t>(64 * 1024, std::uint8_t(i))),
              ERROR_SUCCESS);
    std::error_code ec;
    largest = std::max(largest, std::filesystem::file_size(db_ + "-wal", ec));
  }
  EXPECT_GT(largest, std::uintmax_t(4) << 20);
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // With the reader gone, the next write truncates the log.
  ASSERT_EQ(key.setValue("Busy0", REG_BINARY, std::vector<std::uint8_t>(64 * 1024, 1)),
            ERROR_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(db_ + "-wal"), 0u);
}

TEST_F(RegistryProcessTest, AConnectionInheritedThroughForkIsNotUsed) {
  // The parent keeps its connection open across the fork; the child opens its own.
  ASSERT_EQ(writeString(CU, kSettings, "Before", "1"), ERROR_SUCCESS);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string v;
    const bool ok = readString(CU, kSettings, "Before", &v) == ERROR_SUCCESS && v == "1" &&
                    writeString(CU, kSettings, "FromChild", "2") == ERROR_SUCCESS;
    reset();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string v;
  EXPECT_EQ(readString(CU, kSettings, "FromChild", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "2");
  EXPECT_EQ(writeString(CU, kSettings, "After", "3"), ERROR_SUCCESS);
}

TEST_F(RegistryProcessTest, ProcessesCreateANewDatabaseTogether) {
  reset();
  constexpr int kChildren = 4;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const LONG rc = writeString(CU, kSettings, "Child" + std::to_string(c), "here");
      if (rc != ERROR_SUCCESS) std::fprintf(stderr, "child %d: %d\n", c, int(rc));
      _exit(rc == ERROR_SUCCESS ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Key key;
  ASSERT_EQ(key.open(CU, kSettings), ERROR_SUCCESS);
  DWORD count = 0;
  EXPECT_EQ(key.countValues(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, DWORD(kChildren));
}

// Forks `count` processes, each running body(its index) and sending back
// what it counted and how many faults it met; waits for all of them.
struct ChildCount {
  int counted = 0;
  int faults = 1;
  bool exited = false;
};
std::vector<ChildCount> RunChildren(int count, const std::function<ChildCount(int)>& body) {
  std::vector<std::pair<pid_t, int>> children;
  for (int c = 0; c < count; ++c) {
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const ChildCount r = body(c);
      const int result[2] = {r.counted, r.faults};
      _exit(write(fds[1], result, sizeof result) == sizeof result ? 0 : 1);
    }
    close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  std::vector<ChildCount> results;
  for (const auto& [pid, fd] : children) {
    ChildCount r;
    int status = 0;
    int result[2] = {0, 1};
    if (pid > 0 && waitpid(pid, &status, 0) == pid && read(fd, result, sizeof result) == sizeof result) {
      r.counted = result[0];
      r.faults = result[1];
      r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(fd);
    results.push_back(r);
  }
  return results;
}

// Processes count up one value, each step a read and a replace of what was
// read: a step whose replace is taken is never lost to another's.
TEST_F(RegistryProcessTest, ReplacesOfProcessesLoseNoStep) {
  ASSERT_EQ(writeString(CU, kSettings, "Count", "0"), ERROR_SUCCESS);
  reset();
  constexpr int kCounters = 3, kSteps = 150;
  const std::vector<ChildCount> counts = RunChildren(kCounters, [](int) {
    ChildCount r;
    r.faults = 0;
    for (int i = 0; i < kSteps; ++i) {
      std::string v;
      bool replaced = false;
      if (readString(CU, kSettings, "Count", &v) != ERROR_SUCCESS ||
          replaceString(CU, kSettings, "Count", v, std::to_string(std::atoi(v.c_str()) + 1),
                        &replaced) != ERROR_SUCCESS)
        ++r.faults;
      if (replaced) ++r.counted;
    }
    return r;
  });
  ASSERT_EQ(counts.size(), std::size_t(kCounters));
  int taken = 0;
  for (std::size_t c = 0; c < counts.size(); ++c) {
    EXPECT_TRUE(counts[c].exited) << "counter " << c;
    EXPECT_EQ(counts[c].faults, 0) << "counter " << c;
    EXPECT_GT(counts[c].counted, 0) << "counter " << c;
    taken += counts[c].counted;
  }
  std::string v;
  ASSERT_EQ(readString(CU, kSettings, "Count", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, std::to_string(taken));
}

// Processes create the same values at once: each value is created by exactly
// one of them, and holds what its creator wrote.
TEST_F(RegistryProcessTest, EachValueIsCreatedByOneProcess) {
  reset();
  constexpr int kCreators = 3, kNames = 150;
  const std::vector<ChildCount> counts = RunChildren(kCreators, [](int c) {
    ChildCount r;
    r.faults = 0;
    for (int i = 0; i < kNames; ++i) {
      const std::string name = "Claim" + std::to_string(i);
      bool made = false;
      if (createString(CU, kSettings, name, std::to_string(c), &made) != ERROR_SUCCESS) ++r.faults;
      if (!made) continue;
      ++r.counted;
      std::string v;
      if (readString(CU, kSettings, name, &v) != ERROR_SUCCESS || v != std::to_string(c))
        ++r.faults;
    }
    return r;
  });
  ASSERT_EQ(counts.size(), std::size_t(kCreators));
  int created = 0;
  for (std::size_t c = 0; c < counts.size(); ++c) {
    EXPECT_TRUE(counts[c].exited) << "creator " << c;
    EXPECT_EQ(counts[c].faults, 0) << "creator " << c;
    created += counts[c].counted;
  }
  EXPECT_EQ(created, kNames);
}

}  // namespace
}  // namespace regtest
