// Streaming engine: the pins' read requests and states, the bulk reads with their
// chunks and bounce buffer, frame completion with time stamps and drop counts,
// stills, the pin properties, and stop, abort and resynchronisation of a pipe.
#include "driver/Brcam1.h"

namespace {

constexpr ULONG kCaptureTimeout = 9;     // seconds
constexpr ULONG kStillTimeout = 4100;    // seconds
constexpr LONGLONG kDrainWait = -2'000'000;   // 200 ms, relative
constexpr LONGLONG kAbortWait = -15'000'000;  // 1.5 s, relative
constexpr ULONG kFramingFlags = 0x80000003;   // preferences only, in-place, system memory

// Declares which properties can be read; the answers come from GetPinProperty. An item added here
// also needs a branch there, or the request ends as not implemented.
const KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING, {.GetSupported = TRUE}, sizeof(KSPROPERTY),
     sizeof(KSALLOCATOR_FRAMING), {.SetSupported = FALSE}, nullptr, 0, nullptr, nullptr, 4},
};
const KSPROPERTY_ITEM kDroppedFramesItems[] = {
    {KSPROPERTY_DROPPEDFRAMES_CURRENT, {.GetSupported = TRUE},
     sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
     {.SetSupported = FALSE}, nullptr, 0, nullptr, nullptr, 0},
};

// A work item about one pin; it is counted in the device's work until it ends.
struct BRCAM_PIN_WORK {
  // The system queue links this item in place, so the whole block has to stay allocated until its
  // routine runs. EndPinWork frees it at the end of that routine.
  WORK_QUEUE_ITEM item;
  BRCAM_DEVICE_EXTENSION* device;
  BRCAM_STREAM_EXTENSION* pin;
};

// Allocates from nonpaged pool because ReadCompletion reaches this at raised IRQL through
// RequestResync. The use of the device is not counted yet; that happens in QueuePinWork. Null
// means out of memory, and each caller has its own way out.
BRCAM_PIN_WORK* NewPinWork(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin,
                           PWORKER_THREAD_ROUTINE routine) {
  auto* work = static_cast<BRCAM_PIN_WORK*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(BRCAM_PIN_WORK), BRCAM_POOL_TAG));
  if (work == nullptr) return nullptr;
  work->device = device;
  work->pin = pin;
  ExInitializeWorkItem(&work->item, routine, work);
  return work;
}

// The use is counted before the item is queued. In the other order the worker could run and end
// its use first, and GoToStop could find the device unused with work still outstanding.
void QueuePinWork(BRCAM_PIN_WORK* work) {
  BeginUse(&work->device->work);
  ExQueueWorkItem(&work->item, DelayedWorkQueue);
}

// The device pointer is read before the block is freed, and the use ends last: whoever waits in
// WaitUntilUnused may go on to release what the worker was using.
void EndPinWork(BRCAM_PIN_WORK* work) {
  BRCAM_DEVICE_EXTENSION* device = work->device;
  ExFreePool(work);
  EndUse(&device->work);  // the last use of the device
}

BOOLEAN Present(const BRCAM_DEVICE_EXTENSION* device) {
  return ReadAcquire(&device->removed) == 0;
}

// Looks in the record of the streaming setting whichever setting is current, so the handle is
// usable while that setting is selected. AllocateTransferResources makes sure of that before a pin
// sends transfers.
USBD_PIPE_INFORMATION* PipeOf(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  return &device->alternateTable[device->streamingAlternate]->Pipes[pin->pipe];
}

BOOLEAN Chunked(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  return MaxTransferSize(device, pin) < pin->frameBytes;
}

// Runs when a pin leaves stop or acquire for pause or run. Going from run to pause and back keeps
// the counts.
void ClearCounters(BRCAM_STREAM_EXTENSION* pin) {
  pin->framesDelivered = pin->framesDropped = 0;
  pin->framesWithoutRequest = pin->shortFrames = 0;
  pin->transactionErrors = pin->babbleErrors = pin->otherErrors = 0;
}

// Ends a request without data. queuedCount is left alone, so a caller that took the request from
// the ring has to lower it itself, as FreeTransferResources does. After the notification the
// request belongs to the class driver and must not be touched.
void CompleteStreamRequest(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status) {
  if (srb->CommandData.DataBufferArray != nullptr) srb->CommandData.DataBufferArray->DataUsed = 0;
  srb->ActualBytesTransferred = 0;
  srb->Status = status;
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// The other pin does not stream and no camera event needs the interrupt pipe:
// interface 0 may go back to setting 0. An event transfer still in flight after
// the last event was disabled also keeps the setting, whose interrupt pipe it
// uses until its stop has ended it.
BOOLEAN MaySelectSettingZero(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  BRCAM_STREAM_EXTENSION* other =
      pin == device->captureStream ? device->stillStream : device->captureStream;
  return (other == nullptr || other->state == KSSTATE_STOP) && device->cameraEventCount == 0 &&
         !device->eventTransferActive;
}

// Head equal to tail means an empty ring and gives null. Callers may already hold transferLock, so
// the lock order is transferLock first, then ringLock; taking them the other way round could
// deadlock.
HW_STREAM_REQUEST_BLOCK* DequeueRequest(BRCAM_STREAM_EXTENSION* pin) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->ringLock, &irql);
  HW_STREAM_REQUEST_BLOCK* srb = nullptr;
  if (pin->ringHead != pin->ringTail) {
    srb = pin->ring[pin->ringHead];
    pin->ring[pin->ringHead] = nullptr;
    pin->ringHead = (pin->ringHead + 1) % BRCAM_RING_SLOTS;
  }
  KeReleaseSpinLock(&pin->ringLock, irql);
  return srb;
}

// The null tests let this clean up a half-built set after a failed allocation. No transfer may be
// in flight, because the requests and MDLs freed here would still be in use by the USB stack.
void ReleaseTransferBuffers(BRCAM_STREAM_EXTENSION* pin) {
  for (BRCAM_TRANSFER_CONTEXT& t : pin->transfers) {
    if (t.partialMdl != nullptr) IoFreeMdl(t.partialMdl);
    if (t.irp != nullptr) IoFreeIrp(t.irp);
    t.partialMdl = nullptr;
    t.irp = nullptr;
    t.request = nullptr;
  }
  if (pin->bounceMdl != nullptr) IoFreeMdl(pin->bounceMdl);
  if (pin->bounceBuffer != nullptr) ExFreePool(pin->bounceBuffer);
  pin->bounceMdl = nullptr;
  pin->bounceBuffer = nullptr;
}

LONGLONG QueryMasterClock(BRCAM_STREAM_EXTENSION* pin, HW_STREAM_REQUEST_BLOCK* srb) {
  HW_TIME_CONTEXT context;
  RtlZeroMemory(&context, sizeof context);
  context.HwDeviceExtension = pin->device;
  context.HwStreamObject = srb->StreamObject;
  context.Function = TIME_GET_STREAM_TIME;
  StreamClassQueryMasterClockSync(pin->masterClock, &context);
  return LONGLONG(context.Time);
}

// Fills in the stream header and hands the request back. ReadCompletion calls this after releasing
// transferLock and after counting the frame in framesDelivered, which the drop calculation relies
// on.
void CompleteFrame(BRCAM_STREAM_EXTENSION* pin, HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status,
                   ULONG bytes) {
  // Balances the increment made when StreamReceiveDataPacket put the request in the ring.
  InterlockedDecrement(&pin->queuedCount);
  KSSTREAM_HEADER* h = srb->CommandData.DataBufferArray;
  // A fixed-size frame is all or nothing: 600,000 of 614,400 bytes are reported as 0. A
  // variable-size pin reports the bytes that came.
  ULONG used = pin->variableSize || bytes >= pin->frameBytes ? bytes : 0;
  if (status != STATUS_SUCCESS) used = 0;  // a failed read carries no data
  srb->Status = status;
  h->OptionsFlags = 0;
  h->DataUsed = used;
  srb->ActualBytesTransferred = used;
  if (status == STATUS_SUCCESS && pin->pinIndex == 1) SignalStillTrigger(pin->device);
  h->PresentationTime.Numerator = 1;
  h->PresentationTime.Denominator = 1;
  h->Duration = pin->frameDuration;
  h->PresentationTime.Time = 0;
  if (pin->pinIndex == 0 && pin->masterClock != nullptr && status != STATUS_CANCELLED) {
    const LONGLONG now = QueryMasterClock(pin, srb);
    const LONGLONG d = pin->frameDuration;
    // The frame began one duration before its completion, so that duration is taken off the clock,
    // with 0 as the lower bound.
    const LONGLONG time = now < d ? 0 : now - d;
    h->PresentationTime.Time = time;
    pin->lastFrameTime = time;
    LONGLONG dropped = 0;
    // Drops are worked out anew from the clock and not added up. With a duration of 333,333 and a
    // clock of 3,333,330, the time is 2,999,997, or nine durations; with seven frames delivered,
    // two were dropped. A negative result is stored as 0.
    if (d > 0 && time >= d) dropped = time / d - LONGLONG(pin->framesDelivered);
    pin->framesDropped = ULONGLONG(dropped < 0 ? 0 : dropped);
  }
  h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
  // Still frames go out without these flags, since StreamReceiveControlPacket stores a master
  // clock for the capture pin alone.
  if (pin->masterClock != nullptr)
    h->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
  // The frame information sits directly behind the header and is written when the header's own
  // size says there is room for it.
  if (pin->pinIndex == 0 && h->Size >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
    auto* info = reinterpret_cast<KS_FRAME_INFO*>(h + 1);
    info->dwFrameFlags = 0;
    info->PictureNumber = LONGLONG(pin->framesDelivered + pin->framesDropped);
    info->DropCount = LONGLONG(pin->framesDropped);
  }
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

NTSTATUS ReadCompletion(DEVICE_OBJECT*, IRP* irp, PVOID context);

// Plans the context's next transfer (transferLock held): a whole frame into the
// next request (or the bounce buffer), or the next chunk of the frame in progress.
void PlanChunk(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin,
               BRCAM_TRANSFER_CONTEXT* c, MDL** mdl, PVOID* buffer, ULONG* length) {
  // Without a waiting request the data goes to the bounce buffer, so the pipe keeps being read and
  // frame boundaries are kept. Whole frames and chunks both end with either an MDL or a plain
  // buffer set for SubmitTransfer.
  const ULONG maxTransfer = MaxTransferSize(device, pin);
  *mdl = nullptr;
  *buffer = nullptr;
  if (maxTransfer >= pin->frameBytes) {
    HW_STREAM_REQUEST_BLOCK* srb = DequeueRequest(pin);
    if (srb == nullptr)
      *mdl = pin->bounceMdl;
    else if (pin->pinIndex == 0)
      *mdl = srb->Irp->MdlAddress;
    else
      *buffer = srb->CommandData.DataBufferArray->Data;
    // Bit 1 marks the first chunk of a frame and bit 2 the last, so 3 is a transfer that holds a
    // complete frame.
    c->chunkFlags = 3;
    *length = pin->frameBytes;
    c->request = srb;
    return;
  }
  // A new frame begins when none is under way or the last one is fully planned. No request
  // together with a nonzero bytesPlaced means a frame going to the bounce buffer; it stays there
  // even if a request arrives halfway.
  if ((pin->currentRequest == nullptr && pin->bytesPlaced == 0) ||
      pin->bytesPlaced == pin->frameBytes) {
    // Chunked stills are gathered in the bounce buffer; ReadCompletion finds a request for them
    // when the frame ends.
    pin->currentRequest = pin->pinIndex == 0 ? DequeueRequest(pin) : nullptr;
    pin->bytesPlaced = 0;
  }
  HW_STREAM_REQUEST_BLOCK* srb = pin->currentRequest;
  MDL* source = srb != nullptr ? srb->Irp->MdlAddress : pin->bounceMdl;
  // With 614,400 bytes and a limit of 262,144, the chunks are 262,144, 262,144 and 90,112 bytes,
  // with flags 1, 0 and 2.
  const ULONG left = pin->frameBytes - pin->bytesPlaced;
  *length = left < maxTransfer ? left : maxTransfer;
  // Releases a mapping left over from the previous chunk; the partial MDL is about to be rebuilt
  // for other pages.
  MmPrepareMdlForReuse(c->partialMdl);
  IoBuildPartialMdl(source, c->partialMdl,
                    static_cast<UCHAR*>(MmGetMdlVirtualAddress(source)) + pin->bytesPlaced,
                    *length);
  *mdl = c->partialMdl;
  c->chunkFlags = (pin->bytesPlaced == 0 ? 1u : 0u) |
                  (pin->bytesPlaced + *length == pin->frameBytes ? 2u : 0u);
  // The position advances when a chunk is planned, not when it completes. Planning and sending
  // must therefore happen together under the lock, or chunks would reach the pipe in a different
  // order from their places in the frame.
  pin->bytesPlaced += *length;
  c->request = srb;
}

// Sends the context's transfer (transferLock held).
NTSTATUS SubmitTransfer(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin,
                        BRCAM_TRANSFER_CONTEXT* c, MDL* mdl, PVOID buffer, ULONG length) {
  IRP* irp = c->irp;
  // Clears the stack locations of the previous round, so it has to come before the next location
  // and the completion routine are set.
  IoReuseIrp(irp, STATUS_SUCCESS);
  RtlZeroMemory(&c->urb, sizeof c->urb);
  c->urb.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  c->urb.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  c->urb.PipeHandle = PipeOf(device, pin)->PipeHandle;
  // With this flag a short answer ends as a success, and ReadCompletion recognises it by comparing
  // the returned length with the one asked for.
  c->urb.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  c->urb.TransferBufferLength = length;
  c->urb.TransferBuffer = buffer;
  c->urb.TransferBufferMDL = mdl;
  c->urb.UrbLink = nullptr;
  irp->Cancel = FALSE;
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = &c->urb;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  // The routine is wanted on success, error and cancel alike, because it is what takes the context
  // off the list and keeps the IRP for reuse.
  IoSetCompletionRoutine(irp, ReadCompletion, c, TRUE, TRUE, TRUE);
  c->inFlight = 1;
  c->length = length;
  // The list keeps the order of submission, which ReadCompletion uses to tell chunks that end in
  // turn from those that do not. The context is linked before the call because the completion can
  // come on another processor before the call returns.
  InsertTailList(&pin->inFlight, &c->link);
  const NTSTATUS status = IofCallDriver(device->lowerDevice, irp);
  // A bus that completes at once (the simulated bus in its inline mode) answers
  // the transfer's status instead of STATUS_PENDING: a success is submitted too.
  return status == STATUS_PENDING || NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The conditions are tested again under the lock, since a stop, a resynchronisation or a removal
// may have come after ReadCompletion let go of it. ReadCompletion saw the pin running and did not
// signal the drain, so the stop case has to do it here.
NTSTATUS ResubmitTransfer(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin,
                          BRCAM_TRANSFER_CONTEXT* c) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (pin->running && !pin->resync && Present(device)) {
    MDL* mdl;
    PVOID buffer;
    ULONG length;
    PlanChunk(device, pin, c, &mdl, &buffer, &length);
    status = SubmitTransfer(device, pin, c, mdl, buffer, length);
  } else if (!pin->running && IsListEmpty(&pin->inFlight)) {
    KeSetEvent(&pin->drained, 0, FALSE);  // a stop came in between
  }
  KeReleaseSpinLock(&pin->transferLock, irql);
  return status;
}

// Every resynchronisation accepted by RequestResync ends here once. The event is set before the
// count drops: a new request needs a count of zero and then resets the event, so a late set from
// the old one could make the new one look finished.
void FinishResync(BRCAM_STREAM_EXTENSION* pin) {
  KeSetEvent(&pin->resyncDone, 0, FALSE);
  InterlockedDecrement(&pin->resyncPending);
}

// Expects an empty transfer list. On success all contexts are planned afresh from a frame
// boundary; with a failed status, a stopped pin or a removed device nothing is sent. FinishResync
// runs in either case, so nobody is left waiting.
void RestartAfterReset(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin,
                       NTSTATUS status) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  const BOOLEAN restart = pin->running && Present(device) && NT_SUCCESS(status);
  NTSTATUS last = STATUS_UNSUCCESSFUL;
  if (restart) {
    pin->resync = 0;
    pin->currentRequest = nullptr;
    pin->bytesPlaced = 0;
    for (ULONG i = 0; i < TransferCount(device, pin); ++i) {
      MDL* mdl;
      PVOID buffer;
      ULONG length;
      PlanChunk(device, pin, &pin->transfers[i], &mdl, &buffer, &length);
      last = SubmitTransfer(device, pin, &pin->transfers[i], mdl, buffer, length);
    }
  }
  KeReleaseSpinLock(&pin->transferLock, irql);
  // Capture is switched on after the reads have been handed to the bus, and outside the lock
  // because a register write goes to the device.
  if (restart && pin->pinIndex == 0 && NT_SUCCESS(last))
    WriteRegister(device, BRCAM_REG_CAPTURE_CONTROL, BRCAM_CAPTURE_START);
  FinishResync(pin);
}

NTSTATUS ResetStreamPipe(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  if (!Present(device)) return STATUS_DEVICE_REMOVED;
  // The capture is stopped across the reset; a failed stop write is no reason
  // to leave the pipe unreset and the pin without transfers.
  if (pin->pinIndex == 0) WriteRegister(device, BRCAM_REG_CAPTURE_CONTROL, 0);
  return ResetPipe(device, LONG(pin->pipe));
}

// Resetting the pipe and writing registers have to wait for the device, which is not allowed at
// the raised IRQL where a completion may ask for a restart. Hence this runs on a worker thread.
void ResetAndRestartWorker(PVOID parameter) {
  auto* work = static_cast<BRCAM_PIN_WORK*>(parameter);
  RestartAfterReset(work->device, work->pin, ResetStreamPipe(work->device, work->pin));
  EndPinWork(work);
}

// The caller must hold the pending resynchronisation; each way out passes it on or finishes it.
// Transfers still listed make a pipe reset impossible for now, so that case ends as busy.
NTSTATUS RestartTransfers(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  const BOOLEAN empty = IsListEmpty(&pin->inFlight);
  KeReleaseSpinLock(&pin->transferLock, irql);
  if (!empty) {
    FinishResync(pin);
    return STATUS_DEVICE_BUSY;
  }
  BRCAM_PIN_WORK* work = NewPinWork(device, pin, ResetAndRestartWorker);
  if (work == nullptr) {
    // Without a work item the pipe cannot be reset, so the failed status makes this call skip the
    // restart and just finish the resynchronisation.
    RestartAfterReset(device, pin, STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  QueuePinWork(work);
  return STATUS_SUCCESS;
}

// Aborts what is in flight and then restarts, or just finishes if the pin was stopped or the
// device removed. It waits for the abort, so it must run below DISPATCH_LEVEL; the waiting is also
// what allows the request to live on the stack.
void AbortStreamPipe(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  URB urb;
  RtlZeroMemory(&urb, sizeof urb);
  urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
  urb.UrbPipeRequest.PipeHandle = PipeOf(device, pin)->PipeHandle;
  SubmitUrbSync(device, &urb);  // the aborted transfers complete through ReadCompletion
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);  // a stop may clear running meanwhile
  const BOOLEAN restart = pin->running && Present(device);
  KeReleaseSpinLock(&pin->transferLock, irql);
  if (restart)
    RestartTransfers(device, pin);  // ResetAndRestartWorker checks again under the lock
  else
    FinishResync(pin);
}

void AbortWorker(PVOID parameter) {
  auto* work = static_cast<BRCAM_PIN_WORK*>(parameter);
  AbortStreamPipe(work->device, work->pin);
  EndPinWork(work);
}

// Takes the transfer off the list, judges its result, completes a request if a frame ends here,
// and sends the context out again. Each return answers STATUS_MORE_PROCESSING_REQUIRED, which
// keeps the IRP with the driver for its next use.
NTSTATUS ReadCompletion(DEVICE_OBJECT*, IRP* irp, PVOID context) {
  auto* c = static_cast<BRCAM_TRANSFER_CONTEXT*>(context);
  BRCAM_STREAM_EXTENSION* pin = c->pin;
  BRCAM_DEVICE_EXTENSION* device = pin->device;
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  if (IsListEmpty(&pin->inFlight)) {  // cannot be ours: the boundaries are lost
    pin->resync = 1;
    c->inFlight = 0;
    KeReleaseSpinLock(&pin->transferLock, irql);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  const BOOLEAN chunked = Chunked(device, pin);
  // The normal case: the oldest transfer ends first. Gaining the first bit here is what closes a
  // chunked frame, as the last chunk arrives with flags 2 and becomes 3, while earlier chunks end
  // up as 1 and complete nothing.
  if (pin->inFlight.Flink == &c->link) {
    RemoveEntryList(&c->link);
    c->chunkFlags |= 1;  // everything before it has ended
    if (IsListEmpty(&pin->inFlight) && c->length < pin->frameBytes) {
      pin->resync = 1;
      c->chunkFlags |= 2;  // the partial frame ends here
    }
  } else {
    // A transfer ended out of turn, so the data can no longer be matched to frames. The first and
    // last marks move to a neighbour, so that a remaining chunk still closes the frame and gives
    // its request back.
    pin->resync = 1;
    LIST_ENTRY* next = c->link.Flink;
    LIST_ENTRY* previous = c->link.Blink;
    const BOOLEAN last = next == &pin->inFlight;
    RemoveEntryList(&c->link);
    if (last) c->chunkFlags |= 2;
    if (c->chunkFlags == 1 && next != &pin->inFlight)
      CONTAINING_RECORD(next, BRCAM_TRANSFER_CONTEXT, link)->chunkFlags |= 1;
    if (c->chunkFlags == 2 && previous != &pin->inFlight)
      CONTAINING_RECORD(previous, BRCAM_TRANSFER_CONTEXT, link)->chunkFlags |= 2;
  }
  c->inFlight = 0;

  const USBD_STATUS usbd = c->urb.Hdr.Status;
  const NTSTATUS result = irp->IoStatus.Status;
  ULONG bytes = 0;
  NTSTATUS status = STATUS_CANCELLED;
  if (USBD_SUCCESS(usbd) && NT_SUCCESS(result)) {
    status = STATUS_SUCCESS;
    // A full chunk stands for the whole frame size, because the value is used just where the frame
    // closes and all its earlier chunks must have been full too. A short transfer reports its real
    // count instead.
    if (c->urb.TransferBufferLength == c->length) {
      bytes = pin->frameBytes;
    } else {
      bytes = c->urb.TransferBufferLength;
      ++pin->shortFrames;
      if (chunked) pin->resync = 1;
    }
  } else if (usbd == USBD_STATUS_CANCELED || result == STATUS_CANCELLED ||
             usbd == USBD_STATUS_DEVICE_GONE || result == STATUS_DEVICE_REMOVED) {
    if (chunked) pin->resync = 1;
  } else {
    // A real error forces a resynchronisation even for whole-frame transfers, whereas a cancelled
    // or removed one does so just when frames are chunked.
    pin->resync = 1;
    if (usbd == USBD_STATUS_XACT_ERROR)
      ++pin->transactionErrors;
    else if (usbd == USBD_STATUS_BABBLE_DETECTED)
      ++pin->babbleErrors;
    else
      ++pin->otherErrors;
  }
  if (chunked && c->length < pin->frameBytes) {
    if (c->partialMdl != nullptr && (c->partialMdl->MdlFlags & MDL_PARTIAL_HAS_BEEN_MAPPED))
      MmPrepareMdlForReuse(c->partialMdl);
    // Once the boundaries are lost, chunks count as cancelled even if their own data was good.
    // This keeps a damaged frame from being delivered and stops the context from being sent again
    // below.
    if (pin->resync) status = STATUS_CANCELLED;
  }

  HW_STREAM_REQUEST_BLOCK* finished = nullptr;
  BOOLEAN copyStill = FALSE;
  if (c->chunkFlags == 3) {
    if (!pin->running) {
      bytes = 0;
      status = STATUS_CANCELLED;
    }
    if (status == STATUS_SUCCESS && c->request == nullptr) {
      if (pin->pinIndex == 1) {
        // A still that was read into the bounce buffer can serve a request that arrived in the
        // meantime. The copy is made further down, before this context is resubmitted and could
        // overwrite the buffer.
        c->request = DequeueRequest(pin);
        copyStill = c->request != nullptr;
      }
      if (c->request == nullptr) ++pin->framesWithoutRequest;
    }
    if (status == STATUS_SUCCESS && c->request != nullptr) ++pin->framesDelivered;
    finished = c->request;
    c->request = nullptr;
  }
  // These copies decide the rest of the routine, because the fields may change as soon as the lock
  // is free. ResubmitTransfer tests the live values again.
  const BOOLEAN running = pin->running;
  const BOOLEAN resync = pin->resync;
  KeReleaseSpinLock(&pin->transferLock, irql);

  if (finished != nullptr) {
    if (copyStill)
      RtlCopyMemory(finished->CommandData.DataBufferArray->Data, pin->bounceBuffer, pin->frameBytes);
    CompleteFrame(pin, finished, status, running ? bytes : 0);
  }
  if (running) {
    // Several completions may ask for the same resynchronisation; RequestResync lets one through
    // and turns the others away.
    if (resync) RequestResync(device, pin);
    // Transfers that failed or were cancelled are not sent again here; after a resynchronisation
    // RestartAfterReset sends all contexts anew.
    if (status == STATUS_SUCCESS) ResubmitTransfer(device, pin, c);  // checks running and resync
  } else {
    KeAcquireSpinLock(&pin->transferLock, &irql);
    if (IsListEmpty(&pin->inFlight)) KeSetEvent(&pin->drained, 0, FALSE);
    KeReleaseSpinLock(&pin->transferLock, irql);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Carries out the start that StreamReceiveDataPacket put off. Clearing the flag and setting the
// event under ringLock means CancelDeferredStart sees either a start it must wait for or one that
// is finished.
void DeferredStartWorker(PVOID parameter) {
  auto* work = static_cast<BRCAM_PIN_WORK*>(parameter);
  BRCAM_STREAM_EXTENSION* pin = work->pin;
  StartTransfers(work->device, pin);
  KIRQL irql;
  KeAcquireSpinLock(&pin->ringLock, &irql);
  pin->deferredStart = 0;
  KeSetEvent(&pin->startDone, 0, FALSE);
  KeReleaseSpinLock(&pin->ringLock, irql);
  EndPinWork(work);
}

// A deferred start that has not run yet will not; one that runs is waited for.
void CancelDeferredStart(BRCAM_STREAM_EXTENSION* pin) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->ringLock, &irql);
  // Both fields are handled under one lock, so a request arriving now finds either no start left
  // to launch or one that is already marked as running and gets waited for.
  pin->startPending = 0;
  const BOOLEAN busy = pin->deferredStart;
  KeReleaseSpinLock(&pin->ringLock, irql);
  if (busy) KeWaitForSingleObject(&pin->startDone, Executive, KernelMode, FALSE, nullptr);
}

// Cancels the transfers still in flight and waits for them without limit: a
// cancelled transfer always comes back.
void DrainTransfers(BRCAM_STREAM_EXTENSION* pin) {
  // The pin must no longer be marked as running, or completed transfers would be sent again and
  // the loop might not end. The list is looked at again after each wait, and an empty list is the
  // way out.
  for (;;) {
    IRP* pending[BRCAM_TRANSFER_CONTEXTS];
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&pin->transferLock, &irql);
    const BOOLEAN empty = IsListEmpty(&pin->inFlight);
    if (!empty) {
      // Reset while the lock is held and the list is not empty: the completion that empties the
      // list needs the same lock, so its signal comes afterwards and cannot be lost.
      KeResetEvent(&pin->drained);
      for (BRCAM_TRANSFER_CONTEXT& t : pin->transfers)
        if (t.inFlight) pending[count++] = t.irp;
    }
    KeReleaseSpinLock(&pin->transferLock, irql);
    if (empty) return;
    // Cancelling can complete a transfer on the spot, and ReadCompletion takes transferLock, so
    // this is done with the lock released. The IRPs stay valid because ReleaseTransferBuffers has
    // not run.
    for (ULONG i = 0; i < count; ++i) IoCancelIrp(pending[i]);
    KeWaitForSingleObject(&pin->drained, Executive, KernelMode, FALSE, nullptr);
  }
}

// From pause or acquire to stop: read requests that come from now on complete at
// once, those queued are cancelled, the transfer resources go.
void GoToStop(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  // Work items may still be using this pin's transfers, so they have to end before the resources
  // are released.
  WaitUntilUnused(&device->work);
  KIRQL irql;
  KeAcquireSpinLock(&pin->ringLock, &irql);
  // Changing the state under ringLock leaves no gap: a read request is either in the ring already,
  // and is cancelled by FreeTransferResources, or sees the stop and is completed at once.
  pin->state = KSSTATE_STOP;
  KeReleaseSpinLock(&pin->ringLock, irql);
  FreeTransferResources(device, pin);
}

// Starts a pin in pause: at once, or at its first read request when the capture
// ring is empty.
NTSTATUS StartPin(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  // Testing for an empty ring and marking the start as pending happen under one lock, so a request
  // arriving at the same moment is seen by one side or the other. The still pin skips this and
  // starts at once, with its reads going to the bounce buffer if need be.
  if (pin->pinIndex == 0) {
    KIRQL irql;
    KeAcquireSpinLock(&pin->ringLock, &irql);
    const BOOLEAN empty = pin->ringHead == pin->ringTail;
    if (empty) {
      pin->state = KSSTATE_RUN;
      pin->startPending = 1;
    }
    KeReleaseSpinLock(&pin->ringLock, irql);
    if (empty) return STATUS_SUCCESS;
  }
  NTSTATUS status = StartTransfers(device, pin);
  if (NT_SUCCESS(status)) pin->state = KSSTATE_RUN;
  return status;
}

// From run to pause; a failed stop leaves the pin in run with nothing running.
NTSTATUS StopToPause(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  // Comes before the stop, since a deferred start that ran after it would set the pin going again.
  CancelDeferredStart(pin);
  NTSTATUS status = StopStream(device, pin);
  if (!NT_SUCCESS(status)) return status;
  pin->state = KSSTATE_PAUSE;
  CancelStillWait(pin);
  return STATUS_SUCCESS;
}

// Moves the pin through the states in between: stop to run allocates the resources, passes pause
// and then starts. Resources are allocated on leaving stop and released on returning to it, and a
// failed allocation puts the state back to stop. Asking for a lower state than acquire allows,
// such as acquire from run, changes nothing and succeeds.
NTSTATUS SetStreamState(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin,
                        KSSTATE state) {
  NTSTATUS status;
  switch (state) {
    case KSSTATE_STOP:
      if (pin->state == KSSTATE_RUN) {
        status = StopToPause(device, pin);
        if (!NT_SUCCESS(status)) return status;
      }
      if (pin->state == KSSTATE_PAUSE || pin->state == KSSTATE_ACQUIRE) GoToStop(device, pin);
      CancelStillWait(pin);
      return STATUS_SUCCESS;

    case KSSTATE_ACQUIRE:
      if (pin->state == KSSTATE_STOP) {
        pin->state = KSSTATE_ACQUIRE;
        status = AllocateTransferResources(device, pin);
        if (!NT_SUCCESS(status)) {
          pin->state = KSSTATE_STOP;
          return status;
        }
      }
      return STATUS_SUCCESS;

    case KSSTATE_PAUSE:
      if (pin->state == KSSTATE_STOP || pin->state == KSSTATE_ACQUIRE) ClearCounters(pin);
      if (pin->state == KSSTATE_STOP) {
        // With the state already changed, MaySelectSettingZero counts this pin as in use if the
        // other pin asks, so interface 0 is not sent back to setting 0 underneath it.
        pin->state = KSSTATE_ACQUIRE;
        status = AllocateTransferResources(device, pin);
        if (!NT_SUCCESS(status)) {
          pin->state = KSSTATE_STOP;
          return status;
        }
      } else if (pin->state == KSSTATE_RUN) {
        return StopToPause(device, pin);
      }
      pin->state = KSSTATE_PAUSE;
      return STATUS_SUCCESS;

    case KSSTATE_RUN:
      if (pin->state == KSSTATE_STOP || pin->state == KSSTATE_ACQUIRE) ClearCounters(pin);
      if (pin->state == KSSTATE_STOP) {
        pin->state = KSSTATE_ACQUIRE;
        status = AllocateTransferResources(device, pin);
        if (!NT_SUCCESS(status)) {
          pin->state = KSSTATE_STOP;
          return status;
        }
        pin->state = KSSTATE_PAUSE;
      } else if (pin->state == KSSTATE_ACQUIRE) {
        pin->state = KSSTATE_PAUSE;
      } else if (pin->state == KSSTATE_RUN) {
        // Left in run by a stop that failed: it starts again once its transfers ended.
        if (pin->running || pin->startPending || pin->deferredStart) return STATUS_SUCCESS;
        KIRQL irql;
        KeAcquireSpinLock(&pin->transferLock, &irql);
        const BOOLEAN empty = IsListEmpty(&pin->inFlight);
        KeReleaseSpinLock(&pin->transferLock, irql);
        // Contexts still in flight cannot be set up again, as their IRPs belong to the USB stack
        // until they complete.
        if (!empty) return STATUS_DEVICE_BUSY;
        pin->state = KSSTATE_PAUSE;
      }
      return StartPin(device, pin);

    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

// Answers the properties declared in the tables above. The byte count starts at 0, so failures
// report no data. Dropped frames are answered for the capture pin alone; the still pin gets the
// not-implemented status.
NTSTATUS GetPinProperty(BRCAM_STREAM_EXTENSION* pin, HW_STREAM_REQUEST_BLOCK* srb) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  srb->ActualBytesTransferred = 0;
  if (p == nullptr || p->Property == nullptr || p->PropertyInputSize < sizeof(KSPROPERTY))
    return STATUS_INVALID_PARAMETER;
  const KSPROPERTY& property = *p->Property;
  if (property.Set == KSPROPSETID_Connection &&
      property.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING) {
    if (p->PropertyOutputSize < sizeof(KSALLOCATOR_FRAMING) || p->PropertyInfo == nullptr)
      return STATUS_BUFFER_TOO_SMALL;
    auto* f = static_cast<KSALLOCATOR_FRAMING*>(p->PropertyInfo);
    RtlZeroMemory(f, sizeof *f);
    f->RequirementsFlags = kFramingFlags;
    f->PoolType = PagedPool;
    f->Frames = pin->pinIndex == 0 ? 4 : 3;
    f->FrameSize = pin->frameBytes;
    f->FileAlignment = 0;
    srb->ActualBytesTransferred = sizeof(KSALLOCATOR_FRAMING);
    return STATUS_SUCCESS;
  }
  if (property.Set == PROPSETID_VIDCAP_DROPPEDFRAMES &&
      property.Id == KSPROPERTY_DROPPEDFRAMES_CURRENT && pin->pinIndex == 0) {
    if (p->PropertyOutputSize < sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) ||
        p->PropertyInfo == nullptr)
      return STATUS_BUFFER_TOO_SMALL;
    auto* d = static_cast<KSPROPERTY_DROPPEDFRAMES_CURRENT_S*>(p->PropertyInfo);
    // Delivered and dropped frames together give the picture number, the same rule as in
    // CompleteFrame: seven delivered and two dropped make nine.
    d->PictureNumber = LONGLONG(pin->framesDelivered + pin->framesDropped);
    d->DropCount = LONGLONG(pin->framesDropped);
    d->AverageFrameSize = pin->frameBytes;
    srb->ActualBytesTransferred = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
    return STATUS_SUCCESS;
  }
  return STATUS_NOT_IMPLEMENTED;
}

}  // namespace

// The 1 in each entry is the length of its item array and has to be changed along with it.
const KSPROPERTY_SET BrcamPinPropertySets[2] = {
    {&KSPROPSETID_Connection, 1, kConnectionItems, 0, nullptr},
    {&PROPSETID_VIDCAP_DROPPEDFRAMES, 1, kDroppedFramesItems, 0, nullptr},
};

ULONG MaxTransferSize(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  return PipeOf(device, pin)->MaximumTransferSize;
}

// A still that fits one transfer uses one context, so no second read can overwrite the bounce
// buffer before it is copied. Variable-size pins use one as well. Allocation and start both loop
// over this count, so frameBytes and the transfer limit must not change in between.
ULONG TransferCount(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  if (pin->pinIndex == 1 && !Chunked(device, pin)) return 1;
  return pin->variableSize ? 1 : BRCAM_TRANSFER_CONTEXTS;
}

// Checks a read request, puts it in the ring and, if the pin was waiting for its first one,
// launches the deferred start. Requests refused before the increment of queuedCount are completed
// without touching that count.
void StreamReceiveDataPacket(HW_STREAM_REQUEST_BLOCK* srb) {
  auto* pin = static_cast<BRCAM_STREAM_EXTENSION*>(srb->StreamObject->HwStreamExtension);
  BRCAM_DEVICE_EXTENSION* device = pin->device;
  if (srb->Command != SRB_READ_DATA) return CompleteStreamRequest(srb, STATUS_NOT_IMPLEMENTED);
  if (ReadAcquire(&device->removed)) return CompleteStreamRequest(srb, STATUS_CANCELLED);
  KSSTREAM_HEADER* header = srb->CommandData.DataBufferArray;
  // The frame lands in the request's MDL (capture) or its buffer (still).
  const BOOLEAN target =
      pin->pinIndex == 0
          ? srb->Irp != nullptr && srb->Irp->MdlAddress != nullptr &&
                MmGetMdlByteCount(srb->Irp->MdlAddress) >= pin->frameBytes
          : header != nullptr && header->Data != nullptr;
  if (header == nullptr || srb->NumberOfBuffers < 1 || header->FrameExtent < pin->frameBytes ||
      !target)
    return CompleteStreamRequest(srb, STATUS_INVALID_PARAMETER);
  srb->TimeoutOriginal = srb->TimeoutCounter = pin->pinIndex == 0 ? kCaptureTimeout : kStillTimeout;

  KIRQL irql;
  KeAcquireSpinLock(&pin->ringLock, &irql);
  // After a stop a request is returned as successful but empty; putting it in the ring would leave
  // it there, since GoToStop has emptied the ring or is about to.
  if (pin->state == KSSTATE_STOP) {
    KeReleaseSpinLock(&pin->ringLock, irql);
    return CompleteStreamRequest(srb, STATUS_SUCCESS);
  }
  // One slot is kept free so that a full ring differs from an empty one. With the head at 0 and
  // the tail in the last slot, the next position would be 0, and the request is answered as busy.
  const ULONG next = (pin->ringTail + 1) % BRCAM_RING_SLOTS;
  if (next == pin->ringHead) {
    KeReleaseSpinLock(&pin->ringLock, irql);
    return CompleteStreamRequest(srb, STATUS_DEVICE_BUSY);
  }
  // Counted before a transfer can take it from the ring, so that its completion
  // never comes first and a still-request wait sees it arrive.
  const LONG queued = InterlockedIncrement(&pin->queuedCount);
  pin->ring[pin->ringTail] = srb;
  pin->ringTail = next;
  // A pin that went to run without requests starts at its first one; the start
  // writes registers, so it runs in a work item.
  BOOLEAN start = FALSE;
  if (pin->startPending) {
    // Turning the pending mark into a running one under the lock makes sure that a single request
    // launches the start, even if several arrive together.
    pin->startPending = 0;
    pin->deferredStart = 1;
    KeResetEvent(&pin->startDone);
    start = TRUE;
  }
  KeReleaseSpinLock(&pin->ringLock, irql);
  if (start) {
    BRCAM_PIN_WORK* work = NewPinWork(device, pin, DeferredStartWorker);
    if (work != nullptr) {
      QueuePinWork(work);
    } else {  // the next request tries again
      KeAcquireSpinLock(&pin->ringLock, &irql);
      pin->startPending = 1;
      pin->deferredStart = 0;
      KeSetEvent(&pin->startDone, 0, FALSE);
      KeReleaseSpinLock(&pin->ringLock, irql);
    }
  }
  // Just the step from no still request to one wakes the waiter. The count is raised before the
  // flag is read, so a waiter that sets its flag first and then looks at the count cannot miss the
  // request.
  if (queued == 1 && pin->pinIndex == 1 &&
      __atomic_load_n(&pin->waitingForStillRequest, __ATOMIC_SEQ_CST))
    KeSetEvent(&pin->stillRequestQueued, 0, FALSE);
}

// Handles each control command to its end before returning, so the request is completed once, at
// the bottom. State changes may wait for transfers and work items, which needs a thread that is
// allowed to block.
void StreamReceiveControlPacket(HW_STREAM_REQUEST_BLOCK* srb) {
  auto* pin = static_cast<BRCAM_STREAM_EXTENSION*>(srb->StreamObject->HwStreamExtension);
  BRCAM_DEVICE_EXTENSION* device = pin->device;
  NTSTATUS status;
  switch (srb->Command) {
    case SRB_GET_STREAM_STATE:
      srb->CommandData.StreamState = pin->state;
      srb->ActualBytesTransferred = sizeof(KSSTATE);
      // Kernel streaming expects this status from a paused capture pin: it says that no data is
      // available before run, and is not a failure.
      status = pin->state == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS;
      break;
    case SRB_SET_STREAM_STATE:
      status = SetStreamState(device, pin, srb->CommandData.StreamState);
      break;
    case SRB_GET_STREAM_PROPERTY:
      status = GetPinProperty(pin, srb);
      break;
    case SRB_INDICATE_MASTER_CLOCK:
      pin->masterClock = pin->pinIndex == 0 ? srb->CommandData.MasterClockHandle : nullptr;
      status = STATUS_SUCCESS;
      break;
    default:
      status = STATUS_NOT_IMPLEMENTED;
      break;
  }
  srb->Status = status;
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// Selects the streaming setting and allocates the IRPs, the bounce buffer and, when frames are
// chunked, the partial MDLs. If anything fails, all of it is released again. A different nonzero
// setting in use by something else gives busy.
NTSTATUS AllocateTransferResources(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  if (device->currentAlternate == 0 && device->streamingAlternate != 0) {
    NTSTATUS status = SelectAlternateSetting(device, device->streamingAlternate);
    if (!NT_SUCCESS(status)) return status;
  } else if (device->currentAlternate != 0 &&
             device->currentAlternate != device->streamingAlternate) {
    return STATUS_DEVICE_BUSY;
  }
  const ULONG maxTransfer = MaxTransferSize(device, pin);
  BOOLEAN ok = pin->frameBytes != 0;
  for (ULONG i = 0; ok && i < TransferCount(device, pin); ++i) {
    // The IRP is sized for the lower device's stack, since the driver sends it from the top and
    // needs no location of its own.
    pin->transfers[i].irp = IoAllocateIrp(device->lowerDevice->StackSize, FALSE);
    ok = pin->transfers[i].irp != nullptr;
  }
  if (ok) {
    pin->bounceBuffer =
        ExAllocatePoolWithTag(NonPagedPool, SIZE_T(pin->frameBytes) + PAGE_SIZE, BRCAM_POOL_TAG);
    ok = pin->bounceBuffer != nullptr;
  }
  if (ok) {
    pin->bounceMdl = IoAllocateMdl(pin->bounceBuffer, pin->frameBytes, FALSE, FALSE, nullptr);
    ok = pin->bounceMdl != nullptr;
    if (ok) MmBuildMdlForNonPagedPool(pin->bounceMdl);
  }
  if (ok && Chunked(device, pin))
    for (ULONG i = 0; ok && i < TransferCount(device, pin); ++i) {
      // The extra page is for chunks that do not begin on a page boundary: with 4096-byte pages,
      // 262,144 bytes cover 64 pages when aligned but touch 65 when they start inside one.
      pin->transfers[i].partialMdl = IoAllocateMdl(nullptr, maxTransfer + PAGE_SIZE, FALSE, FALSE, nullptr);
      ok = pin->transfers[i].partialMdl != nullptr;
    }
  if (ok) return STATUS_SUCCESS;
  ReleaseTransferBuffers(pin);
  if (device->currentAlternate != 0 && MaySelectSettingZero(device, pin))
    SelectAlternateSetting(device, 0);
  return STATUS_INSUFFICIENT_RESOURCES;
}

// Needs the pin to have no transfers in flight and its state to be stop already, so that no new
// request enters the ring while it is being emptied.
void FreeTransferResources(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  ReleaseTransferBuffers(pin);
  if (device->currentAlternate != 0 && MaySelectSettingZero(device, pin))
    SelectAlternateSetting(device, 0);
  for (;;) {
    HW_STREAM_REQUEST_BLOCK* srb = DequeueRequest(pin);
    if (srb == nullptr) break;
    // CompleteStreamRequest leaves this count alone, so it is lowered here for each request taken
    // from the ring.
    InterlockedDecrement(&pin->queuedCount);
    CompleteStreamRequest(srb, STATUS_CANCELLED);
  }
}

// Hands all contexts to the bus and then tells the device to send. The device is started last, so
// that reads are waiting when data comes. A failure at either step is undone through StopStream.
NTSTATUS StartTransfers(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  pin->currentRequest = nullptr;
  pin->bytesPlaced = 0;
  pin->resync = 0;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG i = 0; i < TransferCount(device, pin); ++i) {
    MDL* mdl;
    PVOID buffer;
    ULONG length;
    PlanChunk(device, pin, &pin->transfers[i], &mdl, &buffer, &length);
    status = SubmitTransfer(device, pin, &pin->transfers[i], mdl, buffer, length);
  }
  // Set after the transfers were sent but before the lock is released. A completion has to wait
  // for that lock, so it finds the pin running and resubmits.
  pin->running = 1;
  KeReleaseSpinLock(&pin->transferLock, irql);
  if (NT_SUCCESS(status))
    status = pin->pinIndex == 0
                 ? WriteRegister(device, BRCAM_REG_CAPTURE_CONTROL, BRCAM_CAPTURE_START)
                 : WriteRegister(device, BRCAM_REG_STILL_CONTROL, BRCAM_STILL_START);
  if (NT_SUCCESS(status)) return STATUS_SUCCESS;
  if (pin->running) StopStream(device, pin);
  return status;
}

// Clears running so that nothing is sent again, then waits in stages: 200 ms for a capture to end
// by itself, then an abort of the pipe, then up to 1.5 s more. Stills and removed devices go
// straight to the abort. Failure means that transfers are still out, and their buffers must not be
// freed.
NTSTATUS StopStream(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  pin->running = 0;
  KeReleaseSpinLock(&pin->transferLock, irql);
  const BOOLEAN capture = pin->pinIndex == 0;
  if (capture && Present(device))
    WriteRegister(device, BRCAM_REG_CAPTURE_CONTROL, BRCAM_CAPTURE_STOP);

  auto empty = [pin] {
    KIRQL level;
    KeAcquireSpinLock(&pin->transferLock, &level);
    const BOOLEAN result = IsListEmpty(&pin->inFlight);
    KeReleaseSpinLock(&pin->transferLock, level);
    return result;
  };
  // The reset comes before the list is checked. A list emptied earlier is seen by the check, and
  // one emptied later sets the event again, so the wait cannot miss it.
  KeResetEvent(&pin->drained);
  BOOLEAN drained = empty();
  if (!drained) {
    NTSTATUS wait = STATUS_TIMEOUT;
    if (capture && Present(device)) {
      LARGE_INTEGER timeout;
      timeout.QuadPart = kDrainWait;
      wait = KeWaitForSingleObject(&pin->drained, Executive, KernelMode, FALSE, &timeout);
    }
    if (!capture || !Present(device) || wait == STATUS_TIMEOUT) {
      // Nothing is running any more, so the resynchronisation ends after the abort without a
      // restart. FALSE means that the list was empty or another resynchronisation is under way,
      // which is waited for further down.
      if (RequestResync(device, pin))  // now it only aborts the pipe
        KeWaitForSingleObject(&pin->resyncDone, Executive, KernelMode, FALSE, nullptr);
    }
    drained = empty();
    if (!drained) {
      LARGE_INTEGER timeout;
      timeout.QuadPart = kAbortWait;
      KeWaitForSingleObject(&pin->drained, Executive, KernelMode, FALSE, &timeout);
      drained = empty();
    }
  }
  // A resynchronisation begun by a completion may still be working on this pipe. It has to end
  // before the reset below, or the two would overlap.
  if (InterlockedCompareExchange(&pin->resyncPending, 0, 0) != 0)
    KeWaitForSingleObject(&pin->resyncDone, Executive, KernelMode, FALSE, nullptr);
  if (Present(device)) {
    WriteRegister(device, capture ? BRCAM_REG_CAPTURE_CONTROL : BRCAM_REG_STILL_CONTROL, 0);
    ResetPipe(device, LONG(pin->pipe));
  }
  return drained ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Starts an abort and restart unless one is pending or there is nothing to do. TRUE means that
// this call began one, so the caller may wait on resyncDone. Below DISPATCH_LEVEL the abort is
// done directly; from a completion it goes to a work item.
BOOLEAN RequestResync(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  const BOOLEAN transfers = !IsListEmpty(&pin->inFlight);
  const BOOLEAN live = pin->running && Present(device);
  if (!transfers && !live) {
    KeReleaseSpinLock(&pin->transferLock, irql);
    return FALSE;
  }
  // The count works as a gate: the caller that raises it from 0 to 1 goes on, and anyone else
  // takes the increment back.
  if (InterlockedIncrement(&pin->resyncPending) != 1) {  // one at a time
    InterlockedDecrement(&pin->resyncPending);
    KeReleaseSpinLock(&pin->transferLock, irql);
    return FALSE;
  }
  KeResetEvent(&pin->resyncDone);
  // No transfer goes out again (taking a request with it) before the restart.
  if (transfers) pin->resync = 1;
  KeReleaseSpinLock(&pin->transferLock, irql);
  // With nothing in flight there is nothing to abort, so it goes straight to the pipe reset and
  // the restart.
  if (!transfers) {
    RestartTransfers(device, pin);
    return TRUE;
  }
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    AbortStreamPipe(device, pin);
    return TRUE;
  }
  BRCAM_PIN_WORK* work = NewPinWork(device, pin, AbortWorker);
  // Out of memory, the attempt is closed without an abort. The resync mark stays set, so the next
  // transfer to complete on a running pin asks again.
  if (work == nullptr)
    FinishResync(pin);
  else
    QueuePinWork(work);
  return TRUE;
}

// Takes a pin to stop from whatever state it is in. Unlike SetStreamState it does not give up when
// the stop fails: it cancels the remaining transfers and waits for them, after which GoToStop can
// release their buffers.
void ShutDownPin(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin) {
  if (pin->state == KSSTATE_RUN) {
    CancelDeferredStart(pin);
    if (!NT_SUCCESS(StopStream(device, pin))) DrainTransfers(pin);
    pin->state = KSSTATE_PAUSE;
  }
  if (pin->state == KSSTATE_PAUSE || pin->state == KSSTATE_ACQUIRE) GoToStop(device, pin);
  CancelStillWait(pin);
}

void CancelStillWait(BRCAM_STREAM_EXTENSION* pin) {
  if (pin->pinIndex != 1) return;
  // The flag is set before the event, so a waiter woken by the event finds the cancellation and
  // does not take it for a newly queued still request.
  __atomic_store_n(&pin->stillWaitCancelled, UCHAR(1), __ATOMIC_SEQ_CST);
  KeSetEvent(&pin->stillRequestQueued, 0, FALSE);
}
