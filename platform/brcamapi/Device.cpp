/*
 * Delivers live camera frames to registered callbacks and keeps the table of open devices by
 * handle. A Device streams on a thread of its own: streamLoop waits for the next frame time,
 * renders while it holds the sensor mutex and passes the buffer to the callbacks. A SensorLock
 * taken on another thread makes the loop pause, and a control change wakes it through streamWake_.
 * Closing takes the device out of the table first, then stops the thread and empties the callback
 * lists.
 */
#include "platform/brcamapi/Device.h"

#include <algorithm>
#include <map>

#include "platform/camsim/Clock.h"

namespace platform::brcamapi {

namespace {

constexpr std::size_t kMaxCallbacks = 32;

struct Handles {
  std::mutex mutex;
  std::map<BRCAM_HANDLE, std::shared_ptr<Device>> devices;
  BRCAM_HANDLE next = 0x1001;
  // At exit every streaming thread is stopped before the cameras go.
  ~Handles() { closeAllDevices(); }
};

Handles& handles() {
  static Handles h;
  return h;
}

}  // namespace

// ---- CallbackList --------------------------------------------------------------------------

std::int32_t CallbackList::add(BRCAM_FRAME_CALLBACK callback, void* context) {
  if (!callback) return -1;
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxCallbacks) return -1;
  const std::int32_t id = nextId_++;
  entries_.push_back({id, callback, context});
  return id;
}

// Once this returns true, the callback is not running on any other thread, so the caller may free
// its context there.
bool CallbackList::remove(std::int32_t id) {
  std::unique_lock lock(mutex_);
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  // Wait for a call of it on another thread; a call on this thread is the
  // caller itself (removal from inside the callback).
  const std::thread::id self = std::this_thread::get_id();
  idle_.wait(lock, [&] {
    return std::none_of(inFlight_.begin(), inFlight_.end(),
                        [&](const auto& f) { return f.first == id && f.second != self; });
  });
  return true;
}

// The ids are copied first because remove takes mutex_ itself and may wait. A callback added after
// the copy stays in the list.
void CallbackList::clear() {
  std::vector<std::int32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) ids.push_back(e.id);
  }
  for (std::int32_t id : ids) remove(id);
}

bool CallbackList::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

// Works from a snapshot of ids and looks each one up again before its call, so callbacks may add
// or remove entries while a frame is being delivered. One added during delivery first gets the
// next frame.
void CallbackList::deliver(std::uint8_t* data, std::uint32_t length) {
  std::vector<std::int32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) ids.push_back(e.id);
  }
  const std::thread::id self = std::this_thread::get_id();
  for (std::int32_t id : ids) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.id == id; });
      if (it == entries_.end()) continue;  // removed meanwhile
      entry = *it;
      // Recorded under the same lock as the lookup: remove either erases the entry before it is
      // found here or sees this record and waits.
      inFlight_.emplace_back(id, self);
    }
    // Called without mutex_, which add and remove need when the callback uses them.
    entry.callback(entry.context, data, length);
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find(inFlight_.begin(), inFlight_.end(), std::make_pair(id, self));
      if (it != inFlight_.end()) inFlight_.erase(it);
    }
    idle_.notify_all();
  }
}

// ---- Device ----------------------------------------------------------------------------------

Device::SensorLock::SensorLock(Device& device) : device_(device) {
  // Counted before the lock is obtained, so streamLoop already holds back while this thread is
  // still waiting for the sensor.
  device_.sensorWanted_.fetch_add(1);
  device_.sensor_.lock();
}

Device::SensorLock::~SensorLock() {
  device_.sensor_.unlock();
  device_.sensorWanted_.fetch_sub(1);
  // Through the stream's mutex, so that a stream about to wait sees the change.
  { std::lock_guard lock(device_.streamMutex_); }
  device_.streamWake_.notify_all();
}

Device::Device(BRCAM_HANDLE handle, std::shared_ptr<camsim::Camera> camera)
    : handle_(handle), camera_(std::move(camera)) {}

Device::~Device() {
  stopThread();
}

std::uint32_t Device::streamState() const {
  std::lock_guard lock(streamMutex_);
  return control_;
}

void Device::streamControl(std::uint32_t control) {
  if (control == 0) {
    stopThread();
    return;
  }
  std::lock_guard lock(streamMutex_);
  control_ = control;
  // Counts every control call, so even a repeat of the same value wakes the loop and restarts its
  // schedule.
  ++kick_;
  if (!thread_.joinable()) {
    // Each thread gets its own stop flag. After a stop from inside a callback, the old thread
    // still sees true while a new one runs with false.
    threadStop_ = std::make_shared<std::atomic<bool>>(false);
    // The thread's shared pointer keeps the Device alive until the loop ends, even when detached.
    // Dropping the other references therefore does not stop a stream.
    thread_ =
        std::thread([self = shared_from_this(), stop = threadStop_] { self->streamLoop(stop); });
    threadId_ = thread_.get_id();
  }
  streamWake_.notify_all();
}

void Device::stopThread() {
  std::thread t;
  {
    std::lock_guard lock(streamMutex_);
    control_ = 0;
    ++kick_;
    if (threadStop_) threadStop_->store(true);
    // Moving the thread out under the mutex lets just one caller join it. The join comes after the
    // unlock, since the loop needs streamMutex_ to finish.
    t = std::move(thread_);
    threadStop_.reset();
  }
  streamWake_.notify_all();
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id())
    t.detach();  // stopped from a callback: the thread ends when it returns
  else
    t.join();
}

void Device::close() {
  closed_.store(true);
  stopThread();
  streaming.clear();
  snapshot.clear();
}

void Device::streamLoop(std::shared_ptr<std::atomic<bool>> stop) {
  std::vector<std::uint8_t> frame;
  std::unique_lock lock(streamMutex_);
  double next = camsim::simNow() + camera_->frameInterval();
  std::uint64_t seenKick = kick_;
  while (!stop->load()) {
    if (control_ != 1 && control_ != 2) {
      streamWake_.wait(lock, [&] { return stop->load() || control_ == 1 || control_ == 2; });
      next = camsim::simNow() + camera_->frameInterval();
      seenKick = kick_;
      continue;
    }
    // Wait for the frame's time; a control change starts the schedule again.
    const auto deadline = camsim::realDeadline(next);
    // True means a stop or a control change; false means the deadline passed and a frame is due.
    if (streamWake_.wait_until(lock, deadline, [&] { return stop->load() || kick_ != seenKick; })) {
      seenKick = kick_;
      if (!stop->load()) next = camsim::simNow() + camera_->frameInterval();
      continue;
    }
    // A camera busy with a still, a high-resolution build or an adjustment
    // streams nothing; the schedule starts afresh once the sensor is free.
    if (sensorWanted_.load() > 0) {
      streamWake_.wait(lock, [&] {
        return stop->load() || kick_ != seenKick || sensorWanted_.load() == 0;
      });
      seenKick = kick_;
      if (!stop->load()) next = camsim::simNow() + camera_->frameInterval();
      continue;
    }
    // Released for rendering and callbacks, so that streamControl and stopThread can be called
    // meanwhile, also from a callback.
    lock.unlock();
    const double start = camsim::simNow();
    double interval = camera_->frameInterval();
    // Only tried, not waited for: if another thread took the sensor since the check above, this
    // frame is skipped.
    std::unique_lock sensorLock(sensor_, std::try_to_lock);
    if (sensorLock.owns_lock() && camera_->attached() && !closed_.load()) {
      if (!stop->load()) {
        const camsim::RenderJob job = camera_->liveJob();
        frame.resize(camsim::Camera::frameBytes(job.format));
        camera_->render(job, frame.data());
        camera_->afterLiveFrame(frame.data(), frame.size());
        streamedFrames.fetch_add(1);
        streaming.deliver(frame.data(), std::uint32_t(frame.size()));
      }
    }
    if (sensorLock.owns_lock()) sensorLock.unlock();
    interval = std::max(interval, 1e-6);
    next += interval;
    // Behind by more than a frame (a slow callback, a build): start afresh.
    if (next < start) next = start + interval;
    lock.lock();
  }
}

// ---- Handles -----------------------------------------------------------------------------------

std::shared_ptr<Device> findDevice(BRCAM_HANDLE handle) {
  Handles& h = handles();
  std::lock_guard lock(h.mutex);
  const auto it = h.devices.find(handle);
  return it == h.devices.end() ? nullptr : it->second;
}

BRCAM_HANDLE openDevice(std::shared_ptr<camsim::Camera> camera, std::uint32_t* error) {
  Handles& h = handles();
  // Held from the search to the insertion, so two callers cannot both open the same camera.
  std::lock_guard lock(h.mutex);
  for (const auto& [handle, device] : h.devices) {
    if (device->cameraPtr() == camera) {
      *error = BRCAM_ERR_BUSY;
      return 0;
    }
  }
  camera->powerOn();
  const BRCAM_HANDLE handle = h.next++;
  // 0 is the failure result, so it is not given out as a handle.
  if (h.next == 0) h.next = 0x1001;
  h.devices[handle] = std::make_shared<Device>(handle, std::move(camera));
  return handle;
}

bool closeDevice(BRCAM_HANDLE handle) {
  std::shared_ptr<Device> device;
  {
    Handles& h = handles();
    std::lock_guard lock(h.mutex);
    const auto it = h.devices.find(handle);
    if (it == h.devices.end()) return false;
    device = it->second;
    h.devices.erase(it);
  }
  // Closed outside the table's mutex, because close may wait for a callback that itself calls
  // findDevice.
  device->close();
  return true;
}

void closeAllDevices() {
  std::map<BRCAM_HANDLE, std::shared_ptr<Device>> devices;
  {
    Handles& h = handles();
    std::lock_guard lock(h.mutex);
    devices.swap(h.devices);
  }
  for (auto& [handle, device] : devices) device->close();
}

}  // namespace platform::brcamapi
