// Driver entry, the device-request dispatcher, power, uninitialisation,
// surprise removal and the cancel and time-out handlers.
#include "driver/Brcam1.h"

namespace {

// Stop and free run under one hold of eventMutex, so another holder of that mutex can't find a
// transfer that is stopped but not yet freed. The order matters: the transfer's memory may go only
// once the transfer has ended.
void StopAndFreeEventTransfer(BRCAM_DEVICE_EXTENSION* device) {
  KeWaitForSingleObject(&device->eventMutex, Executive, KernelMode, FALSE, nullptr);
  StopEventTransfer(device);
  FreeEventTransfer(device);
  KeReleaseMutex(&device->eventMutex, FALSE);
}

// A running pin is stopped and paused; a pin in pause or acquire gives back its
// transfer resources and goes to stop. Still-request waits wake.
void StopPins(BRCAM_DEVICE_EXTENSION* device) {
  for (ULONG i = 0; i < device->pinCount && i < 2; ++i) {
    BRCAM_STREAM_EXTENSION* pin = i == 0 ? device->captureStream : device->stillStream;
    if (pin != nullptr) ShutDownPin(device, pin);
  }
}

NTSTATUS SurpriseRemoval(BRCAM_DEVICE_EXTENSION* device) {
  // Set first, with release semantics, because OpenStream reads the flag with acquire and then
  // refuses with STATUS_DEVICE_REMOVED.
  WriteRelease(&device->removed, 1);
  StopAndFreeEventTransfer(device);
  StopPins(device);
  return STATUS_SUCCESS;
}

NTSTATUS PagingOut(BRCAM_DEVICE_EXTENSION* device) {
  // A null eventUrb means there is no event transfer to give back, so the mutex isn't taken
  // either.
  if (device->eventUrb != nullptr) StopAndFreeEventTransfer(device);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, PUNICODE_STRING registryPath) {
  HW_INITIALIZATION_DATA data;
  RtlZeroMemory(&data, sizeof data);
  data.HwInitializationDataSize = sizeof data;
  data.HwInterrupt = nullptr;
  data.HwReceivePacket = AdapterReceivePacket;
  data.HwCancelPacket = AdapterCancelPacket;
  data.HwRequestTimeoutHandler = AdapterTimeoutPacket;
  data.DeviceExtensionSize = sizeof(BRCAM_DEVICE_EXTENSION);
  data.PerRequestExtensionSize = 0;
  data.PerStreamExtensionSize = sizeof(BRCAM_STREAM_EXTENSION);
  data.FilterInstanceExtensionSize = 0;
  data.BusMasterDMA = FALSE;
  data.Dma24BitAddresses = FALSE;
  data.BufferAlignment = 3;
  // With this flag the class driver doesn't serialise its calls into the driver. The device mutex
  // and the pins' spin locks have to keep requests, cancellation and transfer completions apart.
  data.TurnOffSynchronization = TRUE;
  data.DmaBufferSize = 0;
  return StreamClassRegisterAdapter(driver, registryPath, &data);
}

void AdapterReceivePacket(HW_STREAM_REQUEST_BLOCK* srb) {
  auto* device = static_cast<BRCAM_DEVICE_EXTENSION*>(srb->HwDeviceExtension);
  NTSTATUS status;
  if (srb->Command == SRB_INITIALIZE_DEVICE) {
    status = InitializeDevice(device, srb);  // the device mutex does not exist yet
  } else if (IsStillRequestWait(srb)) {
    // The wait can last until a still request arrives. Holding the device mutex that long would
    // block the close and removal requests handled below.
    status = WaitForStillRequest(device, srb);  // takes the mutex only to look at the pin
  } else {
    KeWaitForSingleObject(&device->deviceMutex, Executive, KernelMode, FALSE, nullptr);
    switch (srb->Command) {
      case SRB_GET_STREAM_INFO:
        status = GetStreamInfo(device, srb);
        break;
      case SRB_OPEN_STREAM:
        status = OpenStream(device, srb);
        break;
      case SRB_CLOSE_STREAM:
        status = CloseStream(device, srb);
        break;
      case SRB_GET_DEVICE_PROPERTY:
        status = GetDeviceProperty(device, srb);
        break;
      case SRB_SET_DEVICE_PROPERTY:
        status = SetDeviceProperty(device, srb);
        break;
      case SRB_CHANGE_POWER_STATE:
        status = AdapterChangePowerState(device, srb);
        break;
      case SRB_UNINITIALIZE_DEVICE:
        status = UninitializeDevice(device);
        break;
      case SRB_PAGING_OUT_DRIVER:
        status = PagingOut(device);
        break;
      case SRB_GET_DATA_INTERSECTION:
        status = DataIntersection(device, srb);
        break;
      case SRB_INITIALIZATION_COMPLETE:
        status = STATUS_SUCCESS;
        break;
      case SRB_SURPRISE_REMOVAL:
        status = SurpriseRemoval(device);
        break;
      default:
        status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    KeReleaseMutex(&device->deviceMutex, FALSE);
  }
  // The status must be in place before the notification, which hands the request back to the class
  // driver.
  srb->Status = status;
  StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

// Reaching D0 directly from D3 loads the FPGA image again; the other valid transitions just record
// the new state. A request for the current state returns early without touching the camera.
NTSTATUS AdapterChangePowerState(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  const ULONG state = srb->CommandData.DeviceState;
  if (state == device->powerState) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  switch (state) {
    case PowerDeviceD0:
      if (device->powerState == PowerDeviceD3) status = LoadFpgaImage(device);
      break;
    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3:
      break;
    default:
      return STATUS_INVALID_PARAMETER;  // not a device state: keep the one we are in
  }
  device->powerState = state;
  return status;
}

NTSTATUS UninitializeDevice(BRCAM_DEVICE_EXTENSION* device) {
  // Set before the teardown, so that GetStreamInfo, DataIntersection and OpenStream answer
  // STATUS_DEVICE_NOT_READY from here on.
  device->uninitialising = 1;
  if (device->initialised) {
    StopAndFreeEventTransfer(device);
    StopPins(device);
    // Both counts must reach zero before the format tables and descriptors below are freed, since
    // a wait or work item still under way could use them.
    WaitUntilUnused(&device->stillWaits);
    WaitUntilUnused(&device->work);
  }
  FreeStreamFormats(device);
  // Freed pointers are cleared: a failed start runs this twice.
  if (device->alternateTable != nullptr) {
    ExFreePool(device->alternateTable);
    device->alternateTable = nullptr;
  }
  if (device->deviceDescriptor != nullptr) {
    ExFreePool(device->deviceDescriptor);
    device->deviceDescriptor = nullptr;
  }
  if (device->memoryBlock != nullptr) {
    ExFreePool(device->memoryBlock);
    device->memoryBlock = nullptr;
  }
  device->memoryBlockSize = 0;
  return STATUS_SUCCESS;
}

// Cancels a read request. One still queued in the ring is taken out and completed here; one
// already being filled comes back through its transfers.
void AdapterCancelPacket(HW_STREAM_REQUEST_BLOCK* srb) {
  if (srb->Command != SRB_READ_DATA || srb->StreamObject == nullptr) return;
  auto* pin = static_cast<BRCAM_STREAM_EXTENSION*>(srb->StreamObject->HwStreamExtension);
  KIRQL irql;
  KeAcquireSpinLock(&pin->ringLock, &irql);
  // The queued requests occupy the slots from ringHead up to, but not including, ringTail,
  // wrapping at BRCAM_RING_SLOTS. Equal indices mean an empty ring.
  ULONG slot = pin->ringHead;
  bool found = false;
  while (slot != pin->ringTail) {
    if (pin->ring[slot] == srb) {
      found = true;
      break;
    }
    slot = (slot + 1) % BRCAM_RING_SLOTS;
  }
  if (!found) {
    // A transfer is filling it: the resynchronisation aborts the transfers,
    // which complete the request. The request's own transfers are cancelled as
    // well, so that one the abort does not end still comes back.
    KeReleaseSpinLock(&pin->ringLock, irql);
    // The IRPs are gathered under the lock and cancelled after its release, because IoCancelIrp
    // can run a cancel or completion routine on this very thread, and that routine may need the
    // same lock.
    IRP* filling[BRCAM_TRANSFER_CONTEXTS];
    ULONG count = 0;
    KeAcquireSpinLock(&pin->transferLock, &irql);
    for (BRCAM_TRANSFER_CONTEXT& t : pin->transfers)
      if (t.inFlight && t.request == srb) filling[count++] = t.irp;
    KeReleaseSpinLock(&pin->transferLock, irql);
    RequestResync(pin->device, pin);
    for (ULONG i = 0; i < count; ++i) IoCancelIrp(filling[i]);
    return;
  }
  // Close the gap so the remaining requests keep their order. With head 2, tail 6 and the request
  // in slot 3, slot 4 moves to 3 and 5 to 4, then slot 5 is cleared and becomes the new tail.
  ULONG next = (slot + 1) % BRCAM_RING_SLOTS;
  while (next != pin->ringTail) {
    pin->ring[slot] = pin->ring[next];
    slot = next;
    next = (next + 1) % BRCAM_RING_SLOTS;
  }
  pin->ring[slot] = nullptr;
  pin->ringTail = slot;
  KeReleaseSpinLock(&pin->ringLock, irql);
  InterlockedDecrement(&pin->queuedCount);
  srb->CommandData.DataBufferArray->DataUsed = 0;
  srb->Status = STATUS_CANCELLED;
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// A request that exceeds its time limit is left as it is, neither completed nor cancelled here.
void AdapterTimeoutPacket(HW_STREAM_REQUEST_BLOCK*) {}

void InitializeUseCount(BRCAM_USE_COUNT* uses) {
  KeInitializeSpinLock(&uses->lock);
  uses->count = 0;
  // A notification event that starts signalled, matching the count of zero: a wait before the
  // first BeginUse returns at once.
  KeInitializeEvent(&uses->idle, NotificationEvent, TRUE);
}

void BeginUse(BRCAM_USE_COUNT* uses) {
  KIRQL irql;
  KeAcquireSpinLock(&uses->lock, &irql);
  // Only the step from 0 to 1 resets the event. Count and event change under the same lock, so
  // they agree whenever it is free.
  if (uses->count++ == 0) KeResetEvent(&uses->idle);
  KeReleaseSpinLock(&uses->lock, irql);
}

void EndUse(BRCAM_USE_COUNT* uses) {
  KIRQL irql;
  KeAcquireSpinLock(&uses->lock, &irql);
  if (--uses->count == 0) KeSetEvent(&uses->idle, 0, FALSE);
  KeReleaseSpinLock(&uses->lock, irql);
}

// Returns only after seeing zero under the lock, so the last EndUse has already left its locked
// section. The loop looks again after each wake because a new BeginUse may have slipped in. The
// caller must be allowed to block.
void WaitUntilUnused(BRCAM_USE_COUNT* uses) {
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&uses->lock, &irql);
    const LONG count = uses->count;
    KeReleaseSpinLock(&uses->lock, irql);
    if (count == 0) return;
    KeWaitForSingleObject(&uses->idle, Executive, KernelMode, FALSE, nullptr);
  }
}
