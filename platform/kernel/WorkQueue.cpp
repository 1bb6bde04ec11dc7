// The delayed work queue: one worker thread running items in order at PASSIVE_LEVEL.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/kernel/Control.h"
#include "platform/kernel/Ke.h"

namespace platform::kernel {
namespace {

struct WorkQueue {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<WORK_QUEUE_ITEM*> items;
  bool busy = false;
  bool started = false;
  KSEMAPHORE available{};

  void run() {
    ParticipantScope participant{ParticipantScope::Reserved{}};
    for (;;) {
      KeWaitForSingleObject(&available, Executive, KernelMode, FALSE, nullptr);
      WORK_QUEUE_ITEM* item;
      {
        std::lock_guard lock(mutex);
        // Each semaphore release in ExQueueWorkItem follows one push, so a wait that returns finds
        // an item here.
        item = items.front();
        items.pop_front();
        // Set under the same lock as the pop; otherwise drainWorkQueue could see an empty deque
        // and no busy flag while the item has yet to run.
        busy = true;
      }
      // Both fields are copied out before the call, because the item may no longer exist once the
      // routine runs.
      PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
      PVOID parameter = item->Parameter;
      routine(parameter);  // may free the item
      if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("work item returned at a raised IRQL");
      {
        std::lock_guard lock(mutex);
        busy = false;
      }
      idle.notify_all();
    }
  }
};

WorkQueue& queue() {
  // Allocated once and not deleted, since the detached worker keeps using it.
  static WorkQueue* q = [] {
    auto* w = new WorkQueue;
    KeInitializeSemaphore(&w->available, 0, 0x7FFFFFFF);
    return w;
  }();
  return *q;
}

}  // namespace

bool drainWorkQueue(std::chrono::milliseconds limit) {
  WorkQueue& q = queue();
  std::unique_lock lock(q.mutex);
  // Gives false when the limit passes first. A routine that drains its own queue waits out the
  // limit, as busy stays set until it returns.
  return q.idle.wait_for(lock, limit, [&] { return q.items.empty() && !q.busy; });
}

}  // namespace platform::kernel

using namespace platform::kernel;

void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WORK_QUEUE_TYPE) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) bugCheck("ExQueueWorkItem above DISPATCH_LEVEL");
  if (item == nullptr || item->WorkerRoutine == nullptr)
    bugCheck("ExQueueWorkItem without a routine");
  WorkQueue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    // A running item has already left the deque, so its routine may queue it again.
    for (auto* queued : q.items)
      if (queued == item) bugCheck("work item queued while it is still queued");
    q.items.push_back(item);
    if (!q.started) {
      q.started = true;
      // Reserved before the thread exists; run() takes up the reservation with Reserved{}.
      reserveParticipant();
      std::thread([&q] { q.run(); }).detach();
    }
  }
  KeReleaseSemaphore(&q.available, 0, 1, FALSE);
}
