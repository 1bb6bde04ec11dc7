/*
 * Turns the configured camera list into Camera objects and keeps their plugged state in step with
 * a file in the state folder. configure() builds the cameras, applies the file's set and hands
 * that set to a watch thread, which compares each later reading with the last one applied. Changes
 * from the thread and from unplug() and plug() both end in announce(). Locks nest in one order:
 * fileMutex_ first, then the watch's own mutex or the simulator's mutex_. Neither fileMutex_ nor
 * mutex_ is held while listeners run.
 */
#include "platform/camsim/Simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "common/Text.h"
#include "platform/camsim/PlugControl.h"

namespace platform::camsim {

namespace {

// The whole string must be a number: from_chars stops at the first non-digit, so the end check
// rejects "12x", and a value beyond 32 bits fails through ec.
bool parseNumber(std::string_view s, std::uint32_t* out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool parseEntry(std::string_view entry, int position, CameraConfig* c, std::string* why) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running to i == entry.size() pushes the last part too, so parts[0] exists even without a
  // slash.
  for (std::size_t i = 0; i <= entry.size(); ++i) {
    if (i == entry.size() || entry[i] == '/') {
      parts.push_back(common::TrimBlanks(entry.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view head = parts[0];
  std::string_view serial;
  // The serial number is cut off first, because the colour letter stands before the colon:
  // "423m:2000001" leaves "423m" as head.
  if (const std::size_t colon = head.find(':'); colon != std::string_view::npos) {
    serial = common::TrimBlanks(head.substr(colon + 1));
    head = common::TrimBlanks(head.substr(0, colon));
  }
  if (!head.empty() &&
      (head.back() == 'c' || head.back() == 'm' || head.back() == 'C' || head.back() == 'M')) {
    c->monochrome = head.back() == 'm' || head.back() == 'M';
    head.remove_suffix(1);
  }
  if (!parseNumber(head, &c->model) || c->model == 0) {
    *why = "bad model";
    return false;
  }
  // The first accepted entry with model 160 gets 160 * 100000 + 0 + 1 = 16000001. A colon with
  // nothing after it gets the default as well.
  if (serial.empty()) {
    c->serial = c->model * 100000u + std::uint32_t(position) + 1;
  } else if (!parseNumber(serial, &c->serial) || c->serial == 0) {
    *why = "bad serial number";
    return false;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "uncalibrated")
      c->uncalibrated = true;
    else if (parts[i] == "usb1")
      c->usb1 = true;
    else if (parts[i] == "noopen")
      c->noOpen = true;
    else if (parts[i] == "reversed")
      c->reversedX = c->reversedY = true;
    else if (parts[i] == "reversedx")
      c->reversedX = true;
    else if (parts[i] == "reversedy")
      c->reversedY = true;
    else if (parts[i] == "slide")
      c->slide = true;
    else if (parts[i] == "clip254")
      c->clip254 = true;
    else {
      *why = "unknown option '" + std::string(parts[i]) + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<CameraConfig> parseSimConfig(std::string_view text, std::string* errors) {
  std::vector<CameraConfig> out;
  text = common::TrimBlanks(text);
  if (text.empty()) text = "160c";
  // Holds for the whole text alone; inside a list "none" is parsed as an entry and fails as a bad
  // model.
  if (text == "none") return out;
  std::set<std::uint32_t> serials;
  std::size_t start = 0;
  int position = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != ',') continue;
    const std::string_view entry = common::TrimBlanks(text.substr(start, i - start));
    start = i + 1;
    if (entry.empty()) continue;
    CameraConfig c;
    std::string why;
    if (!parseEntry(entry, position, &c, &why)) {
      if (errors) *errors += "QUENFOR_SIM: '" + std::string(entry) + "': " + why + "\n";
      continue;
    }
    // The first entry with a serial number keeps it. Serial numbers must differ because the
    // "unplugged" file and findBySerial() identify cameras by them.
    if (!serials.insert(c.serial).second) {
      if (errors)
        *errors += "QUENFOR_SIM: '" + std::string(entry) + "': serial number used twice\n";
      continue;
    }
    out.push_back(c);
    // Rejected entries do not advance the position, so in "x,160c" the second entry still gets
    // 16000001.
    ++position;
  }
  return out;
}

// The watch of the state folder's "unplugged" file: a thread that waits on an
// inotify watch of the folder (or, when there is no inotify, looks at the file
// every half second) and applies each change of the file's set. A folder that
// does not exist yet is looked for every half second.
class Simulator::Watch {
 public:
  // Without the eventfd no thread starts, since nothing could wake it from an endless poll. The
  // thread may run before the Simulator's constructor has finished; it leaves the simulator alone
  // until retarget() gives it a folder.
  explicit Watch(Simulator& sim) : sim_(sim) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~Watch() {
    // The flag is set before the wake so that the woken loop sees it, and the descriptors are
    // closed after the join because the thread polls them.
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Watches this folder from now on; `applied` is its file's set as the
  // cameras already show it.
  void retarget(std::string folder, std::set<std::uint32_t> applied) {
    {
      std::lock_guard lock(mutex_);
      pendingFolder_ = std::move(folder);
      pendingApplied_ = std::move(applied);
      pending_ = true;
    }
    wake();
  }

 private:
  void wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void run() {
    while (!stop_.load()) {
      takePending();
      // Tried on each pass while there is no watch, so a folder created later is picked up within
      // about half a second.
      if (wd_ < 0 && !folder_.empty() && inotify_ >= 0) {
        wd_ = ::inotify_add_watch(inotify_, folder_.c_str(),
                                  IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        // The file may have changed before the watch was there.
        if (wd_ >= 0) rescan();
      }
      const bool polling = !folder_.empty() && wd_ < 0;
      pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
      const int rc = ::poll(fds, inotify_ >= 0 ? 2 : 1, polling ? 500 : -1);
      if (rc < 0 && errno != EINTR) break;
      // Reading resets the eventfd's counter; otherwise poll would return at once on every pass.
      // Several wakes before this point merge into one.
      if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] const ssize_t n = ::read(wake_, &value, sizeof value);
      }
      // With inotify at hand a timeout needs no rescan: the next pass tries to add the watch and
      // rescans when that succeeds.
      bool changed = polling && inotify_ < 0;
      if (inotify_ >= 0 && (fds[1].revents & POLLIN)) changed |= readEvents();
      if (changed) rescan();
    }
  }

  void takePending() {
    std::lock_guard lock(mutex_);
    if (!pending_) return;
    pending_ = false;
    // An unchanged folder keeps its watch; for a new one wd_ = -1 makes run() add another.
    if (wd_ >= 0 && pendingFolder_ != folder_) {
      ::inotify_rm_watch(inotify_, wd_);
      wd_ = -1;
    }
    folder_ = std::move(pendingFolder_);
    applied_ = std::move(pendingApplied_);
  }

  // True when an event concerns the file or the folder itself.
  bool readEvents() {
    bool relevant = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        // Events were lost, so the file must be read again. This event carries no watch
        // descriptor, so the test has to come before the one on wd.
        if (e->mask & IN_Q_OVERFLOW) relevant = true;
        // Events of a watch already removed can still be queued after a change of folder.
        if (e->wd != wd_ || wd_ < 0) continue;
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          // The kernel has dropped the watch; -1 sends run() back to looking for the folder.
          if (e->mask & IN_IGNORED) wd_ = -1;
          relevant = true;
        } else if (e->len > 0 && std::strcmp(e->name, kUnpluggedFileName) == 0) {
          relevant = true;
        }
      }
    }
    return relevant;
  }

  void rescan() {
    std::vector<Change> changes;
    {
      // Held from taking the pending set to storing the new one, so configure() cannot swap the
      // cameras between reading the file and applying it.
      std::lock_guard files(sim_.fileMutex_);
      takePending();  // cameras built meanwhile: their folder and file as they were read
      std::set<std::uint32_t> now = readUnplugged(folder_);
      changes = sim_.applyUnplugged(applied_, now);
      applied_ = std::move(now);
    }
    sim_.announce(changes);
  }

  Simulator& sim_;
  int inotify_ = -1;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool pending_ = false;
  std::string pendingFolder_;
  std::set<std::uint32_t> pendingApplied_;
  // The thread's own.
  std::string folder_;
  int wd_ = -1;
  std::set<std::uint32_t> applied_;
  std::thread thread_;
};

Simulator& Simulator::instance() {
  static Simulator s;
  return s;
}

// The watch must exist before reload(), which ends in retarget().
Simulator::Simulator() : watch_(std::make_unique<Watch>(*this)) {
  reload();
}

Simulator::~Simulator() {
  // Joins the thread while the mutexes, cameras and listeners it uses still exist.
  watch_.reset();
}

void Simulator::reload() {
  std::string errors;
  const char* env = std::getenv("QUENFOR_SIM");
  const auto configs = parseSimConfig(env ? env : "", &errors);
  if (!errors.empty()) std::fputs(errors.c_str(), stderr);
  configure(configs);
}

void Simulator::configure(const std::vector<CameraConfig>& cameras) {
  std::vector<std::shared_ptr<Camera>> built;
  for (const CameraConfig& c : cameras) built.push_back(std::make_shared<Camera>(c));
  std::lock_guard files(fileMutex_);
  const std::string folder = Camera::stateFolder();
  std::set<std::uint32_t> out = readUnplugged(folder);
  // Set before the cameras are listed, so nobody sees them in the wrong state and no listener is
  // called.
  for (const auto& c : built)
    if (out.count(c->serial())) c->setAttached(false);
  {
    std::lock_guard lock(mutex_);
    cameras_ = std::move(built);
  }
  // Still under fileMutex_: a rescan that waits for it then takes this set as its baseline, not
  // the one of the former cameras.
  watch_->retarget(folder, std::move(out));
}

std::vector<std::shared_ptr<Camera>> Simulator::attached() const {
  std::lock_guard lock(mutex_);
  // The shared pointers keep the cameras alive after the lock is released, even if configure()
  // replaces the list.
  std::vector<std::shared_ptr<Camera>> out;
  for (const auto& c : cameras_)
    if (c->attached()) out.push_back(c);
  return out;
}

int Simulator::attachedCount() const {
  return int(attached().size());
}

std::vector<std::shared_ptr<Camera>> Simulator::all() const {
  std::lock_guard lock(mutex_);
  return cameras_;
}

std::shared_ptr<Camera> Simulator::findBySerial(std::uint32_t serial) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : cameras_)
    if (c->serial() == serial) return c;
  return nullptr;
}

bool Simulator::unplug(int index) {
  return setAttached(index, false);
}

bool Simulator::plug(int index) {
  return setAttached(index, true);
}

bool Simulator::setAttached(int index, bool on) {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= int(cameras_.size())) return false;
    Camera& camera = *cameras_[std::size_t(index)];
    // A camera already in the wanted state counts as success but is not announced.
    if (camera.attached() != on) {
      camera.setAttached(on);
      changes.push_back({camera.serial(), on});
    }
  }
  announce(changes);
  return true;
}

std::vector<Simulator::Change> Simulator::applyUnplugged(const std::set<std::uint32_t>& before,
                                                         const std::set<std::uint32_t>& now) {
  std::vector<Change> changes;
  std::lock_guard lock(mutex_);
  for (const auto& c : cameras_) {
    const bool wasOut = before.count(c->serial()) != 0;
    const bool isOut = now.count(c->serial()) != 0;
    // Acts on serial numbers that entered or left the file. A camera pulled out by unplug()
    // therefore stays out when the file changes for another one, and one already in the new state
    // is not announced twice.
    if (wasOut == isOut || c->attached() == !isOut) continue;
    c->setAttached(!isOut);
    changes.push_back({c->serial(), !isOut});
  }
  return changes;
}

int Simulator::addPlugListener(PlugListener listener) {
  std::lock_guard lock(listenersMutex_);
  const int id = nextListener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

bool Simulator::removePlugListener(int id) {
  // announce() holds this mutex while it calls listeners, which is what makes a removal wait for a
  // call in flight.
  std::lock_guard lock(listenersMutex_);
  const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                               [id](const auto& entry) { return entry.first == id; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void Simulator::announce(const std::vector<Change>& changes) {
  if (changes.empty()) return;
  std::lock_guard lock(listenersMutex_);
  for (const Change& change : changes)
    for (const auto& entry : listeners_) entry.second(change.serial, change.attached);
}

}  // namespace platform::camsim
