// The kernel layer's primitives where a fault would hide: IRQL rules, dispatcher
// objects on the virtual clock, completion routines, cancellation, MDLs, pool
// and registry values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/kernel/Control.h"
#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"

namespace {

using platform::kernel::ParticipantScope;
namespace kclock = platform::kernel::clock;
namespace pool = platform::kernel::pool;

// Kernel time-outs count in 100 ns units, and a negative value means relative to now, so
// Relative(10) is 1 microsecond. A positive value would be an absolute time.
LARGE_INTEGER Relative(LONGLONG ticks) {
  LARGE_INTEGER t;
  t.QuadPart = -ticks;
  return t;
}

// ---- IRQL ------------------------------------------------------------------------
TEST(Irql, SpinLocksRaiseToDispatchAndRestore) {
  KSPIN_LOCK a, b;
  KeInitializeSpinLock(&a);
  KeInitializeSpinLock(&b);
  KIRQL oldA, oldB;
  KeAcquireSpinLock(&a, &oldA);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeAcquireSpinLock(&b, &oldB);
  // The second lock is taken when the level is already raised, so its saved level is
  // DISPATCH_LEVEL, not PASSIVE_LEVEL.
  EXPECT_EQ(oldB, DISPATCH_LEVEL);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  // A zero time-out only polls and never blocks. A null pointer in its place would mean waiting
  // without limit.
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero),
            STATUS_TIMEOUT);  // a poll is allowed
  // Released in reverse order: oldB keeps the level at DISPATCH_LEVEL while the first lock is
  // still held. Releasing the first lock with oldA before this would drop to PASSIVE_LEVEL with
  // the second one held.
  KeReleaseSpinLock(&b, oldB);
  KeReleaseSpinLock(&a, oldA);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

using IrqlDeathTest = ::testing::Test;

TEST_F(IrqlDeathTest, BlockingAtDispatchLevelOrReenteringALockStops) {
  // This style starts the test binary afresh for each death statement instead of only forking,
  // which matters in a process that may have other threads. Raised levels and held locks end with
  // the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The event starts signalled, so the wait would not have to block. The stop therefore comes from
  // the level check on a wait without a time-out, not from a hang.
  EXPECT_DEATH(
      {
        KSPIN_LOCK l;
        KeInitializeSpinLock(&l);
        KIRQL old;
        KeAcquireSpinLock(&l, &old);
        KEVENT e;
        KeInitializeEvent(&e, NotificationEvent, TRUE);
        KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
      },
      "IRQL 2");
  EXPECT_DEATH(
      {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        LARGE_INTEGER t = Relative(10);
        KeDelayExecutionThread(KernelMode, FALSE, &t);
      },
      "KeDelayExecutionThread at IRQL 2");
  // A spin lock has no owner count, so a second acquire by the same thread could never succeed.
  // The layer stops with a message where a real lock would spin for ever.
  EXPECT_DEATH(
      {
        KSPIN_LOCK l;
        KeInitializeSpinLock(&l);
        KIRQL a;
        KIRQL b;
        KeAcquireSpinLock(&l, &a);
        KeAcquireSpinLock(&l, &b);
      },
      "taken again");
  // Touching paged memory can cause a page fault, which cannot be served at DISPATCH_LEVEL.
  EXPECT_DEATH(
      {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ExAllocatePoolWithTag(PagedPool, 8, 0);
      },
      "paged pool");
  // Zeroing gives the event known contents that KeInitializeEvent did not write, so the result
  // does not depend on what was on the stack.
  EXPECT_DEATH(
      {
        KEVENT never;
        std::memset(&never, 0, sizeof never);
        KeSetEvent(&never, 0, FALSE);
      },
      "never initialised");
}

// ---- Dispatcher objects ----------------------------------------------------------------
TEST(Dispatcher, MutexIsRecursiveForItsOwnerOnly) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The owner's second wait succeeds at once but takes the mutex one level deeper, so two releases
  // are needed.
  ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  NTSTATUS other = STATUS_SUCCESS;
  // Ownership belongs to a thread, so only another thread can show that the mutex is taken. It
  // polls with a zero time-out, so it cannot hang, and join() makes `other` ready to read.
  std::thread([&] {
    LARGE_INTEGER zero{};
    other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero);
  }).join();
  EXPECT_EQ(other, STATUS_TIMEOUT);
  KeReleaseMutex(&m, FALSE);
  KeReleaseMutex(&m, FALSE);
  // The state goes from 1 (free) to 0 and -1 with the two waits, and back to 1 with the two
  // releases.
  EXPECT_EQ(KeReadStateMutex(&m), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test again from its top up to this statement, so it too has a free
  // mutex here.
  EXPECT_DEATH(KeReleaseMutex(&m, FALSE), "does not own");
}

TEST(Dispatcher, SemaphoreCountsAndItsLimitHolds) {
  KSEMAPHORE s;
  // Starts at 1 with a limit of 2: the first poll takes it to 0, the second times out, and
  // releasing 2 fills it to the limit. One more would make 3, which stops.
  KeInitializeSemaphore(&s, 1, 2);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  KeReleaseSemaphore(&s, 0, 2, FALSE);
  EXPECT_EQ(KeReadStateSemaphore(&s), 2);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KeReleaseSemaphore(&s, 0, 1, FALSE), "limit");
}

TEST(Dispatcher, SynchronisationEventWakesOneWaiterAndResets) {
  KEVENT e;
  KeInitializeEvent(&e, SynchronizationEvent, TRUE);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  // The first wait consumed the signal. A NotificationEvent would still be signalled here.
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

// Long time-outs pass on the virtual clock, without real waiting.
TEST(VirtualClock, TimeOutsRunFast) {
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  // Nobody sets the event, so the wait can end only by its time-out. Virtual time must then have
  // moved by exactly 5 s, while real time stays under 2 s.
  const LONGLONG before = kclock::now();
  const auto real = std::chrono::steady_clock::now();
  LARGE_INTEGER t = Relative(kclock::seconds(5));
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
  EXPECT_EQ(kclock::now() - before, kclock::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::seconds(2));
}

// A participant that sets the event after its own 1 s delay wakes the waiter at
// +1 s: the clock goes to the nearest deadline, not to the waiter's 5 s.
TEST(VirtualClock, JumpsToTheNearestDeadline) {
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  const LONGLONG before = kclock::now();
  // Reserved before the thread starts. Without it, the clock could jump to this thread's 5 s
  // deadline before the setter had begun its delay.
  platform::kernel::reserveParticipant();
  std::thread setter([&] {
    ParticipantScope p{ParticipantScope::Reserved{}};
    LARGE_INTEGER d = Relative(kclock::seconds(1));
    KeDelayExecutionThread(KernelMode, FALSE, &d);
    KeSetEvent(&e, 0, FALSE);
  });
  NTSTATUS s;
  {
    // The scope ends before join(), which is not a kernel wait: a participant blocked there would
    // look like a running one and hold the clock.
    ParticipantScope p;
    LARGE_INTEGER t = Relative(kclock::seconds(5));
    s = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
  }
  setter.join();
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(kclock::now() - before, kclock::seconds(1));
}

TEST(VirtualClock, ARunningParticipantHoldsTheClock) {
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<bool> go{false};
  // The reservation counts the worker as running from now on, so the clock cannot jump to the 5 s
  // deadline below before the worker is up.
  platform::kernel::reserveParticipant();
  std::thread worker([&] {
    ParticipantScope p{ParticipantScope::Reserved{}};
    while (!go)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // busy, not in a kernel wait
    KeSetEvent(&e, 0, FALSE);
  });
  // This thread is no participant. It only lets the worker go after 50 ms of real time, long
  // enough for a wrong jump to show up as STATUS_TIMEOUT.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go = true;
  });
  LARGE_INTEGER t = Relative(kclock::seconds(5));
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
  worker.join();
  release.join();
}

// In real-time mode the clock follows the real one and deadlines are not jumped to.
TEST(VirtualClock, RealTimeModeFollowsTheRealClock) {
  // The mode is global to the process, so it is switched back before the checks below and later
  // tests find the virtual clock again.
  platform::kernel::clock::setRealTime(true);
  const LONGLONG before = kclock::now();
  const auto real = std::chrono::steady_clock::now();
  LARGE_INTEGER d = Relative(kclock::milliseconds(30));
  KeDelayExecutionThread(KernelMode, FALSE, &d);
  const auto realElapsed = std::chrono::steady_clock::now() - real;
  const LONGLONG elapsed = kclock::now() - before;
  platform::kernel::clock::setRealTime(false);
  // The real interval is measured inside the virtual one, so it can come out slightly shorter; its
  // bound is 1 ms looser.
  EXPECT_GE(realElapsed, std::chrono::milliseconds(29));
  EXPECT_GE(elapsed, kclock::milliseconds(30));
  // Back on the virtual clock, long waits pass at once again.
  const auto again = std::chrono::steady_clock::now();
  LARGE_INTEGER t = Relative(kclock::seconds(5));
  KeDelayExecutionThread(KernelMode, FALSE, &t);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(2));
}

TEST(Privileges, KernelModeOrAPrivilegedCaller) {
  EXPECT_TRUE(SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, KernelMode));
  EXPECT_FALSE(SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, UserMode));
  {
    platform::kernel::PrivilegedCallerScope caller;
    EXPECT_TRUE(SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, UserMode));
    {
      // An inner scope replaces the outer one's setting, and its end restores that setting rather
      // than clearing it.
      platform::kernel::PrivilegedCallerScope plain(false);
      EXPECT_FALSE(SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, UserMode));
    }
    EXPECT_TRUE(SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, UserMode));
    // Starts as true, so the check passes only if the thread really wrote false.
    bool other = true;
    std::thread([&] { other = SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, UserMode); }).join();
    EXPECT_FALSE(other);  // per thread
  }
  EXPECT_FALSE(SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, UserMode));
}

// ---- Pool ------------------------------------------------------------------------------
TEST(Pool, FailsTheNthAllocationAndCountsLiveBlocks) {
  // The checks are relative to this number, so blocks that were live before this test do not
  // matter.
  const std::size_t live = pool::outstanding();
  // Counting starts at this call and only the second allocation fails; the third succeeds again.
  // That leaves two new live blocks, the first and the third.
  pool::failNth(2);
  void* a = ExAllocatePoolWithTag(NonPagedPool, 16, 0);
  void* b = ExAllocatePoolWithTag(NonPagedPool, 16, 0);
  void* c = ExAllocatePoolWithTag(NonPagedPool, 16, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(pool::outstanding(), live + 2);
  ExFreePool(a);
  ExFreePool(c);
  EXPECT_EQ(pool::outstanding(), live);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ExFreePool(a), "freed twice");
}

// ---- IRPs --------------------------------------------------------------------------------
// A lower device whose completion is chosen by the test.
struct Lower {
  DRIVER_OBJECT driver{};
  DEVICE_OBJECT device{};
  NTSTATUS status = STATUS_SUCCESS;
  bool pend = false;  // keep the IRP with a cancel routine
  IRP* kept = nullptr;

  Lower() {
    driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Dispatch;
    device.DriverObject = &driver;
    // Dispatch and Cancel find their object through this pointer, so a Lower must stay at its
    // address and not be copied while its device is in use.
    device.DeviceExtension = this;
    device.StackSize = 1;
  }
  static NTSTATUS Dispatch(DEVICE_OBJECT* d, IRP* irp) {
    auto* self = static_cast<Lower*>(d->DeviceExtension);
    // Keeps the IRP open. Marking it pending and returning STATUS_PENDING belong together, and the
    // cancel routine is then what completes it.
    if (self->pend) {
      self->kept = irp;
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, &Cancel);
      return STATUS_PENDING;
    }
    irp->IoStatus.Status = self->status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns its own copy of the status, because the IRP may already belong to someone else once
    // IoCompleteRequest has run.
    return self->status;
  }
  static void Cancel(DEVICE_OBJECT* d, IRP* irp) {
    // A cancel routine is entered with the cancel spin lock held. It must release it, with the
    // level saved in the IRP, before completing the request.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    static_cast<Lower*>(d->DeviceExtension)->kept = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
};

// Filled by TakeBack through the context pointer, so it must live until the IRP has completed.
struct Seen {
  int calls = 0;
  NTSTATUS status = 0;
  BOOLEAN cancel = FALSE;
};

// Copies what the IRP holds at completion time. Returning STATUS_MORE_PROCESSING_REQUIRED ends the
// completion here and gives the IRP back to the test, which may then reuse or free it.
NTSTATUS TakeBack(DEVICE_OBJECT*, IRP* irp, PVOID context) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->calls;
  seen->status = irp->IoStatus.Status;
  seen->cancel = irp->Cancel;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST(Irp, CompletionRoutineRunsOnSuccessErrorAndCancel) {
  Lower lower;
  IRP* irp = IoAllocateIrp(lower.device.StackSize, FALSE);
  ASSERT_NE(irp, nullptr);
  for (NTSTATUS status : {STATUS_SUCCESS, STATUS_UNSUCCESSFUL}) {
    Seen seen;
    lower.status = status;
    // Set again on each pass, because the stack location has to be filled before every call. The
    // three TRUEs ask for the routine on success, error and cancel.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, TakeBack, &seen, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(&lower.device, irp), status);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, status);
    // With one stack location, the IRP starts at 2, goes down to 1 in IoCallDriver and must be
    // back at 2 after completion.
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);  // back at the top, ready for reuse
  }
  // Pending, then cancelled: the lower driver's cancel routine completes it.
  Seen seen;
  lower.pend = true;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, TakeBack, &seen, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(&lower.device, irp), STATUS_PENDING);
  EXPECT_EQ(seen.calls, 0);
  // Runs Lower::Cancel before it returns, so the completion can be checked on the next line. TRUE
  // means that a cancel routine was found and called.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, STATUS_CANCELLED);
  EXPECT_TRUE(seen.cancel);
  EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine any more
  IoFreeIrp(irp);
}

TEST(Irp, DriverAllocatedIrpsMustBeTakenBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Lower lower;
  // No routine at all.
  EXPECT_DEATH(
      {
        IRP* irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoCallDriver(&lower.device, irp);
      },
      "without a completion routine");
  // A routine that lets it go on.
  EXPECT_DEATH(
      {
        IRP* irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(
            irp, [](DEVICE_OBJECT*, IRP*, PVOID) { return STATUS_SUCCESS; }, nullptr, TRUE, TRUE,
            TRUE);
        IoCallDriver(&lower.device, irp);
      },
      "MORE_PROCESSING_REQUIRED");
  // Freed while the lower driver holds it; completed twice.
  lower.pend = true;
  // With `pend` set, Lower still has the IRP when IoFreeIrp is called.
  EXPECT_DEATH(
      {
        IRP* irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoCallDriver(&lower.device, irp);
        IoFreeIrp(irp);
      },
      "still holds");
  // Now Lower completes the IRP inside IoCallDriver and TakeBack keeps it, so the explicit
  // IoCompleteRequest below is the second completion.
  lower.pend = false;
  EXPECT_DEATH(
      {
        Seen seen;
        IRP* irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, TakeBack, &seen, TRUE, TRUE, TRUE);
        IoCallDriver(&lower.device, irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      },
      "completed twice");
}

// A driver that owns a stack location of its own gets the IRP back there.
TEST(Irp, OwnStackLocation) {
  Lower lower;
  // Two locations: one for the test in its role as a driver and one for the lower device.
  IRP* irp = IoAllocateIrp(CCHAR(lower.device.StackSize + 1), FALSE);
  // Makes the upper location current. The next one is then the lower device's, and it is the one
  // that the following lines fill.
  IoSetNextIrpStackLocation(irp);
  Seen seen;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, TakeBack, &seen, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(&lower.device, irp), STATUS_SUCCESS);
  EXPECT_EQ(seen.calls, 1);
  IoFreeIrp(irp);
}

// ---- MDLs ------------------------------------------------------------------------------------
TEST(Mdl, PartialMdlDescribesPartOfItsSource) {
  std::vector<UCHAR> buffer(3 * PAGE_SIZE);
  MDL* source = IoAllocateMdl(buffer.data(), ULONG(buffer.size()), FALSE, FALSE, nullptr);
  // With no base address this fixes only the capacity, two pages. IoBuildPartialMdl sets the range
  // later.
  MDL* partial = IoAllocateMdl(nullptr, PAGE_SIZE + PAGE_SIZE, FALSE, FALSE, nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(partial, nullptr);
  IoBuildPartialMdl(source, partial, buffer.data() + 100, 1000);
  // The partial MDL describes the source's own memory, so both addresses are the buffer's plus 100
  // and nothing is copied.
  EXPECT_EQ(MmGetMdlVirtualAddress(partial), buffer.data() + 100);
  EXPECT_EQ(MmGetMdlByteCount(partial), 1000u);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(partial, NormalPagePriority), buffer.data() + 100);
  // Asking for the system address mapped the partial MDL. It must be prepared for reuse before it
  // can describe another range, which the next check shows.
  EXPECT_TRUE(partial->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(IoBuildPartialMdl(source, partial, buffer.data(), 10), "MmPrepareMdlForReuse");
  MmPrepareMdlForReuse(partial);
  // Two pages in and one page long, this ends exactly at the end of the three-page source, the
  // last range that is allowed.
  IoBuildPartialMdl(source, partial, buffer.data() + 2 * PAGE_SIZE, PAGE_SIZE);
  // Two pages starting at page 2 would end at page 4, but the source has only three.
  EXPECT_DEATH(IoBuildPartialMdl(source, partial, buffer.data() + 2 * PAGE_SIZE, 2 * PAGE_SIZE),
               "past the end");
  // This range lies inside the source, since 1 byte plus two pages plus 100 is less than three
  // pages, but it is longer than the two pages the partial MDL was allocated for.
  EXPECT_DEATH(IoBuildPartialMdl(source, partial, buffer.data() + 1, 2 * PAGE_SIZE + 100),
               "too small");
  IoFreeMdl(partial);
  IoFreeMdl(source);
}

// ---- Registry values
// -----------------------------------------------------------------------------
class DeviceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kernel-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    platform::registry::reset();
    // Ties the device to the path under which the test writes its value, so
    // IoOpenDeviceRegistryKey opens that same key.
    platform::kernel::setDeviceRegistryKey(&device_, "System\\Test\\0000");
  }
  // Undoes SetUp in reverse: the registry is reset before the directory with its file is removed.
  void TearDown() override {
    platform::kernel::clearDeviceRegistryKey(&device_);
    platform::registry::reset();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  DEVICE_OBJECT device_{};
};

TEST_F(DeviceKeyTest, QueryHonoursTheCallersBuffer) {
  ASSERT_EQ(platform::registry::writeString(platform::registry::Root::LocalMachine,
                                            "System\\Test\\0000", "Name", "abc"),
            ERROR_SUCCESS);
  HANDLE key;
  ASSERT_EQ(IoOpenDeviceRegistryKey(&device_, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
            STATUS_SUCCESS);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Name");
  // The offset of Data, not the size of the structure, which also includes the first data byte and
  // padding. It is the smallest buffer that takes a header.
  const ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  alignas(8) UCHAR buffer[64];
  // A fill value that the expected data does not contain, so each query shows which bytes it
  // touched.
  std::memset(buffer, 0xEE, sizeof buffer);
  ULONG result = 0;
  // 4 bytes cannot take even the header, so the call fails outright, yet `result` still gives the
  // full size needed: the header plus 8 data bytes.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, 4, &result),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(result, header + 8);
  EXPECT_EQ(buffer[0], 0xEE);  // nothing written
  // One byte short: the header fits and is written, but the data is left out entirely rather than
  // cut off.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, header + 7, &result),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer[header], 0xEE);  // header only
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, header + 8, &result),
            STATUS_SUCCESS);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  EXPECT_EQ(info->Type, ULONG(REG_SZ));
  EXPECT_EQ(info->DataLength, 8u);  // "abc" in UTF-16 with its NUL
  const UCHAR expected[8] = {'a', 0, 'b', 0, 'c', 0, 0, 0};
  EXPECT_EQ(std::memcmp(info->Data, expected, 8), 0);
  // The byte just after an exact fit must keep its fill value.
  EXPECT_EQ(buffer[header + 8], 0xEE);
  UNICODE_STRING missing;
  RtlInitUnicodeString(&missing, u"Missing");
  // The whole buffer is offered, so only the missing name can make this fail.
  EXPECT_EQ(
      ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer, sizeof buffer, &result),
      STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(platform::kernel::openRegistryHandles(), 1u);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(platform::kernel::openRegistryHandles(), 0u);
  // This device was never given a registry key, so there is nothing to open.
  DEVICE_OBJECT other{};
  EXPECT_NE(IoOpenDeviceRegistryKey(&other, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
            STATUS_SUCCESS);
}

// ---- Work queue
// ------------------------------------------------------------------------------------
TEST(WorkQueue, RunsItemsInOrderAtPassiveLevel) {
  // The queue is given a pointer to `item` inside this struct, so an Item must not move or die
  // before it has run. The vector below gets its full size at once and is not grown.
  struct Item {
    WORK_QUEUE_ITEM item;
    std::vector<int>* order;
    int n;
    KIRQL irql;
  };
  std::vector<int> order;
  std::vector<Item> items(5);
  for (int i = 0; i < 5; ++i) {
    items[i].order = &order;
    items[i].n = i;
    ExInitializeWorkItem(
        &items[i].item,
        [](PVOID p) {
          auto* it = static_cast<Item*>(p);
          // Recorded while the item runs, to be compared later with the level at which it was
          // queued.
          it->irql = KeGetCurrentIrql();
          it->order->push_back(it->n);
        },
        &items[i]);
  }
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);  // queued from DISPATCH_LEVEL
  for (auto& it : items) ExQueueWorkItem(&it.item, DelayedWorkQueue);
  KeLowerIrql(old);
  // The items write to `order` from the queue, so the results are read only after it has drained.
  // The level was lowered first, since draining may have to wait.
  ASSERT_TRUE(platform::kernel::drainWorkQueue());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (auto& it : items) EXPECT_EQ(it.irql, PASSIVE_LEVEL);
}

}  // namespace
