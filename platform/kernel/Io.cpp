// IRPs, stack locations, completion, cancellation and MDLs.
#include "platform/kernel/Io.h"

#include "platform/kernel/Control.h"

using namespace platform::kernel;

namespace {

// Moves I/O requests down and up a stack of drivers, and describes the memory buffers attached to
// them. IofCallDriver steps an IRP one stack location down and runs the target's dispatch routine;
// IofCompleteRequest climbs back up, running the completion routines on the way until one keeps
// the IRP. CurrentLocation and the CurrentStackLocation pointer describe the same position and
// must change together. Magic numbers mark live IRPs and MDLs, and broken rules end in bugCheck
// instead of an error status. Cancellation runs under one lock shared by all IRPs.
constexpr ULONG kIrpMagic = 0x21505249;      // "IRP!"
constexpr ULONG kMdlMagic = 0x214C444D;      // "MDL!"
// Marks MDLs created with new rather than from pool, so that each kind can only be released by its
// own free function.
constexpr ULONG kHostMdlMagic = 0x484C444D;  // "MDLH"
constexpr ULONG kIrpTag = 0x20707249;        // "Irp "
constexpr ULONG kMdlTag = 0x206C644D;        // "Mdl "

KSPIN_LOCK cancelLock{};

void checkIrp(const IRP* irp, const char* what) {
  if (irp == nullptr || irp->KernelMagic != kIrpMagic)
    bugCheck(std::string(what) + ": not a live IRP");
}

void checkMdl(const MDL* mdl, const char* what) {
  if (mdl == nullptr || (mdl->KernelMagic != kMdlMagic && mdl->KernelMagic != kHostMdlMagic))
    bugCheck(std::string(what) + ": not a live MDL");
}

// Counts the pages touched, not just the length: 32 bytes at page offset 4080 give (4080 + 32 +
// 4095) / 4096 = 2. A zero length gives 0 on a page boundary and 1 elsewhere.
ULONG spanPages(const void* va, ULONG length) {
  ULONG_PTR offset = reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1);
  return ULONG((offset + length + PAGE_SIZE - 1) / PAGE_SIZE);
}

// Splits the address so that StartVa + ByteOffset restores it: 0x12345 becomes 0x12000 and 0x345.
// Flags, capacity and Next are left to the caller.
void describe(MDL* mdl, void* va, ULONG length) {
  auto address = reinterpret_cast<ULONG_PTR>(va);
  mdl->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR(PAGE_SIZE - 1));
  mdl->ByteOffset = ULONG(address & (PAGE_SIZE - 1));
  mdl->ByteCount = length;
}

}  // namespace

namespace platform::kernel {
// The result must go back through freeHostMdl; IoFreeMdl refuses it. The buffer is only described,
// not copied, so it has to outlive the MDL.
MDL* makeHostMdl(void* buffer, ULONG length) {
  auto* mdl = new MDL{};
  describe(mdl, buffer, length);
  mdl->Size = CSHORT(sizeof(MDL));
  mdl->MdlFlags = MDL_PAGES_LOCKED;
  mdl->KernelPageCapacity = spanPages(buffer, length);
  mdl->KernelMagic = kHostMdlMagic;
  return mdl;
}
void freeHostMdl(MDL* mdl) {
  if (mdl == nullptr) return;
  if (mdl->KernelMagic != kHostMdlMagic) bugCheck("freeHostMdl of an MDL the host does not own");
  mdl->KernelMagic = 0;
  delete mdl;
}
}  // namespace platform::kernel

// ---- IRPs ---------------------------------------------------------------------------
IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  if (stackSize < 1) bugCheck("IoAllocateIrp with no stack location");
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) bugCheck("IoAllocateIrp above DISPATCH_LEVEL");
  SIZE_T bytes = sizeof(IRP) + SIZE_T(stackSize) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<IRP*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kIrpTag));
  if (irp == nullptr) return nullptr;
  // Pool blocks arrive filled with 0xCC, so without this the in-flight flag, cancel routine and
  // completion routines would hold garbage.
  RtlZeroMemory(irp, bytes);
  irp->Type = 6;
  irp->Size = USHORT(bytes);
  irp->StackCount = stackSize;
  // Starts one above the top location, where no driver holds the IRP. With stackSize 2 this is 3
  // and the pointer is one past the array; the first send moves to location 2, which is
  // KernelStack[1].
  irp->CurrentLocation = CHAR(stackSize + 1);
  irp->KernelStack = reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
  irp->Tail.Overlay.CurrentStackLocation = irp->KernelStack + stackSize;
  irp->KernelMagic = kIrpMagic;
  return irp;
}

void IoFreeIrp(IRP* irp) {
  checkIrp(irp, "IoFreeIrp");
  if (irp->KernelInFlight) bugCheck("IoFreeIrp of an IRP that a lower driver still holds");
  irp->KernelMagic = 0;
  ExFreePool(irp);
}

// Returns the IRP to its unsent position for another trip. An attached MDL is only detached here,
// not freed, so the owner must keep its own pointer to it.
void IoReuseIrp(IRP* irp, NTSTATUS status) {
  checkIrp(irp, "IoReuseIrp");
  if (irp->KernelInFlight) bugCheck("IoReuseIrp of an IRP that a lower driver still holds");
  RtlZeroMemory(irp->KernelStack, SIZE_T(irp->StackCount) * sizeof(IO_STACK_LOCATION));
  irp->MdlAddress = nullptr;
  irp->Flags = 0;
  irp->AssociatedIrp.SystemBuffer = nullptr;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  irp->PendingReturned = FALSE;
  irp->Cancel = FALSE;
  irp->CancelRoutine = nullptr;
  irp->CurrentLocation = CHAR(irp->StackCount + 1);
  irp->Tail.Overlay.CurrentStackLocation = irp->KernelStack + irp->StackCount;
}

// Uses up one location for the caller itself, so the IRP must be allocated with one more than the
// lower drivers need. A DeviceObject stored there is what the caller's completion routine later
// receives.
void IoSetNextIrpStackLocation(IRP* irp) {
  checkIrp(irp, "IoSetNextIrpStackLocation");
  if (irp->CurrentLocation <= 1) bugCheck("IoSetNextIrpStackLocation: no stack location left");
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
}

// Cancels out the decrement in IofCallDriver, so the next driver gets this same location with its
// parameters and the completion routine set from above. The skipping driver therefore can't add a
// routine of its own.
void IoSkipCurrentIrpStackLocation(IRP* irp) {
  checkIrp(irp, "IoSkipCurrentIrpStackLocation");
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
  checkIrp(irp, "IoCopyCurrentIrpStackLocationToNext");
  IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  // The copied routine belongs to the driver above. Left in place, it would run once for the lower
  // location and again for the current one. This also means IoSetCompletionRoutine has to come
  // after the copy, not before.
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}

// Stores the routine in the next lower location, because IofCompleteRequest reads it while leaving
// that location. It must be called before IofCallDriver, and with all three flags false the
// routine is not run.
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel) {
  checkIrp(irp, "IoSetCompletionRoutine");
  if (irp->CurrentLocation <= 1) bugCheck("IoSetCompletionRoutine: no next stack location");
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
  KeAcquireSpinLock(&cancelLock, irql);
}
void IoReleaseCancelSpinLock(KIRQL irql) {
  KeReleaseSpinLock(&cancelLock, irql);
}

// The sender must have filled the next location, including MajorFunction, beforehand. Once this
// returns, the IRP may already be completed and freed, so only the returned status can be relied
// on.
NTSTATUS IofCallDriver(DEVICE_OBJECT* device, IRP* irp) {
  checkIrp(irp, "IofCallDriver");
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) bugCheck("IofCallDriver above DISPATCH_LEVEL");
  if (device == nullptr || device->DriverObject == nullptr) bugCheck("IofCallDriver to no device");
  if (irp->CurrentLocation <= 1)
    bugCheck("IofCallDriver: no stack location left for the lower driver");
  // Only the first send records the owner. Drivers that forward the IRP leave the value alone, so
  // completion can tell when it has climbed back to the original sender.
  if (!irp->KernelInFlight) {
    irp->KernelInFlight = TRUE;
    irp->KernelOwnerLocation = irp->CurrentLocation;
  }
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
  location->DeviceObject = device;
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[location->MajorFunction];
  if (dispatch == nullptr) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the constant instead of reading IoStatus, since a completion routine may have freed
    // the IRP.
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  return dispatch(device, irp);
}

// Also resumes a completion that a routine stopped with STATUS_MORE_PROCESSING_REQUIRED: the
// position has already moved up, so the climb goes on from there.
void IofCompleteRequest(IRP* irp, CCHAR) {
  checkIrp(irp, "IoCompleteRequest");
  if (!irp->KernelInFlight)
    bugCheck("IoCompleteRequest of an IRP that no driver holds (completed twice?)");
  if (irp->IoStatus.Status == STATUS_PENDING) bugCheck("IoCompleteRequest with STATUS_PENDING");
  // The driver must first take its routine out with IoSetCancelRoutine; otherwise IoCancelIrp
  // could still call it for a finished request.
  if (irp->CancelRoutine != nullptr)
    bugCheck("IoCompleteRequest of an IRP with a cancel routine set");
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) bugCheck("IoCompleteRequest above DISPATCH_LEVEL");
  // Example with StackCount 2, sent from location 3: completing at location 1 moves to 2 and runs
  // the upper driver's routine with that driver's device. The next round moves to 3, the owner's
  // position, and runs the sender's routine with a null device, as there is no location 3.
  while (irp->CurrentLocation <= irp->StackCount) {
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    // Copied out and cleared before the call, because the routine may free the IRP or send it down
    // again through this location.
    PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
    PVOID context = location->Context;
    UCHAR control = location->Control;
    location->CompletionRoutine = nullptr;
    location->Context = nullptr;
    location->Control = 0;
    irp->PendingReturned = (control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    const bool backWithSender = irp->CurrentLocation >= irp->KernelOwnerLocation;
    const NTSTATUS status = irp->IoStatus.Status;
    // The cancel flag is judged by irp->Cancel, not by the status. An IRP that failed with Cancel
    // unset needs SL_INVOKE_ON_ERROR.
    const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                    (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                    (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                                  ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                  : nullptr;
      if (backWithSender) irp->KernelInFlight = FALSE;  // the sender may reuse or free it now
      const KIRQL before = KeGetCurrentIrql();
      NTSTATUS result = routine(device, irp, context);
      if (KeGetCurrentIrql() != before) bugCheck("completion routine returned at another IRQL");
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;  // the IRP may be gone now
      if (backWithSender)
        bugCheck(
            "IRP allocated by a driver went on past its sender: the completion routine must return "
            "STATUS_MORE_PROCESSING_REQUIRED");
    } else {
      if (backWithSender)
        bugCheck("IRP allocated by a driver came back without a completion routine to take it");
      // Carries the pending mark up to the next driver's location. When a routine is invoked this
      // is skipped, so the routine must call IoMarkIrpPending itself if PendingReturned is set and
      // it lets completion go on.
      if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) IoMarkIrpPending(irp);
    }
  }
  bugCheck("IRP completed past its top stack location");
}

// TRUE means a cancel routine was called, not that the IRP has completed. On FALSE the Cancel flag
// stays set for the driver holding the IRP to notice.
BOOLEAN IoCancelIrp(IRP* irp) {
  checkIrp(irp, "IoCancelIrp");
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) bugCheck("IoCancelIrp above DISPATCH_LEVEL");
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  // The atomic exchange hands the routine to one party only: either this call or a driver that is
  // removing it before completion.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The cancel routine needs this value for IoReleaseCancelSpinLock, which restores the caller's
  // IRQL. It is stored before the call because the routine may complete the IRP.
  irp->CancelIrql = irql;
  DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                              ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                              : nullptr;
  routine(device, irp);  // releases the cancel spin lock
  if (__atomic_load_n(&cancelLock.Owner, __ATOMIC_SEQ_CST) != 0 &&
      KeGetCurrentIrql() >= DISPATCH_LEVEL)
    bugCheck("cancel routine returned without releasing the cancel spin lock");
  return TRUE;
}

// ---- MDLs ----------------------------------------------------------------------------
MDL* IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, IRP* irp) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) bugCheck("IoAllocateMdl above DISPATCH_LEVEL");
  auto* mdl = static_cast<MDL*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
  if (mdl == nullptr) return nullptr;
  RtlZeroMemory(mdl, sizeof(MDL));
  describe(mdl, virtualAddress, length);
  mdl->KernelPageCapacity = spanPages(virtualAddress, length);
  mdl->Size = CSHORT(sizeof(MDL));
  mdl->KernelMagic = kMdlMagic;
  if (irp != nullptr) {
    checkIrp(irp, "IoAllocateMdl");
    if (!secondaryBuffer) {
      // Replaces whatever MDL was attached before without freeing it; secondary buffers are
      // appended to the end of the chain instead.
      irp->MdlAddress = mdl;
    } else {
      MDL* last = irp->MdlAddress;
      if (last == nullptr) bugCheck("IoAllocateMdl: secondary buffer for an IRP without an MDL");
      while (last->Next) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

// Frees this one MDL only. Next is not followed, and an IRP or chain that still points to it is
// not updated.
void IoFreeMdl(MDL* mdl) {
  checkMdl(mdl, "IoFreeMdl");
  if (mdl->KernelMagic != kMdlMagic)
    bugCheck("IoFreeMdl of an MDL that was not allocated by IoAllocateMdl");
  mdl->KernelMagic = 0;
  ExFreePool(mdl);
}

// Describes part of the source's buffer in an MDL the caller already has. The target keeps its
// capacity and can serve one piece after another.
void IoBuildPartialMdl(MDL* source, MDL* target, PVOID virtualAddress, ULONG length) {
  checkMdl(source, "IoBuildPartialMdl (source)");
  checkMdl(target, "IoBuildPartialMdl (target)");
  auto begin = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(source));
  auto end = begin + source->ByteCount;
  auto va = reinterpret_cast<ULONG_PTR>(virtualAddress);
  if (va < begin || va > end) bugCheck("IoBuildPartialMdl: address outside the source MDL");
  // Zero means the rest of the source. For a source at 0x1100 with 0x2000 bytes, the end is
  // 0x3100, so address 0x2F00 gives 0x200 bytes over two pages.
  if (length == 0) length = ULONG(end - va);
  if (va + length > end) bugCheck("IoBuildPartialMdl: range runs past the end of the source MDL");
  if (target->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED)
    bugCheck("IoBuildPartialMdl on a mapped partial MDL (MmPrepareMdlForReuse first)");
  if (spanPages(virtualAddress, length) > target->KernelPageCapacity)
    bugCheck("IoBuildPartialMdl: the target MDL is too small for the range");
  describe(target, virtualAddress, length);
  // Overwrites all old flags, so no mapped state from an earlier use survives.
  target->MdlFlags =
      CSHORT(MDL_PARTIAL | (source->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_LOCKED)));
  target->MappedSystemVa =
      (source->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) ? virtualAddress : nullptr;
}

void MmBuildMdlForNonPagedPool(MDL* mdl) {
  checkMdl(mdl, "MmBuildMdlForNonPagedPool");
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

// Makes no separate mapping: the system address equals the described address. The flag makes later
// calls return the stored value, and partial MDLs are also marked so that IoBuildPartialMdl
// demands MmPrepareMdlForReuse first.
PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, ULONG) {
  checkMdl(mdl, "MmGetSystemAddressForMdlSafe");
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
    return mdl->MappedSystemVa;
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  if (mdl->MdlFlags & MDL_PARTIAL) mdl->MdlFlags |= MDL_PARTIAL_HAS_BEEN_MAPPED;
  return mdl->MappedSystemVa;
}

// Changes nothing unless a partial MDL was mapped. Partials of nonpaged pool never get that mark
// and can be rebuilt directly.
void MmPrepareMdlForReuse(MDL* mdl) {
  checkMdl(mdl, "MmPrepareMdlForReuse");
  if (mdl->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED) {
    mdl->MdlFlags &= CSHORT(~(MDL_PARTIAL_HAS_BEEN_MAPPED | MDL_MAPPED_TO_SYSTEM_VA));
    mdl->MappedSystemVa = nullptr;
  }
}
