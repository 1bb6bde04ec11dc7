// Kernel primitives: interrupt request level, dispatcher objects (events,
// mutexes, semaphores) with waits on the virtual clock, spin locks, interlocked
// operations, delays, pool memory and the delayed work queue.
//
// The IRQL is per thread. Spin locks raise it to DISPATCH_LEVEL; a blocking wait
// or a delay at DISPATCH_LEVEL, a paged allocation at DISPATCH_LEVEL and taking a
// spin lock that the thread already holds stop the process with a bug check.
// Time-outs run on a virtual clock (see Control.h) so that long waits pass fast.
#pragma once

#include "platform/kernel/NtTypes.h"

using KIRQL = UCHAR;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 31;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

// ---- Spin locks ---------------------------------------------------------------
// Plain data so that it may live in zero-filled records; zero means free.
struct KSPIN_LOCK {
  ULONG_PTR Owner;
};
void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

// ---- Dispatcher objects ---------------------------------------------------------
enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum KWAIT_REASON { Executive = 0, UserRequest = 13 };
enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };

struct DISPATCHER_HEADER {
  UCHAR Type;       // kind of object, set when it is initialised
  UCHAR Signature;  // marks an initialised object
  USHORT Reserved;
  LONG SignalState;
};

struct KEVENT {
  DISPATCHER_HEADER Header;
};
struct KMUTEX {
  DISPATCHER_HEADER Header;  // SignalState 1 = free, <= 0 = owned (recursion depth)
  ULONG_PTR OwnerThread;
};
struct KSEMAPHORE {
  DISPATCHER_HEADER Header;  // SignalState = count
  LONG Limit;
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(KEVENT* event);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

void KeInitializeMutex(KMUTEX* mutex, ULONG level);
LONG KeReleaseMutex(KMUTEX* mutex, BOOLEAN wait);
LONG KeReadStateMutex(KMUTEX* mutex);

void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit);
LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(KSEMAPHORE* semaphore);

// Timeout: null waits without limit; negative is relative, positive absolute (100 ns
// units of the virtual system time); zero polls. Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
inline NTSTATUS KeWaitForMutexObject(KMUTEX* mutex, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                     BOOLEAN alertable, PLARGE_INTEGER timeout) {
  return KeWaitForSingleObject(mutex, reason, mode, alertable, timeout);
}
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// Virtual system time in 100 ns units.
void KeQuerySystemTime(PLARGE_INTEGER time);
ULONGLONG KeQueryInterruptTime();

// ---- Interlocked operations -------------------------------------------------------
inline LONG InterlockedIncrement(LONG volatile* p) {
  return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* p) {
  return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG ReadAcquire(LONG const volatile* p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void WriteRelease(LONG volatile* p, LONG v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- Pool memory --------------------------------------------------------------------
// Blocks are filled with 0xCC, not zeroed. Every block is counted until freed.
enum POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4
};
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

// ---- Privileges -------------------------------------------------------------------
struct LUID {
  ULONG LowPart;
  LONG HighPart;
};
inline constexpr LUID SE_LOAD_DRIVER_PRIVILEGE = {10, 0};
// TRUE for requests from kernel mode, and for user-mode requests of a caller that
// holds the privilege (see PrivilegedCallerScope in Control.h).
BOOLEAN SeSinglePrivilegeCheck(LUID privilege, KPROCESSOR_MODE previousMode);

// ---- Work items ----------------------------------------------------------------------
using PWORKER_THREAD_ROUTINE = void (*)(PVOID parameter);
struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
enum WORK_QUEUE_TYPE { CriticalWorkQueue, DelayedWorkQueue, HyperCriticalWorkQueue };
inline void ExInitializeWorkItem(WORK_QUEUE_ITEM* item, PWORKER_THREAD_ROUTINE routine,
                                 PVOID parameter) {
  item->List.Flink = nullptr;
  item->List.Blink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
}
// Every queue type runs on the one worker thread, in order, at PASSIVE_LEVEL.
void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WORK_QUEUE_TYPE type);
