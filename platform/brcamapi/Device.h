// An open camera of the device library: its handle, callbacks, streaming
// thread and colour state, over one simulated camera.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/brcamapi/brcamapi.h"
#include "platform/camsim/Camera.h"

namespace platform::brcamapi {

// Registered frame callbacks. deliver() calls each of them with a frame; a
// removal waits for a call in flight on another thread.
class CallbackList {
 public:
  // -1 when the callback is null or the list is full.
  std::int32_t add(BRCAM_FRAME_CALLBACK callback, void* context);
  bool remove(std::int32_t id);
  void clear();
  bool empty() const;
  void deliver(std::uint8_t* data, std::uint32_t length);

 private:
  struct Entry {
    std::int32_t id;
    BRCAM_FRAME_CALLBACK callback;
    void* context;
  };
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::int32_t, std::thread::id>> inFlight_;
  std::int32_t nextId_ = 1;
};

class Device : public std::enable_shared_from_this<Device> {
 public:
  Device(BRCAM_HANDLE handle, std::shared_ptr<camsim::Camera> camera);
  ~Device();

  BRCAM_HANDLE handle() const { return handle_; }
  camsim::Camera& camera() { return *camera_; }
  const std::shared_ptr<camsim::Camera>& cameraPtr() const { return camera_; }
  bool usable() const { return !closed_.load() && camera_->attached(); }
  bool closed() const { return closed_.load(); }

  // control: 0 stop, 1 and 2 stream, 3 pause.
  void streamControl(std::uint32_t control);
  std::uint32_t streamState() const;
  // Stops streaming, drops the callbacks and marks the handle closed.
  void close();

  CallbackList streaming;
  CallbackList snapshot;

  // The sensor, held while a frame is produced and delivered (stream, video,
  // snapshot, high-resolution build, adjustments), so that callbacks see one
  // frame at a time. Every user but the stream takes it through SensorLock,
  // which the stream yields to: it skips its frames while a SensorLock waits or
  // holds the sensor, so the user gets it once the frame in flight is out.
  class SensorLock {
   public:
    explicit SensorLock(Device& device);
    ~SensorLock();
    SensorLock(const SensorLock&) = delete;
    SensorLock& operator=(const SensorLock&) = delete;

   private:
    Device& device_;
  };

  // Colour: the custom matrix (row by row, RGB order) and whether one was set.
  std::mutex colourMutex;
  std::array<float, 9> customMatrix{};
  bool hasCustomMatrix = false;

  // The display window of the device library (kept, not drawn).
  struct DisplayWindow {
    bool exists = false;
    std::string title;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
  };
  std::mutex displayMutex;
  DisplayWindow display;

  // Frames delivered by the streaming thread since the handle was opened.
  std::atomic<std::uint64_t> streamedFrames{0};

 private:
  void stopThread();
  void streamLoop(std::shared_ptr<std::atomic<bool>> stop);

  const BRCAM_HANDLE handle_;
  const std::shared_ptr<camsim::Camera> camera_;
  std::atomic<bool> closed_{false};

  std::recursive_mutex sensor_;
  std::atomic<int> sensorWanted_{0};  // SensorLocks waiting or held

  mutable std::mutex streamMutex_;
  std::condition_variable streamWake_;
  std::uint32_t control_ = 0;
  std::uint64_t kick_ = 0;  // bumped on every control change
  std::thread thread_;
  std::thread::id threadId_;
  std::shared_ptr<std::atomic<bool>> threadStop_;
};

// The open handles.
std::shared_ptr<Device> findDevice(BRCAM_HANDLE handle);
BRCAM_HANDLE openDevice(std::shared_ptr<camsim::Camera> camera, std::uint32_t* error);
bool closeDevice(BRCAM_HANDLE handle);
void closeAllDevices();

}  // namespace platform::brcamapi
