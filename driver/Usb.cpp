// USB transport: synchronous URBs, pipe reset, alternate settings, vendor
// requests, the register wrappers, the memory window and the deferred-free list.
#include "driver/Brcam1.h"

namespace {

// Kernel timeouts count in 100 ns units and a negative value is relative to now, so 50,000,000
// units make the 5 s. It bounds only the first wait in SubmitUrbSync; the wait after a cancel has
// no limit.
constexpr LONGLONG kUrbTimeout = -50'000'000;  // 5 s, relative

// A request made at DISPATCH_LEVEL, carried out by a worker.
struct BRCAM_VENDOR_WORK {
  BRCAM_DEVICE_EXTENSION* device;
  WORK_QUEUE_ITEM workItem;
  UCHAR request;
  USHORT value;
  USHORT index;
  // The buffer and length pointers are kept as given, not copied, so the caller's memory must stay
  // valid until the callback has run.
  PVOID buffer;
  ULONG* length;
  UCHAR direction;
  BRCAM_VENDOR_CALLBACK callback;
  PVOID context;
};

// What the register wrappers wait for.
struct BRCAM_SYNC_WAIT {
  KEVENT event;
  NTSTATUS status;
  BOOLEAN called;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so
// SubmitUrbSync still owns it and can read its status and free it.
NTSTATUS SyncUrbCompletion(DEVICE_OBJECT*, IRP*, PVOID context) {
  KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Runs on a system worker thread, where the blocking waits inside SendVendorRequestSync are
// allowed. The work block is freed here, after the callback, and by nobody else once it has been
// queued.
void VendorRequestWorker(PVOID parameter) {
  auto* work = static_cast<BRCAM_VENDOR_WORK*>(parameter);
  NTSTATUS status = SendVendorRequestSync(work->device, work->request, work->value, work->index,
                                          work->buffer, work->length, work->direction);
  if (work->callback) work->callback(work->device, work->context, status);
  ExFreePool(work);
}

void StoreStatus(BRCAM_DEVICE_EXTENSION*, PVOID context, NTSTATUS status) {
  auto* wait = static_cast<BRCAM_SYNC_WAIT*>(context);
  wait->status = status;
  wait->called = TRUE;
  KeSetEvent(&wait->event, 0, FALSE);
}

// Turns the callback form of VendorRequest into a blocking call. The wait record lives on this
// stack, so the function must not return while StoreStatus can still run.
NTSTATUS VendorRequestAndWait(BRCAM_DEVICE_EXTENSION* device, UCHAR request, USHORT value,
                              USHORT index, PVOID buffer, ULONG* length, UCHAR direction) {
  BRCAM_SYNC_WAIT wait;
  KeInitializeEvent(&wait.event, NotificationEvent, FALSE);
  wait.status = STATUS_UNSUCCESSFUL;
  wait.called = FALSE;
  NTSTATUS status =
      VendorRequest(device, request, value, index, buffer, length, direction, StoreStatus, &wait);
  // On the direct path StoreStatus has already run, so called is TRUE and the wait below ends at
  // once. A failed work allocation never runs the callback, and waiting for it would hang.
  if (status != STATUS_PENDING && !wait.called) return status;  // refused before it was queued
  KeWaitForSingleObject(&wait.event, Executive, KernelMode, FALSE, nullptr);
  return wait.status;
}

}  // namespace

// Derives the number of settings from the gap between the pointer array and the first record. With
// 8-byte pointers and a first record 24 bytes in, the count is 3. This holds only while entry 0
// points right behind the array with no padding.
ULONG AlternateCount(const BRCAM_DEVICE_EXTENSION* device) {
  if (device->alternateTable == nullptr) return 0;
  // The records follow the pointers directly.
  auto* first = reinterpret_cast<const UCHAR*>(device->alternateTable[0]);
  return ULONG((first - reinterpret_cast<const UCHAR*>(device->alternateTable)) / sizeof(PVOID));
}

// Sends one URB down the stack and blocks until it is finished. The semaphore limits how many
// callers can be in here at once, and each exit after taking it must release it.
NTSTATUS SubmitUrbSync(BRCAM_DEVICE_EXTENSION* device, URB* urb) {
  KeWaitForSingleObject(&device->urbSemaphore, Executive, KernelMode, FALSE, nullptr);
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  const USHORT function = urb->UrbHeader.Function;
  const bool ownLocation = function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL ||
                           function == URB_FUNCTION_ABORT_PIPE;
  CCHAR stackSize = device->lowerDevice->StackSize;
  // The extra stack location is used up by the IoSetNextIrpStackLocation call below. If the lower
  // device needs 4 locations, 5 are allocated, one is skipped and 4 remain for the drivers
  // underneath.
  if (ownLocation) ++stackSize;
  IRP* irp = IoAllocateIrp(stackSize, FALSE);
  if (irp == nullptr) {
    KeReleaseSemaphore(&device->urbSemaphore, 0, 1, FALSE);
    return STATUS_UNSUCCESSFUL;
  }
  if (ownLocation) IoSetNextIrpStackLocation(irp);
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = urb;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  IoSetCompletionRoutine(irp, SyncUrbCompletion, &event, TRUE, TRUE, TRUE);

  NTSTATUS status = IofCallDriver(device->lowerDevice, irp);
  // Any other status means the request is already complete and the returned value is final, so no
  // wait is needed.
  if (status == STATUS_PENDING) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kUrbTimeout;
    if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
      IoCancelIrp(irp);
      // Cancelling only asks for completion. The IRP, the caller's URB and the event on this stack
      // stay in use until the completion routine runs, so this wait must come before anything is
      // freed. The result is a timeout even if the transfer finished just before the cancel.
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      status = STATUS_IO_TIMEOUT;
    } else {
      status = irp->IoStatus.Status;
    }
  }
  IoFreeIrp(irp);
  KeReleaseSemaphore(&device->urbSemaphore, 0, 1, FALSE);
  return status;
}

// Resets in two steps: first the pipe by its handle, then the stall feature by endpoint address.
// The second request is sent only if the first succeeds.
NTSTATUS ResetPipe(BRCAM_DEVICE_EXTENSION* device, LONG pipe) {
  if (ReadAcquire(&device->removed)) return STATUS_DEVICE_REMOVED;
  // A null table gives a count of 0, so this test also keeps the table lookup below from using a
  // null pointer.
  if (device->currentAlternate >= AlternateCount(device)) return STATUS_INVALID_PARAMETER;
  USBD_INTERFACE_INFORMATION* info = device->alternateTable[device->currentAlternate];
  // The sign is tested before the cast. With 3 pipes, only 0 to 2 pass.
  if (pipe < 0 || ULONG(pipe) >= info->NumberOfPipes) return STATUS_INVALID_PARAMETER;

  URB urb;
  RtlZeroMemory(&urb, sizeof urb);
  urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  urb.UrbPipeRequest.PipeHandle = info->Pipes[pipe].PipeHandle;
  NTSTATUS status = SubmitUrbSync(device, &urb);
  if (!NT_SUCCESS(status)) return status;

  // The same URB union is reused with another layout, so fields left from the first request must
  // be cleared.
  RtlZeroMemory(&urb, sizeof urb);
  urb.UrbHeader.Length = sizeof(_URB_CONTROL_FEATURE_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT;
  urb.UrbControlFeatureRequest.FeatureSelector = USB_FEATURE_ENDPOINT_STALL;
  urb.UrbControlFeatureRequest.Index = info->Pipes[pipe].EndpointAddress;
  return SubmitUrbSync(device, &urb);
}

NTSTATUS SelectAlternateSetting(BRCAM_DEVICE_EXTENSION* device, ULONG setting) {
  // Asking for the current setting succeeds without any USB traffic, even when the device is
  // already marked removed.
  if (setting == device->currentAlternate) return STATUS_SUCCESS;
  if (ReadAcquire(&device->removed)) return STATUS_DEVICE_REMOVED;
  if (setting >= AlternateCount(device)) return STATUS_INVALID_PARAMETER;
  USBD_INTERFACE_INFORMATION* info = device->alternateTable[setting];
  // The interface record ends in a pipe array of varying length, so the size comes from the
  // record's own Length and not from sizeof.
  const ULONG size = ULONG(offsetof(_URB_SELECT_INTERFACE, Interface)) + info->Length;
  auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size, BRCAM_POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, size);
  urb->UrbHeader.Length = USHORT(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  urb->UrbSelectInterface.ConfigurationHandle = device->configurationHandle;
  RtlCopyMemory(&urb->UrbSelectInterface.Interface, info, info->Length);
  NTSTATUS status = SubmitUrbSync(device, urb);
  // Selecting a setting yields new pipe handles, which are copied back into the table for later
  // users such as ResetPipe. On failure the table and the current setting stay as they were.
  if (NT_SUCCESS(status)) {
    device->currentAlternate = setting;
    for (ULONG j = 0; j < info->NumberOfPipes; ++j)
      info->Pipes[j].PipeHandle = urb->UrbSelectInterface.Interface.Pipes[j].PipeHandle;
  }
  ExFreePool(urb);
  return status;
}

// Runs one vendor control transfer through a private pool block, so the caller's buffer is never
// handed to the USB stack. A null length means no data stage, whatever buffer holds. On failure
// neither buffer nor length is changed.
NTSTATUS SendVendorRequestSync(BRCAM_DEVICE_EXTENSION* device, UCHAR request, USHORT value,
                               USHORT index, PVOID buffer, ULONG* length, UCHAR direction) {
  const ULONG n = length ? *length : 0;
  // The data copy comes first; the URB after it starts on an aligned address.
  const ULONG urbOffset = (n + alignof(URB) - 1) & ~ULONG(alignof(URB) - 1);
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(
      NonPagedPool, urbOffset + sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), BRCAM_POOL_TAG));
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (direction == BRCAM_DIRECTION_OUT && n > 0) RtlCopyMemory(block, buffer, n);
  auto* urb = reinterpret_cast<URB*>(block + urbOffset);
  RtlZeroMemory(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  auto& r = urb->UrbControlVendorClassRequest;
  r.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  r.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
  r.TransferFlags =
      direction == BRCAM_DIRECTION_IN ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT;
  r.TransferBufferLength = n;
  r.TransferBuffer = n > 0 ? block : nullptr;
  r.TransferBufferMDL = nullptr;
  r.UrbLink = nullptr;
  r.RequestTypeReservedBits = 0;
  r.Request = request;
  r.Value = value;
  r.Index = index;
  NTSTATUS status = SubmitUrbSync(device, urb);
  if (NT_SUCCESS(status) && length != nullptr) {
    // The reported count is capped at n so the copy cannot run past the caller's buffer. If 4
    // bytes were asked for and 2 arrived, length becomes 2 and 2 bytes are copied.
    const ULONG transferred = r.TransferBufferLength < n ? r.TransferBufferLength : n;
    *length = transferred;
    if (direction == BRCAM_DIRECTION_IN && transferred > 0)
      RtlCopyMemory(buffer, block, transferred);
  }
  ExFreePool(block);
  return status;
}

// Below DISPATCH_LEVEL the transfer and the callback both finish before this returns. At
// DISPATCH_LEVEL, where blocking is not allowed, the request is queued and STATUS_PENDING is
// returned. If the work block cannot be allocated, the callback is not called.
NTSTATUS VendorRequest(BRCAM_DEVICE_EXTENSION* device, UCHAR request, USHORT value, USHORT index,
                       PVOID buffer, ULONG* length, UCHAR direction, BRCAM_VENDOR_CALLBACK callback,
                       PVOID context) {
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    NTSTATUS status =
        SendVendorRequestSync(device, request, value, index, buffer, length, direction);
    if (callback) callback(device, context, status);
    return status;
  }
  auto* work = static_cast<BRCAM_VENDOR_WORK*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(BRCAM_VENDOR_WORK), BRCAM_POOL_TAG));
  if (work == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  work->device = device;
  work->request = request;
  work->value = value;
  work->index = index;
  work->buffer = buffer;
  work->length = length;
  work->direction = direction;
  work->callback = callback;
  work->context = context;
  ExInitializeWorkItem(&work->workItem, VendorRequestWorker, work);
  // Once queued, the worker may run and free the block at any moment, so work must not be touched
  // after this call.
  ExQueueWorkItem(&work->workItem, DelayedWorkQueue);
  return STATUS_PENDING;
}

// The register address travels in the index field, with value 0. Passing the address of a local
// length is fine because the call does not return before the request is done.
NTSTATUS ReadRegister(BRCAM_DEVICE_EXTENSION* device, USHORT address, ULONG* value) {
  ULONG length = sizeof(ULONG);
  return VendorRequestAndWait(device, BRCAM_REQUEST_REGISTER, 0, address, value, &length,
                              BRCAM_DIRECTION_IN);
}

NTSTATUS WriteRegister(BRCAM_DEVICE_EXTENSION* device, USHORT address, ULONG value) {
  ULONG length = sizeof(ULONG);
  return VendorRequestAndWait(device, BRCAM_REQUEST_REGISTER, 0, address, &value, &length,
                              BRCAM_DIRECTION_OUT);
}

NTSTATUS ReadRegisterBlock(BRCAM_DEVICE_EXTENSION* device, USHORT address, PVOID buffer,
                           ULONG length) {
  ULONG transferred = length;
  NTSTATUS status = VendorRequestAndWait(device, BRCAM_REQUEST_REGISTER, 0, address, buffer,
                                         &transferred, BRCAM_DIRECTION_IN);
  // A short read counts as failure, though the bytes that did arrive are already in buffer.
  if (NT_SUCCESS(status) && transferred < length) return STATUS_INVALID_PARAMETER;
  return status;
}

NTSTATUS WriteRegisterBlock(BRCAM_DEVICE_EXTENSION* device, USHORT address, const void* buffer,
                            ULONG length) {
  ULONG transferred = length;
  // Casting away const is harmless here, since an OUT transfer only reads from the buffer.
  return VendorRequestAndWait(device, BRCAM_REQUEST_REGISTER, 0, address, const_cast<void*>(buffer),
                              &transferred, BRCAM_DIRECTION_OUT);
}

// Index comes before value in this signature, but the call below takes value first; keep the swap
// when editing.
NTSTATUS VendorRead(BRCAM_DEVICE_EXTENSION* device, USHORT index, USHORT value, USHORT length,
                    PVOID buffer) {
  ULONG transferred = length;
  NTSTATUS status = VendorRequestAndWait(device, BRCAM_REQUEST_VENDOR, value, index, buffer,
                                         &transferred, BRCAM_DIRECTION_IN);
  if (NT_SUCCESS(status) && transferred < length) return STATUS_INVALID_PARAMETER;
  return status;
}

NTSTATUS VendorWrite(BRCAM_DEVICE_EXTENSION* device, USHORT index, USHORT value, USHORT length,
                     const void* buffer) {
  ULONG transferred = length;
  NTSTATUS status =
      VendorRequestAndWait(device, BRCAM_REQUEST_VENDOR, value, index, const_cast<void*>(buffer),
                           &transferred, BRCAM_DIRECTION_OUT);
  // A transfer that succeeds but moves fewer bytes than asked is reported as an error.
  if (NT_SUCCESS(status) && transferred < length) return STATUS_INVALID_PARAMETER;
  return status;
}

// Selects the page first, then writes the data through the window in pieces. A failure stops the
// loop with the earlier pieces already written.
NTSTATUS WriteMemoryWindow(BRCAM_DEVICE_EXTENSION* device, ULONG page, const void* buffer,
                           ULONG length) {
  NTSTATUS status = WriteRegister(device, BRCAM_REG_WINDOW_PAGE, page);
  if (!NT_SUCCESS(status)) return status;
  if (length == 0) return WriteRegisterBlock(device, BRCAM_REG_WINDOW_DATA, nullptr, 0);
  // Register addresses are 16 bits wide. The last byte may land on 0xFFFF but not beyond, which
  // keeps the USHORT cast in the loop from wrapping. The page register has already been written
  // when this rejects a call.
  if (ULONG(BRCAM_REG_WINDOW_DATA) + length > 0x10000) return STATUS_INVALID_PARAMETER;
  auto* bytes = static_cast<const UCHAR*>(buffer);
  for (ULONG offset = 0; offset < length; offset += BRCAM_WINDOW_PIECE) {
    // The last piece carries the remainder: a length of two full pieces plus 3 bytes gives two
    // full writes and one of 3.
    const ULONG piece = length - offset < BRCAM_WINDOW_PIECE ? length - offset : BRCAM_WINDOW_PIECE;
    status =
        WriteRegisterBlock(device, USHORT(BRCAM_REG_WINDOW_DATA + offset), bytes + offset, piece);
    if (!NT_SUCCESS(status)) return status;
  }
  return status;
}

// Takes over block only on success. If the node cannot be allocated, the caller still owns block.
NTSTATUS DeferFree(BRCAM_DEVICE_EXTENSION* device, PVOID block) {
  auto* node = static_cast<BRCAM_DEFERRED_NODE*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(BRCAM_DEFERRED_NODE), BRCAM_POOL_TAG));
  if (node == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  node->block = block;
  // The node is linked before it becomes the head, so a reader never sees it half done.
  PVOID head;
  do {
    head = device->deferredFree;
    node->next = static_cast<BRCAM_DEFERRED_NODE*>(head);
  } while (InterlockedCompareExchangePointer(&device->deferredFree, node, head) != head);
  return STATUS_SUCCESS;
}

// Detaches the whole list in one atomic step, so nodes added meanwhile start a new list for the
// next call. Blocks are freed newest first and must no longer be in use by then.
void FreeDeferred(BRCAM_DEVICE_EXTENSION* device) {
  auto* node =
      static_cast<BRCAM_DEFERRED_NODE*>(InterlockedExchangePointer(&device->deferredFree, nullptr));
  while (node != nullptr) {
    // The link is read before the node holding it is freed.
    BRCAM_DEFERRED_NODE* next = node->next;
    if (node->block != nullptr) ExFreePool(node->block);
    ExFreePool(node);
    node = next;
  }
}
