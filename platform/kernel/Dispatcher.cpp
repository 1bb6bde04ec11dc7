// IRQL, spin locks, dispatcher objects and waits on the virtual clock.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Control.h"
#include "platform/kernel/Ke.h"

namespace platform::kernel {

// Simulates IRQLs, spin locks, events, mutexes, semaphores and timed waits on a clock that can
// jump ahead. Blocking goes through waitOn, which queues a Waiter in the shared Dispatcher and
// sleeps on its single condition variable. Signalling an object or moving the clock counts the
// released participants as running before they actually wake, so tryAdvance cannot jump past them.
// The dispatcher's mutex guards object states, waiters and clock, while IRQL and scope depth
// belong to each thread. Objects must be initialised before use, and a broken rule ends the
// process through bugCheck.
void bugCheck(const std::string& what) {
  std::fprintf(stderr, "*** KERNEL BUG CHECK: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {

// Written by the KeInitialize functions for events, mutexes and semaphores and tested by
// checkObject.
constexpr UCHAR kSignature = 0x5A;
constexpr UCHAR kEventNotification = 1;
constexpr UCHAR kEventSynchronization = 2;
constexpr UCHAR kMutex = 3;
constexpr UCHAR kSemaphore = 4;
// Deadline of a wait without a time-out; larger than any real one, so it also serves as the
// starting value for a minimum.
constexpr LONGLONG kNever = std::numeric_limits<LONGLONG>::max();
// 1 January 2020 in 100 ns units since 1601, so that times look like times.
constexpr LONGLONG kStartTime = 132223104000000000LL;

struct ThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  int participantDepth = 0;
  // Lets KeLowerIrql refuse to drop below DISPATCH_LEVEL while a lock is held.
  int spinLocksHeld = 0;
};
thread_local ThreadState tls;

// The address of a thread-local variable differs between living threads and is not null, so 0 can
// stand for "no owner".
ULONG_PTR threadToken() {
  static thread_local char tag;
  return reinterpret_cast<ULONG_PTR>(&tag);
}

// Lives on the stack of waitOn, which must take it off the list before returning.
struct Waiter {
  DISPATCHER_HEADER* object;  // null for a delay
  LONGLONG deadline;
  bool participant;
  bool woken;  // counted as running again by whoever woke it
};

struct Dispatcher {
  std::mutex mutex;
  std::condition_variable cv;
  LONGLONG now = kStartTime;
  std::vector<Waiter*> waiters;
  int running = 0;  // participant threads not blocked in a kernel wait
  // Number of living ClockHold objects; automatic jumps need it to be 0.
  int holds = 0;
  bool autoAdvance = true;
  std::chrono::microseconds grace{1000};
  // Start of the current grace period; signals and clock changes move it forward.
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  bool realTime = false;  // the clock follows the real clock from realBase on
  std::chrono::steady_clock::time_point realBase;
  LONGLONG virtualBase = 0;
};

thread_local bool privilegedCaller = false;

Dispatcher& dispatcher() {
  static Dispatcher* d = new Dispatcher;  // lives as long as any thread may wait
  return *d;
}

void checkObject(const DISPATCHER_HEADER* h, const char* what) {
  if (h == nullptr) bugCheck(std::string(what) + ": null object");
  if (h->Signature != kSignature) bugCheck(std::string(what) + ": object was never initialised");
}

// Answers for the calling thread: a mutex also counts as available to the thread that already owns
// it, which allows recursive waits.
bool satisfiable(const DISPATCHER_HEADER* h) {
  if (h == nullptr) return false;
  if (h->Type == kMutex) {
    auto* m = reinterpret_cast<const KMUTEX*>(h);
    return h->SignalState > 0 || m->OwnerThread == threadToken();
  }
  return h->SignalState > 0;
}

// For a waiter other than the calling thread.
bool satisfiableFor(const Waiter* w) {
  const DISPATCHER_HEADER* h = w->object;
  if (h == nullptr) return false;
  // No ownership test is needed for a mutex, because its owner would have been let through at once
  // and not be waiting.
  return h->SignalState > 0;
}

// Takes what a successful wait uses up. A notification event stays signalled; a free mutex goes
// from 1 to 0, and a recursive wait by its owner from 0 to -1.
void consume(DISPATCHER_HEADER* h) {
  switch (h->Type) {
    case kEventSynchronization:
      h->SignalState = 0;
      break;
    case kMutex: {
      auto* m = reinterpret_cast<KMUTEX*>(h);
      if (h->SignalState > 0) m->OwnerThread = threadToken();
      h->SignalState -= 1;
      break;
    }
    case kSemaphore:
      h->SignalState -= 1;
      break;
    default:
      break;
  }
}

// Called with the lock held after an object became signalled: participants that
// can now go on count as running at once, so the clock does not run ahead of them.
void wakeWaiters(Dispatcher& d, DISPATCHER_HEADER* h) {
  // Counts how many waiters the object can release. A semaphore at 2 with three waiters marks the
  // first two; a notification event marks all of them.
  LONG units = 0;
  if (h->Type == kEventNotification)
    units = std::numeric_limits<LONG>::max();
  else
    units = std::max<LONG>(h->SignalState, 0);
  for (Waiter* w : d.waiters) {
    if (units <= 0) break;
    if (w->object != h) continue;
    --units;
    // The woken flag keeps a thread from being added to running twice when it is signalled again
    // before it gets to run.
    if (w->participant && !w->woken) {
      w->woken = true;
      ++d.running;
    }
  }
  d.lastActivity = std::chrono::steady_clock::now();
  // Waiters for all objects share one condition variable, so all are woken and each tests its own
  // condition.
  d.cv.notify_all();
}

// Does for passed deadlines what wakeWaiters does for signals. Waiters that are not participants
// never enter the running count.
void markExpired(Dispatcher& d) {
  for (Waiter* w : d.waiters)
    if (w->participant && !w->woken && w->deadline <= d.now) {
      w->woken = true;
      ++d.running;
    }
}

// In real-time mode: the clock catches up with the real clock.
void followRealTime(Dispatcher& d) {
  if (!d.realTime) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - d.realBase);
  // Nanoseconds divided by 100 give clock units: 1 ms is 1,000,000 ns, or 10,000 units.
  const LONGLONG target = d.virtualBase + elapsed.count() / 100;
  // The clock is only moved forward here.
  if (target <= d.now) return;
  d.now = target;
  markExpired(d);
  d.cv.notify_all();
}

// Jumps to the nearest deadline, but only when nothing is running or held and the grace period has
// passed. Called with the lock held by threads in a timed wait.
void tryAdvance(Dispatcher& d) {
  if (d.realTime) {
    followRealTime(d);
    return;
  }
  if (!d.autoAdvance || d.holds > 0 || d.running > 0) return;
  auto real = std::chrono::steady_clock::now();
  if (real - d.lastActivity < d.grace) return;
  LONGLONG next = kNever;
  for (Waiter* w : d.waiters) {
    if (w->woken || satisfiableFor(w)) return;  // someone is about to run
    if (w->deadline > d.now) next = std::min(next, w->deadline);
  }
  // Only waits without a time-out are left, so there is nothing to jump to.
  if (next == kNever) return;
  // With deadlines 50 and 200 units ahead the clock moves by 50; the second needs a new grace
  // period, which starts on the next line.
  d.now = next;
  d.lastActivity = real;
  markExpired(d);
  d.cv.notify_all();
}

// Waits for an object, or just for time if object is null. A null timeout waits without limit, a
// zero one only polls, a negative one is relative and a positive one is an absolute system time.
NTSTATUS waitOn(DISPATCHER_HEADER* object, const LARGE_INTEGER* timeout, const char* what) {
  Dispatcher& d = dispatcher();
  const bool poll = timeout && timeout->QuadPart == 0;
  // A wait that may block is limited to APC_LEVEL; a poll returns at once and is allowed up to
  // DISPATCH_LEVEL.
  if (!poll && tls.irql > APC_LEVEL)
    bugCheck(std::string(what) + " at IRQL " + std::to_string(tls.irql) +
             " (a wait that can block)");
  if (poll && tls.irql > DISPATCH_LEVEL) bugCheck(std::string(what) + " above DISPATCH_LEVEL");
  std::unique_lock lock(d.mutex);
  followRealTime(d);
  LONGLONG deadline = kNever;
  // Subtracting a negative value adds it: -10,000 gives a deadline 1 ms after now.
  if (timeout) deadline = timeout->QuadPart < 0 ? d.now - timeout->QuadPart : timeout->QuadPart;
  if (object && satisfiable(object)) {
    consume(object);
    return STATUS_SUCCESS;
  }
  // A poll always ends here, as its deadline is 0. For a delay, reaching the deadline is success
  // and not a time-out.
  if (deadline <= d.now) return object ? STATUS_TIMEOUT : STATUS_SUCCESS;

  Waiter w{object, deadline, tls.participantDepth > 0, false};
  // From here on this thread no longer holds the clock back.
  if (w.participant) --d.running;
  d.waiters.push_back(&w);
  NTSTATUS status;
  for (;;) {
    // Tested before the deadline, so an object signalled at the very moment of the time-out still
    // counts as obtained.
    if (object && satisfiable(object)) {
      consume(object);
      status = STATUS_SUCCESS;
      break;
    }
    if (d.now >= deadline) {
      status = object ? STATUS_TIMEOUT : STATUS_SUCCESS;
      break;
    }
    if (w.woken) {  // woken, but another thread took the object first
      // Takes back the running count its waker added, since the thread goes to sleep again.
      w.woken = false;
      --d.running;
    }
    if (deadline != kNever) {
      // Timed waiters drive the clock: they wake at least once per grace period and try to advance
      // it. Waiters without a deadline rely on being notified.
      d.cv.wait_for(lock, d.grace);
      tryAdvance(d);
    } else {
      d.cv.wait(lock);
    }
  }
  d.waiters.erase(std::find(d.waiters.begin(), d.waiters.end(), &w));
  // If a waker already counted this thread, adding it again would leave running too high and stop
  // the clock for good.
  if (w.participant && !w.woken) ++d.running;
  // Units left over may release further waiters, which must be counted as running too. This comes
  // after the erase so that the departing waiter does not use up a unit.
  if (object && object->Type == kSemaphore && object->SignalState > 0) wakeWaiters(d, object);
  return status;
}

}  // namespace

namespace clock {
LONGLONG now() {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  followRealTime(d);
  return d.now;
}
void advance(LONGLONG ticks) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  // A manual step applies even while the clock is held or participants are running.
  d.now += ticks;
  markExpired(d);
  d.lastActivity = std::chrono::steady_clock::now();
  d.cv.notify_all();
}
void setAutoAdvance(bool on) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  d.autoAdvance = on;
  d.cv.notify_all();
}
void setGrace(std::chrono::microseconds grace) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  d.grace = grace;
}
void setRealTime(bool on) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  // Brings the clock up to date before the mode and base change, so the time goes on from the same
  // value in either direction.
  followRealTime(d);
  d.realTime = on;
  d.realBase = std::chrono::steady_clock::now();
  d.virtualBase = d.now;
  d.lastActivity = d.realBase;
  d.cv.notify_all();
}
}  // namespace clock

ParticipantScope::ParticipantScope() {
  // Only the outermost scope of a thread touches the shared count.
  if (tls.participantDepth++ > 0) return;
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  ++d.running;
}
// The creator already added this thread to running, so only the depth changes; inside another
// scope the thread would be counted twice.
ParticipantScope::ParticipantScope(Reserved) {
  if (tls.participantDepth++ > 0) bugCheck("a reserved participant scope inside another scope");
}

void reserveParticipant() {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  ++d.running;
}

void releaseParticipant() {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  --d.running;
  // Restarts the grace period, so the clock does not jump the moment the reservation is gone.
  d.lastActivity = std::chrono::steady_clock::now();
  d.cv.notify_all();
}

ParticipantScope::~ParticipantScope() {
  if (--tls.participantDepth > 0) return;
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  --d.running;
  d.cv.notify_all();
}

// The previous value is kept so that scopes can nest and each restores what it found.
PrivilegedCallerScope::PrivilegedCallerScope(bool privileged) : previous_(privilegedCaller) {
  privilegedCaller = privileged;
}
PrivilegedCallerScope::~PrivilegedCallerScope() {
  privilegedCaller = previous_;
}

ClockHold::ClockHold() {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  ++d.holds;
}
ClockHold::~ClockHold() {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  --d.holds;
  // Time spent under the hold does not count towards the grace period.
  d.lastActivity = std::chrono::steady_clock::now();
  d.cv.notify_all();
}

}  // namespace platform::kernel

using platform::kernel::bugCheck;
using namespace platform::kernel;

// ---- IRQL -------------------------------------------------------------------------------
KIRQL KeGetCurrentIrql() {
  return tls.irql;
}

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
  // Raising to the current level is allowed, which lets a second spin lock be taken at
  // DISPATCH_LEVEL.
  if (newIrql < tls.irql) bugCheck("KeRaiseIrql to a lower IRQL");
  *oldIrql = tls.irql;
  tls.irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > tls.irql) bugCheck("KeLowerIrql to a higher IRQL");
  if (newIrql < DISPATCH_LEVEL && tls.spinLocksHeld > 0)
    bugCheck("IRQL lowered below DISPATCH_LEVEL while a spin lock is held");
  tls.irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

// ---- Spin locks ------------------------------------------------------------------------
void KeInitializeSpinLock(KSPIN_LOCK* lock) {
  __atomic_store_n(&lock->Owner, 0, __ATOMIC_SEQ_CST);
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
  if (tls.irql < DISPATCH_LEVEL) bugCheck("spin lock taken below DISPATCH_LEVEL");
  const ULONG_PTR me = threadToken();
  // Without this check the thread would spin forever waiting for itself.
  if (__atomic_load_n(&lock->Owner, __ATOMIC_SEQ_CST) == me)
    bugCheck("spin lock taken again by the thread that holds it");
  for (;;) {
    // Must be reset on each pass, because a failed exchange overwrites it with the current owner.
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(&lock->Owner, &expected, me, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
      break;
    std::this_thread::yield();
  }
  ++tls.spinLocksHeld;
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
  if (__atomic_load_n(&lock->Owner, __ATOMIC_SEQ_CST) != threadToken())
    bugCheck("spin lock released by a thread that does not hold it");
  --tls.spinLocksHeld;
  __atomic_store_n(&lock->Owner, 0, __ATOMIC_SEQ_CST);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
  // The IRQL goes up first, since the next call stops the process below DISPATCH_LEVEL.
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql) {
  // The reverse order: lowering the IRQL first would fail the check for held locks.
  KeReleaseSpinLockFromDpcLevel(lock);
  KeLowerIrql(newIrql);
}

// ---- Events, mutexes, semaphores ------------------------------------------------------
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  event->Header.Type = type == NotificationEvent ? kEventNotification : kEventSynchronization;
  event->Header.Signature = kSignature;
  event->Header.Reserved = 0;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(KEVENT* event, KPRIORITY, BOOLEAN) {
  if (tls.irql > DISPATCH_LEVEL) bugCheck("KeSetEvent above DISPATCH_LEVEL");
  checkObject(&event->Header, "KeSetEvent");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  LONG previous = event->Header.SignalState;
  // The state does not add up: setting an event twice before a wait releases a synchronization
  // waiter once.
  event->Header.SignalState = 1;
  wakeWaiters(d, &event->Header);
  return previous;
}

LONG KeResetEvent(KEVENT* event) {
  checkObject(&event->Header, "KeResetEvent");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(KEVENT* event) {
  KeResetEvent(event);
}

LONG KeReadStateEvent(KEVENT* event) {
  checkObject(&event->Header, "KeReadStateEvent");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  return event->Header.SignalState;
}

void KeInitializeMutex(KMUTEX* mutex, ULONG) {
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  mutex->Header.Type = kMutex;
  mutex->Header.Signature = kSignature;
  mutex->Header.Reserved = 0;
  // 1 means free, 0 held once, and each recursive wait lowers it by one more.
  mutex->Header.SignalState = 1;
  mutex->OwnerThread = 0;
}

LONG KeReleaseMutex(KMUTEX* mutex, BOOLEAN) {
  checkObject(&mutex->Header, "KeReleaseMutex");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  if (mutex->Header.SignalState > 0 || mutex->OwnerThread != threadToken())
    bugCheck("KeReleaseMutex by a thread that does not own the mutex");
  LONG previous = mutex->Header.SignalState;
  // After two waits by the owner the state is -1; the first release gives 0, still held, and the
  // second gives 1, which frees the mutex and wakes waiters.
  mutex->Header.SignalState += 1;
  if (mutex->Header.SignalState > 0) {
    mutex->OwnerThread = 0;
    wakeWaiters(d, &mutex->Header);
  }
  return previous;
}

LONG KeReadStateMutex(KMUTEX* mutex) {
  checkObject(&mutex->Header, "KeReadStateMutex");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  return mutex->Header.SignalState;
}

void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit) {
  if (count < 0 || limit <= 0 || count > limit)
    bugCheck("KeInitializeSemaphore with a bad count or limit");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  semaphore->Header.Type = kSemaphore;
  semaphore->Header.Signature = kSignature;
  semaphore->Header.Reserved = 0;
  semaphore->Header.SignalState = count;
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  if (tls.irql > DISPATCH_LEVEL) bugCheck("KeReleaseSemaphore above DISPATCH_LEVEL");
  checkObject(&semaphore->Header, "KeReleaseSemaphore");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  LONG previous = semaphore->Header.SignalState;
  // Added in 64 bits so that a large adjustment cannot overflow LONG and slip under the limit.
  if (adjustment <= 0 || LONGLONG(previous) + adjustment > semaphore->Limit)
    bugCheck("KeReleaseSemaphore beyond the semaphore's limit");
  semaphore->Header.SignalState += adjustment;
  wakeWaiters(d, &semaphore->Header);
  return previous;
}

LONG KeReadStateSemaphore(KSEMAPHORE* semaphore) {
  checkObject(&semaphore->Header, "KeReadStateSemaphore");
  Dispatcher& d = dispatcher();
  std::lock_guard lock(d.mutex);
  return semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
  // The object must begin with its dispatcher header, as the pointer is reinterpreted without
  // knowing the type.
  auto* header = static_cast<DISPATCHER_HEADER*>(object);
  checkObject(header, "KeWaitForSingleObject");
  return waitOn(header, timeout, "KeWaitForSingleObject");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  if (interval == nullptr) bugCheck("KeDelayExecutionThread without an interval");
  LARGE_INTEGER t = *interval;
  // Left at zero, the delay would be treated as a poll and return without blocking.
  if (t.QuadPart == 0) t.QuadPart = -1;  // a zero delay still gives way
  return waitOn(nullptr, &t, "KeDelayExecutionThread");
}

BOOLEAN SeSinglePrivilegeCheck(LUID, KPROCESSOR_MODE previousMode) {
  // Kernel-mode callers pass; others need a PrivilegedCallerScope that is set to true on this
  // thread.
  return previousMode == KernelMode || privilegedCaller ? TRUE : FALSE;
}

void KeQuerySystemTime(PLARGE_INTEGER time) {
  time->QuadPart = platform::kernel::clock::now();
}

ULONGLONG KeQueryInterruptTime() {
  // Counts from the starting time of the clock, so it begins at 0 and moves with clock::advance
  // and automatic jumps.
  return ULONGLONG(platform::kernel::clock::now() - kStartTime);
}
