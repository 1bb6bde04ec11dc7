/*
 * Keeps a list of TWAIN data sources, loads one when an application opens it and passes calls
 * between the two. Adding and opening a source both go through verdictFor, which has the file
 * loaded once in a probe process and remembers the outcome while the file is unchanged. Each call
 * arrives at entry, which treats it as a source's notification, a request to the manager, or a
 * call to forward to an open source. All state sits behind one recursive mutex. An application
 * opens the manager first, then sources, and closes them in reverse.
 */
#include "platform/twain/SourceManager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/twain/Probe.h"
#include "platform/win/Library.h"

extern char** environ;

namespace platform::twain {

namespace {

// A source that can be listed and opened. Its identity has Id 0; an Id is given for each opening.
struct KnownSource {
  std::string path;
  TW_IDENTITY identity;
};

// One opening of a source by one application. It holds a library reference of its own, released
// when the entry is removed.
struct OpenSource {
  TW_UINT32 id = 0;
  TW_UINT32 application = 0;
  HMODULE module = nullptr;
  DSENTRYPROC entry = nullptr;
  TW_IDENTITY identity{};
};

struct AppEntry {
  TW_IDENTITY identity{};
  TW_UINT16 condition = TWCC_SUCCESS;
  std::string reason;  // of the last failure, when the manager knows one
  // Index into the known sources of the next one MSG_GETNEXT returns.
  std::size_t nextListed = 0;
  std::deque<Notification> queue;
};

// The bound keeps the comparison inside the arrays when a name fills its field without a
// terminating zero.
bool sameName(const char* a, const char* b) {
  return std::strncmp(a, b, sizeof(TW_STR32)) == 0;
}

// A file as it was when a verdict was made on it; the verdict stands while the
// file is unchanged.
struct FileKey {
  // Device and inode name the file, so two paths to one file share a verdict; size and time of
  // change reveal new content.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // ns
  bool operator==(const FileKey&) const = default;
};

bool keyOf(const std::string& path, FileKey* key) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  key->device = st.st_dev;
  key->inode = st.st_ino;
  key->size = st.st_size;
  // Seconds and nanoseconds in one number: 5 s and 7 ns give 5000000007.
  key->modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// What the first load of a source file gave: its identity, or why it is not
// taken (the text addSource gives).
struct Verdict {
  FileKey key;
  bool good = false;
  TW_IDENTITY identity{};
  std::string failure;
};

// Exists for its address, by which dladdr finds the file this code was loaded from.
void probeAnchor() {}

// The probe program beside this library; "" when this library's own file is
// not known by an absolute path.
std::string probeBesideLibrary() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&probeAnchor), &info) || !info.dli_fname ||
      info.dli_fname[0] != '/')
    return {};
  std::string folder = info.dli_fname;
  // The path starts with '/', so a slash is found: "/opt/x/lib.so" leaves "/opt/x", and "/lib.so"
  // leaves "", to which the slash is added again.
  folder.erase(folder.find_last_of('/'));
  return folder + "/" + kProbeProgramName;
}

bool isProgram(const std::string& path) {
  struct stat st;
  // Directories can pass the X_OK test too, hence the check for a regular file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string signalName(int sig) {
  // The abbreviation comes without its prefix, "SEGV" for SIGSEGV, and is null for signals that
  // have none, such as the real-time ones.
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(sig);
}

// A descriptor moved above the standard ones and the record's (a host
// without stderr would get a pipe as descriptor 2), close-on-exec.
int highFd(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  // When no duplicate can be made, the descriptor is used where it is.
  if (moved < 0) return fd;
  ::close(fd);
  return moved;
}

// One run of the probe on a file.
struct ProbeRun {
  // False when no process was started; the other fields then say nothing.
  bool started = false;
  std::string record;  // what came on the record descriptor
  std::string errors;  // what the probe (the loader, the source) wrote to stderr
  bool timedOut = false;
  // `status` counts only when this is set. After a time-out it stays false, although the killed
  // process was waited for.
  bool statusKnown = false;
  int status = 0;
};

// Starts the probe with pipes for its record and its stderr, reads both until they close or the
// limit passes, then collects the exit status or kills the process. On return no descriptor is
// left open here.
ProbeRun runProbe(const std::string& program, const std::string& path,
                  std::chrono::milliseconds limit) {
  ProbeRun run;
  int rec[2], err[2];
  // Close-on-exec keeps the write ends out of processes that other threads start meanwhile; a copy
  // there would hold the pipe open and delay its end.
  if (::pipe2(rec, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(rec[0]);
    ::close(rec[1]);
    return run;
  }
  // The actions below run in order on fixed numbers: if rec[1] were 2, the copy of err[1] to 2
  // would overwrite it before it was used.
  for (int* fd : {&rec[0], &rec[1], &err[0], &err[1]}) *fd = highFd(*fd);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copies made by dup2 lack close-on-exec, so they survive into the probe.
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_adddup2(&actions, rec[1], kProbeRecordFd);
  // Closes descriptors of the host that were not marked close-on-exec, from 4 upwards.
  posix_spawn_file_actions_addclosefrom_np(&actions, kProbeRecordFd + 1);
  // Default signal handling and no blocked signals, whatever the host set up;
  // a process group of its own, so that a hung probe goes with all it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Group 0 means that the group takes the child's own pid, which the kill of -pid below relies
  // on.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Each attribute takes effect only with its flag set here.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // argv wants writable strings; these copies live until the spawn has returned.
  std::string arg0 = program, arg1 = path;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number and leaves errno alone, so 0 is the only success.
  const bool spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(rec[1]);
  ::close(err[1]);
  // The write ends of this process are closed by now; with them open, reading would never reach
  // the end of either pipe.
  if (!spawned) {
    ::close(rec[0]);
    ::close(err[0]);
    return run;
  }
  run.started = true;
  // One deadline covers both the reading and the wait for the exit.
  const auto end = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                 std::chrono::steady_clock::now());
  };
  // Reading goes on past this amount and drops the rest, so that a talkative probe does not block
  // on a full pipe. The test comes before the append, so a string can reach 4095 + 4096 = 8191
  // bytes.
  constexpr std::size_t kKeep = 4096;
  pollfd fds[2] = {{rec[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.record, &run.errors};
  // A closed pipe has descriptor -1, which poll ignores; the loop ends when both are closed.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto wait = left();
    if (wait.count() <= 0) {
      run.timedOut = true;
      break;
    }
    // An empty or interrupted wait returns to the deadline test at the top.
    const int n = ::poll(fds, 2, int(std::min<std::int64_t>(wait.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; n > 0 && i < 2; ++i) {
      // A hang-up also sets revents without POLLIN; the read then returns 0 and the pipe is closed
      // below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else if (into[i]->size() < kKeep) {
        into[i]->append(buffer, std::size_t(std::min<ssize_t>(got, ssize_t(kKeep))));
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // Both descriptors closed: the probe has ended or is about to.
  while (!run.timedOut) {
    // Does not block, because a process can close both pipes and still hang; the deadline must
    // hold here too.
    const pid_t waited = ::waitpid(pid, &run.status, WNOHANG);
    if (waited == pid) {
      run.statusKnown = true;
      return run;
    }
    // The status stays unknown, and verdictOfRun then judges by the record alone.
    if (waited < 0 && errno != EINTR) return run;  // reaped by the host itself
    if (left().count() <= 0) {
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored. This wait removes the dead child from the process table.
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

// Text from a damaged library or its loader, fit for a message: control
// characters and bytes that are no UTF-8 become '?', at most 200 bytes.
std::string printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < 200;) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0x80 cannot lead and gives 0.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The whole sequence must lie inside the text. Line breaks and tabs count as control
    // characters too.
    bool valid = length > 0 && i + length <= text.size() && (length > 1 || (c >= 0x20 && c != 0x7F));
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += '?';
      // Only one byte is passed over, so a good character right after a broken one is kept.
      ++i;
    }
  }
  return out;
}

// The first line of what the probe wrote to stderr that says something (a
// sanitizer's report begins with a rule of '=').
std::string firstWords(const std::string& errors) {
  std::size_t at = 0;
  while (at < errors.size()) {
    // Without a final newline find gives npos, and the minimum makes the line end with the text.
    const std::size_t end = std::min(errors.find('\n', at), errors.size());
    const std::string_view line(errors.data() + at, end - at);
    // A line needs a letter to count: "=====" is skipped and "==12==ERROR: x" is taken.
    if (std::any_of(line.begin(), line.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      return printable(line);
    at = end + 1;
  }
  return {};
}

// The verdict of a probe's run; `limit` for the words of a time-out.
Verdict verdictOfRun(const std::string& path, const ProbeRun& run,
                     std::chrono::milliseconds limit) {
  // The order of the tests matters: a time-out, a crash or a bad exit code rejects the source even
  // when a whole, good record arrived before it.
  Verdict v;
  // The size must match exactly; a record cut short or followed by more bytes is no answer.
  const bool answered = run.record.size() == sizeof(ProbeRecord);
  ProbeRecord record{};
  if (answered) std::memcpy(&record, run.record.data(), sizeof record);
  const bool understood =
      answered && std::memcmp(record.magic, kProbeMagic, sizeof kProbeMagic) == 0;
  // The probe writes its record before it unloads the source, so a failure after a whole record
  // belongs to the unloading.
  const char* stage = answered ? " while unloading" : " while loading";
  const std::string firstError = firstWords(run.errors);
  const std::string said = firstError.empty() ? "" : " (" + firstError + ")";
  if (run.timedOut) {
    // 30000 ms reads "30 s", while 1500 ms stays "1500 ms".
    const std::string within = limit.count() % 1000 == 0
                                   ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
    v.failure = path + (answered ? ": did not end within " : ": gave no answer within ") + within +
                stage;
  } else if (run.statusKnown && WIFSIGNALED(run.status)) {
    v.failure = path + ": crashed with " + signalName(WTERMSIG(run.status)) + stage + said;
  } else if (run.statusKnown && (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)) {
    v.failure =
        path + ": ended with exit code " + std::to_string(WEXITSTATUS(run.status)) + stage + said;
  } else if (!understood) {
    // Reached with exit code 0, or with an unknown status, when the record is missing or has the
    // wrong magic.
    v.failure = path + ": its load gave no answer the source manager understands" + said;
  } else {
    // The text came from another process and is cut here before it is read as a string.
    record.text[sizeof record.text - 1] = '\0';
    switch (record.outcome) {
      case kProbeIdentity:
        v.good = true;
        v.identity = record.identity;
        break;
      case kProbeNotLoaded:
        v.failure = "cannot load " + path + (record.text[0] ? ": " : "") +
                    printable(record.text) + " (error " + std::to_string(record.code) + ")";
        break;
      case kProbeNoEntry:
        v.failure = "no DS_Entry in " + path;
        break;
      // Takes kProbeNoIdentity and also outcome numbers that are not in the enum.
      default:
        v.failure = "the source gave no identity: " + path;
        break;
    }
  }
  return v;
}

}  // namespace

// Everything the manager remembers. Its methods expect the mutex to be held by the caller and do
// not lock it themselves.
struct SourceManager::State {
  // Recursive because a source may call DSM_Entry from inside its own DS_Entry, on the thread that
  // already holds the lock.
  mutable std::recursive_mutex mutex;
  std::vector<KnownSource> known;
  std::vector<AppEntry> applications;
  std::vector<OpenSource> open;
  // Applications and sources draw from the same counter, so one Id cannot mean both. It starts at
  // 1 because 0 means no Id yet.
  TW_UINT32 nextId = 1;
  int depth = 0;  // calls into sources in progress
  // The condition for callers without an application entry, such as one that has not opened the
  // manager.
  TW_UINT16 unknownCondition = TWCC_SUCCESS;
  // The verdicts on the source files loaded so far, for the process's life.
  std::vector<Verdict> verdicts;
  std::string probeProgram;  // "" until looked up
  std::chrono::milliseconds probeLimit{30000};
  // Keeps the message about a missing probe to one until setProbe is called.
  bool toldNoProbe = false;

  // The pointer goes into a vector: adding or removing an application invalidates it.
  AppEntry* application(const TW_IDENTITY* origin) {
    if (!origin || origin->Id == 0) return nullptr;
    for (auto& a : applications)
      if (a.identity.Id == origin->Id) return &a;
    return nullptr;
  }
  // Points into `open`, so look it up again after a source was opened or closed.
  OpenSource* source(TW_UINT32 id) {
    for (auto& s : open)
      if (s.id == id) return &s;
    return nullptr;
  }
  // Run when a source goes away, so that its application does not later take a notification from
  // an Id that is no longer open.
  void dropNotificationsOf(TW_UINT32 sourceId) {
    for (auto& a : applications)
      std::erase_if(a.queue, [&](const Notification& n) { return n.source == sourceId; });
  }

  // Runs a source's entry point with `depth` raised. Exceptions stop here, so `depth` is lowered
  // again in every case that returns; `escaped` tells a thrown exception from a source that
  // answered TWRC_FAILURE itself.
  TW_UINT16 call(DSENTRYPROC entry, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                 TW_MEMREF data, bool* escaped = nullptr) {
    ++depth;
    TW_UINT16 rc = TWRC_FAILURE;
    try {
      rc = entry(origin, dg, dat, msg, data);
    } catch (...) {
      if (escaped) *escaped = true;
      rc = TWRC_FAILURE;
    }
    --depth;
    return rc;
  }

  // Records why a call failed and returns TWRC_FAILURE, so callers can return its result directly.
  // A failure without a reason clears the text of the one before.
  TW_UINT16 fail(AppEntry* app, TW_UINT16 condition, std::string reason = {}) {
    if (app) {
      app->condition = condition;
      app->reason = std::move(reason);
    } else {
      unknownCondition = condition;
    }
    return TWRC_FAILURE;
  }

  Verdict verdictFor(const std::string& path);
  Verdict loadInProcess(const std::string& path);

  TW_UINT16 notification(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT16 msg);
  TW_UINT16 toManager(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat,
                      TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 openSource(AppEntry* app, pTW_IDENTITY origin, TW_IDENTITY* data);
  TW_UINT16 closeSource(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 sourceId, TW_MEMREF data);
};

SourceManager::SourceManager() : s_(new State) {}

SourceManager::~SourceManager() {
  delete s_;
}

SourceManager& SourceManager::instance() {
  // Never destroyed: sources may still be loaded when the process ends.
  static SourceManager* manager = new SourceManager;
  return *manager;
}

// Does in this process what the probe does in its own; used when no probe can be started. The
// library is released on each path, also after success, as opening loads it again.
Verdict SourceManager::State::loadInProcess(const std::string& path) {
  Verdict v;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    // Read at once, before another call can change it.
    const DWORD code = GetLastError();
    v.failure = "cannot load " + path;
    if (const std::string why = platform::win::lastLoadFailure(); !why.empty())
      v.failure += ": " + why;
    v.failure += " (error " + std::to_string(code) + ")";
    return v;
  }
  auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
  if (!entry) {
    FreeLibrary(module);
    v.failure = "no DS_Entry in " + path;
    return v;
  }
  // The manager asks as an application of its own that never opens the source.
  TW_IDENTITY asker{};
  // Far from the Ids in use, which count up from 1.
  asker.Id = 0xFFFFFFFFu;
  const TW_UINT16 rc = call(entry, &asker, DG_CONTROL, DAT_IDENTITY, MSG_GET, &v.identity);
  FreeLibrary(module);
  if (rc != TWRC_SUCCESS)
    v.failure = "the source gave no identity: " + path;
  else
    v.good = true;
  return v;
}

Verdict SourceManager::State::verdictFor(const std::string& path) {
  // What the loader would refuse is refused here, without a process.
  if (platform::win::checkLibraryFile(path.c_str()).empty()) {
    // This refusal is not remembered, so the file is checked again the next time.
    Verdict v;
    v.failure = "cannot load " + path;
    if (const std::string why = platform::win::lastLoadFailure(); !why.empty())
      v.failure += ": " + why;
    v.failure += " (error " + std::to_string(GetLastError()) + ")";
    return v;
  }
  FileKey key;
  // Taken before the load: if the file changes during it, the verdict carries the old key and the
  // new content is tried again.
  const bool keyed = keyOf(path, &key);
  if (keyed)
    for (const Verdict& v : verdicts)
      if (v.key == key) return v;
  // A program given to setProbe is kept; only an empty one is looked up.
  if (probeProgram.empty()) probeProgram = probeBesideLibrary();
  Verdict v;
  const ProbeRun run =
      isProgram(probeProgram) ? runProbe(probeProgram, path, probeLimit) : ProbeRun{};
  if (run.started) {
    v = verdictOfRun(path, run, probeLimit);
  } else {
    if (!toldNoProbe) {
      toldNoProbe = true;
      std::fprintf(stderr,
                   "TWAIN source manager: %s cannot be started; data sources are loaded "
                   "into this program untested\n",
                   probeProgram.empty() ? kProbeProgramName : probeProgram.c_str());
    }
    v = loadInProcess(path);
  }
  v.key = key;
  // Failures are remembered as well, time-outs included, until the file changes or setProbe clears
  // them. Without a key there is nothing to find the verdict by.
  if (keyed) verdicts.push_back(v);
  return v;
}

bool SourceManager::addSource(const std::string& path, std::string* error) {
  auto failWith = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  std::lock_guard lock(s_->mutex);
  // The recursive lock lets a source's own code get this far; no other source is loaded inside its
  // call.
  if (s_->depth > 0) return failWith("the source manager is busy");
  if (path.empty() || path[0] != '/') return failWith("not an absolute path: " + path);
  const Verdict verdict = s_->verdictFor(path);
  if (!verdict.good) return failWith(verdict.failure);
  TW_IDENTITY identity = verdict.identity;
  identity.Id = 0;
  // The names were filled in by the source, so each is ended inside its array before it is listed
  // or copied out.
  identity.ProductName[sizeof(TW_STR32) - 1] = '\0';
  identity.Manufacturer[sizeof(TW_STR32) - 1] = '\0';
  identity.ProductFamily[sizeof(TW_STR32) - 1] = '\0';
  // A path is listed once: adding it again refreshes the identity and keeps its place.
  for (auto& k : s_->known)
    if (k.path == path) {
      k.identity = identity;
      return true;
    }
  s_->known.push_back({path, identity});
  return true;
}

void SourceManager::setProbe(const std::string& program, std::chrono::milliseconds limit) {
  std::lock_guard lock(s_->mutex);
  s_->probeProgram = program;
  s_->probeLimit = limit;
  // Old verdicts came from another program or limit, so each file is tried afresh.
  s_->verdicts.clear();
  s_->toldNoProbe = false;
}

// Empty for an unknown application and for a failure that gave no text. Reading the condition
// through DAT_STATUS does not clear it.
std::string SourceManager::failureReason(TW_UINT32 application) const {
  std::lock_guard lock(s_->mutex);
  for (const auto& a : s_->applications)
    if (a.identity.Id == application) return a.reason;
  return {};
}

// Returns how many files were accepted, counting those already known. Each refused file adds one
// text to `skipped`, when that is given.
std::size_t SourceManager::addSourcesIn(const std::string& folder,
                                        std::vector<std::string>* skipped) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path root = fs::absolute(folder, ec);
  if (ec || !fs::is_directory(root, ec)) return 0;
  auto it =
      fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
  // An error ends the walk without an exception; the files found up to then are still added.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      // Entries directly in the root have depth 0, so root/a/b/x.ds is found, while a folder
      // inside b is not entered.
      if (it.depth() >= 2) it.disable_recursion_pending();
      continue;
    }
    const std::string name = it->path().filename().string();
    // The ending is case-sensitive and needs a name before it: ".ds" alone is not taken.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ds") == 0 && it->is_regular_file(ec))
      files.push_back(it->path().string());
  }
  // Directory order is arbitrary; sorting makes the list, and with it the first source that serves
  // as default, the same on each run.
  std::sort(files.begin(), files.end());
  std::size_t added = 0;
  for (const auto& f : files) {
    std::string error;
    if (addSource(f, &error))
      ++added;
    else if (skipped)
      skipped->push_back(error);
  }
  return added;
}

void SourceManager::forgetSources() {
  std::lock_guard lock(s_->mutex);
  // Only the list is emptied: open sources keep running and the verdicts stay, so adding an
  // unchanged file again needs no new probe.
  s_->known.clear();
}

std::vector<TW_IDENTITY> SourceManager::knownSources() const {
  std::lock_guard lock(s_->mutex);
  std::vector<TW_IDENTITY> list;
  for (const auto& k : s_->known) list.push_back(k.identity);
  return list;
}

bool SourceManager::takeNotification(TW_UINT32 application, Notification* out) {
  std::lock_guard lock(s_->mutex);
  for (auto& a : s_->applications) {
    if (a.identity.Id != application || a.queue.empty()) continue;
    // Oldest first. With a null `out` the notification is dropped unseen.
    if (out) *out = a.queue.front();
    a.queue.pop_front();
    return true;
  }
  return false;
}

std::size_t SourceManager::queuedNotifications(TW_UINT32 application) const {
  std::lock_guard lock(s_->mutex);
  for (const auto& a : s_->applications)
    if (a.identity.Id == application) return a.queue.size();
  return 0;
}

std::size_t SourceManager::openSources() const {
  std::lock_guard lock(s_->mutex);
  return s_->open.size();
}

// Queues a message from an open source for the application that opened it, and for no other. A
// refusal is told to the source by the return code alone; no condition is recorded.
TW_UINT16 SourceManager::State::notification(pTW_IDENTITY origin, pTW_IDENTITY dest,
                                             TW_UINT16 msg) {
  OpenSource* src = source(origin->Id);
  if (!src || !dest || dest->Id != src->application) return TWRC_FAILURE;
  if (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ && msg != MSG_CLOSEDSOK &&
      msg != MSG_DEVICEEVENT)
    return TWRC_FAILURE;
  AppEntry* app = application(dest);
  // A full queue turns the new message away and keeps the older ones.
  if (!app || app->queue.size() >= kMaxQueued) return TWRC_FAILURE;
  app->queue.push_back({src->id, msg});
  return TWRC_SUCCESS;
}

// Picks a known source by product name, has its file judged, loads it and sends it MSG_OPENDS. If
// the source refuses, all of this is undone and its reason becomes the application's condition.
TW_UINT16 SourceManager::State::openSource(AppEntry* app, pTW_IDENTITY origin, TW_IDENTITY* data) {
  if (!data) return fail(app, TWCC_BADVALUE);
  const KnownSource* chosen = nullptr;
  for (const auto& k : known) {
    // An empty name takes the first known source.
    if (data->ProductName[0] == '\0' || sameName(k.identity.ProductName, data->ProductName)) {
      chosen = &k;
      break;
    }
  }
  if (!chosen) return fail(app, TWCC_NODS);
  // Loaded here only once its first load elsewhere went well; a file that
  // changed since is tried again first.
  const std::string path = chosen->path;
  if (const Verdict verdict = verdictFor(path); !verdict.good)
    return fail(app, TWCC_NODS, verdict.failure);
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    std::string why = "cannot load " + path;
    if (const std::string text = platform::win::lastLoadFailure(); !text.empty())
      why += ": " + text;
    return fail(app, TWCC_NODS, why);
  }
  auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
  if (!entry) {
    FreeLibrary(module);
    return fail(app, TWCC_NODS);
  }
  // The source works on a copy with a fresh Id; the caller's structure is written only after
  // success.
  TW_IDENTITY identity = chosen->identity;
  identity.Id = nextId++;
  // Known before the call, so that notifications sent while it opens arrive.
  open.push_back({identity.Id, app->identity.Id, module, entry, identity});
  bool escaped = false;
  const TW_UINT16 rc =
      call(entry, origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity, &escaped);
  if (rc == TWRC_SUCCESS) {
    *data = identity;
    return TWRC_SUCCESS;
  }
  // Chosen from most to least certain: an exception gives TWCC_BUMMER, otherwise the source is
  // asked for its own status, and this value stays when it does not answer.
  TW_UINT16 condition = TWCC_OPERATIONERROR;
  if (escaped) {
    condition = TWCC_BUMMER;
  } else if (rc == TWRC_NOTDSEVENT) {
    condition = TWCC_MAXCONNECTIONS;  // open in another application
  } else {
    TW_STATUS status{};
    if (call(entry, origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS)
      condition = status.ConditionCode;
  }
  // The entry and its queued notifications go before the library, so nothing refers to unloaded
  // code.
  std::erase_if(open, [&](const OpenSource& s) { return s.id == identity.Id; });
  dropNotificationsOf(identity.Id);
  FreeLibrary(module);
  app = application(origin);  // the vector may have moved
  fail(app, condition);
  // The source's own return code is passed on, which need not be TWRC_FAILURE.
  return rc;
}

TW_UINT16 SourceManager::State::closeSource(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 sourceId,
                                            TW_MEMREF data) {
  OpenSource* src = source(sourceId);
  // An application can close only the sources it opened itself.
  if (!src || src->application != app->identity.Id) return fail(app, TWCC_BADDEST);
  const DSENTRYPROC entry = src->entry;
  const TW_UINT16 rc = call(entry, origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, data);
  // A source that refuses to close stays open and loaded.
  if (rc != TWRC_SUCCESS) return rc;
  // Looked up again because the source's code has run since, and the old pointer goes into a
  // vector.
  src = source(sourceId);
  if (src) {
    HMODULE module = src->module;
    std::erase_if(open, [&](const OpenSource& s) { return s.id == sourceId; });
    dropNotificationsOf(sourceId);
    FreeLibrary(module);
  }
  return TWRC_SUCCESS;
}

// Answers calls without a destination. Opening the manager and reading the status work without an
// application entry; the identity calls further down need one.
TW_UINT16 SourceManager::State::toManager(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 dg,
                                          TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg != DG_CONTROL) return fail(app, TWCC_BADPROTOCOL);
  if (dat == DAT_PARENT) {
    if (msg == MSG_OPENDSM) {
      // A second opening with an Id already in use is out of sequence.
      if (app) return fail(app, TWCC_SEQERROR);
      AppEntry fresh;
      fresh.identity = *origin;
      fresh.identity.Id = nextId++;
      // The caller learns its Id here and must send it in each later call, as entries are found by
      // it.
      origin->Id = fresh.identity.Id;
      applications.push_back(fresh);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
      if (!app) return fail(nullptr, TWCC_SEQERROR);
      // The manager cannot be closed while the application still has a source open.
      for (const auto& s : open)
        if (s.application == app->identity.Id) return fail(app, TWCC_SEQERROR);
      // Copied first, because `app` points into the vector that the erase rearranges.
      const TW_UINT32 id = app->identity.Id;
      std::erase_if(applications, [&](const AppEntry& a) { return a.identity.Id == id; });
      return TWRC_SUCCESS;
    }
    return fail(app, TWCC_BADPROTOCOL);
  }
  if (dat == DAT_STATUS) {
    if (msg != MSG_GET) return fail(app, TWCC_BADPROTOCOL);
    if (!data) return fail(app, TWCC_BADVALUE);
    auto* status = static_cast<TW_STATUS*>(data);
    // Reading resets it: a second MSG_GET without a new failure in between returns TWCC_SUCCESS.
    TW_UINT16& condition = app ? app->condition : unknownCondition;
    status->ConditionCode = condition;
    status->Reserved = 0;
    condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (!app) return fail(nullptr, TWCC_SEQERROR);
  if (dat != DAT_IDENTITY) return fail(app, TWCC_BADPROTOCOL);
  auto* identity = static_cast<TW_IDENTITY*>(data);
  switch (msg) {
    case MSG_GETFIRST:
    case MSG_GETNEXT:
    case MSG_GETDEFAULT:
    case MSG_USERSELECT: {
      if (!identity) return fail(app, TWCC_BADVALUE);
      // Each message but MSG_GETNEXT starts over at the first source. With two known, MSG_GETFIRST
      // gives the first, MSG_GETNEXT the second, and another MSG_GETNEXT TWRC_ENDOFLIST.
      if (msg != MSG_GETNEXT) app->nextListed = 0;
      if (app->nextListed >= known.size()) {
        // With no source known, a listing merely ends, while asking for a default or a selection
        // fails.
        if (msg == MSG_GETNEXT || msg == MSG_GETFIRST) return TWRC_ENDOFLIST;
        return fail(app, TWCC_NODS);
      }
      *identity = known[app->nextListed].identity;
      // Default and selection both return the first source and leave the index at 0, so a
      // MSG_GETNEXT after them returns that source again.
      if (msg != MSG_GETDEFAULT && msg != MSG_USERSELECT) ++app->nextListed;
      return TWRC_SUCCESS;
    }
    case MSG_OPENDS:
      return openSource(app, origin, identity);
    case MSG_CLOSEDS:
      if (!identity) return fail(app, TWCC_BADVALUE);
      return closeSource(app, origin, identity->Id, data);
    default:
      return fail(app, TWCC_BADPROTOCOL);
  }
}

// The order of the tests matters. Notifications come first, since they may arrive while a source
// is being called; after that, a call made during another is refused as out of sequence.
TW_UINT16 SourceManager::entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data) {
  std::lock_guard lock(s_->mutex);
  if (!origin) return s_->fail(nullptr, TWCC_BADVALUE);
  // A source's notification, possibly sent from inside its own DS_Entry.
  if (dg == DG_CONTROL && dat == DAT_NULL && s_->source(origin->Id))
    return s_->notification(origin, dest, msg);
  AppEntry* app = s_->application(origin);
  if (s_->depth > 0) return s_->fail(app, TWCC_SEQERROR);
  if (!dest) return s_->toManager(app, origin, dg, dat, msg, data);
  if (!app) return s_->fail(nullptr, TWCC_SEQERROR);
  // Closing is not merely forwarded: the manager must also drop its entry and unload the library,
  // whichever way the message was addressed.
  if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS)
    return s_->closeSource(app, origin, dest->Id, data);
  OpenSource* src = s_->source(dest->Id);
  // A source answers only to the application that opened it.
  if (!src || src->application != app->identity.Id) return s_->fail(app, TWCC_BADDEST);
  bool escaped = false;
  const TW_UINT16 rc = s_->call(src->entry, origin, dg, dat, msg, data, &escaped);
  // Only an exception sets the manager's condition; after an ordinary failure the application asks
  // the source for its status. The entry is looked up again because the source's code has run.
  if (escaped) s_->fail(s_->application(origin), TWCC_BUMMER);
  return rc;
}

}  // namespace platform::twain

// C linkage keeps the name plain, so that it can be looked up as "DSM_Entry". The single manager
// behind it serves every caller in the process.
extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF data) {
  try {
    return platform::twain::SourceManager::instance().entry(origin, dest, DG, DAT, MSG, data);
  } catch (...) {
    return TWRC_FAILURE;  // nothing crosses the entry point
  }
}
