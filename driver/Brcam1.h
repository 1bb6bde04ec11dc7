// brcam1: the stream-class minidriver of the USB 2.0 camera. Its records, the
// camera's register addresses and the routines of every unit of the driver.
#pragma once

#include "driver/Brcam1Interface.h"
#include "platform/kernel/Kernel.h"

inline constexpr ULONG BRCAM_DEVICE_MARKER = 0x7374EEF1;
inline constexpr ULONG BRCAM_STREAM_MARKER = 0x7374EEF2;
inline constexpr ULONG BRCAM_POOL_TAG = 0x6D616342;  // "Bcam"
inline constexpr ULONG BRCAM_RING_SLOTS = 5;
inline constexpr ULONG BRCAM_TRANSFER_CONTEXTS = 3;

inline constexpr UCHAR BRCAM_DIRECTION_OUT = 0;
inline constexpr UCHAR BRCAM_DIRECTION_IN = 1;

// Vendor requests.
inline constexpr UCHAR BRCAM_REQUEST_REGISTER = 0x12;
inline constexpr UCHAR BRCAM_REQUEST_VENDOR = 0x13;

// Camera registers (byte addresses of 32-bit words).
inline constexpr USHORT BRCAM_REG_RESET = 0x0000;
inline constexpr USHORT BRCAM_REG_HIGH_SPEED = 0x0004;
inline constexpr USHORT BRCAM_REG_FPGA_CONTROL = 0x0008;
inline constexpr USHORT BRCAM_REG_FPGA_VERSION = 0x000C;
inline constexpr USHORT BRCAM_REG_MODE_COUNT = 0x019C;
inline constexpr USHORT BRCAM_REG_CAPTURE_CONTROL = 0x0214;
inline constexpr USHORT BRCAM_REG_STILL_CONTROL = 0x0218;
inline constexpr USHORT BRCAM_REG_EVENT_SOURCES = 0x0220;
inline constexpr USHORT BRCAM_REG_EVENT_ENABLE = 0x0224;
inline constexpr USHORT BRCAM_REG_EVENT_DISABLE = 0x0228;
inline constexpr USHORT BRCAM_REG_PARAMETERS = 0x0400;
inline constexpr ULONG BRCAM_PARAMETER_COUNT = 47;
inline constexpr USHORT BRCAM_REG_EXPOSURE_LIMITS = 0x04A8;  // minimum and maximum of entry 10
inline constexpr USHORT BRCAM_REG_MODES = 0x1000;            // + 128 per mode
inline constexpr USHORT BRCAM_REG_STILL_MODES = 0x4000;      // + 128 per mode
inline constexpr USHORT BRCAM_MODE_MAX_SIZE = 0x00;
inline constexpr USHORT BRCAM_MODE_MIN_SIZE = 0x04;
inline constexpr USHORT BRCAM_MODE_OFFSET = 0x08;
inline constexpr USHORT BRCAM_MODE_SIZE = 0x0C;
inline constexpr USHORT BRCAM_MODE_CODE = 0x10;
inline constexpr USHORT BRCAM_MODE_NATIVE = 0x14;
inline constexpr USHORT BRCAM_MODE_SUBSAMPLING = 0x18;
inline constexpr USHORT BRCAM_MODE_RATE_RANGE = 0x40;
inline constexpr USHORT BRCAM_MODE_RATE = 0x48;
inline constexpr USHORT BRCAM_MODE_RATE_COUNT = 0x4C;
inline constexpr USHORT BRCAM_MODE_RATE_TABLE = 0x50;
inline constexpr USHORT BRCAM_REG_SUBSAMPLING_WORD = 0x101C;
inline constexpr ULONG BRCAM_CODE_INTERLACED = 1u << 24;
inline constexpr ULONG BRCAM_CAPTURE_START = 0xFFFFFFFF;
inline constexpr ULONG BRCAM_CAPTURE_STOP = 0x40404040;
inline constexpr ULONG BRCAM_STILL_START = 4;
inline constexpr USHORT BRCAM_REG_WINDOW_PRESENT = 0x4FF8;
inline constexpr USHORT BRCAM_REG_WINDOW_PAGE = 0x4FFC;
inline constexpr USHORT BRCAM_REG_WINDOW_DATA = 0x5000;
inline constexpr ULONG BRCAM_WINDOW_PIECE = 64;

inline constexpr ULONG BRCAM_FPGA_BUSY = 0x40;
inline constexpr ULONG BRCAM_FPGA_DONE = 0x20;

struct BRCAM_DEVICE_EXTENSION;
struct BRCAM_STREAM_EXTENSION;

// Users of something that must not go away under them. The end of the last use
// is signalled under the lock, the last thing a user touches.
struct BRCAM_USE_COUNT {
  KSPIN_LOCK lock;
  LONG count;
  KEVENT idle;
};
void InitializeUseCount(BRCAM_USE_COUNT* uses);
void BeginUse(BRCAM_USE_COUNT* uses);
void EndUse(BRCAM_USE_COUNT* uses);
void WaitUntilUnused(BRCAM_USE_COUNT* uses);

// One bulk read of a pin.
struct BRCAM_TRANSFER_CONTEXT {
  _URB_BULK_OR_INTERRUPT_TRANSFER urb;
  IRP* irp;
  HW_STREAM_REQUEST_BLOCK* request;  // the read request the chunk belongs to, or null
  LIST_ENTRY link;                   // in the pin's inFlight list
  BRCAM_STREAM_EXTENSION* pin;
  UCHAR inFlight;
  ULONG chunkFlags;  // bit 0 first chunk of a frame, bit 1 last chunk
  MDL* partialMdl;   // null when frames are read whole
  ULONG length;      // asked of the transfer
};

// One offered data range and the camera mode it comes from.
struct BRCAM_FORMAT_ENTRY {
  ULONG mode;
  ULONG code;
  ULONG codeCopy;
  BRCAM_FORMAT_ENTRY* next;
  union {
    KSDATARANGE header;
    KS_DATARANGE_VIDEO video;                 // more than 8 bits per pixel
    KS_DATARANGE_VIDEO_PALETTE videoPalette;  // 8 bits per pixel
  } range;
};

// Node of the deferred-free list.
struct BRCAM_DEFERRED_NODE {
  BRCAM_DEFERRED_NODE* next;
  PVOID block;
};

// The FPGA configuration images built into the driver, chosen by bcdDevice.
struct BRCAM_FPGA_IMAGE {
  const UCHAR* image;
  ULONG size;
};
struct BRCAM_FPGA_IMAGE_TABLE {
  BRCAM_FPGA_IMAGE entries[1];
  ULONG count;
};
extern const BRCAM_FPGA_IMAGE_TABLE FpgaImageTable;

// One open pin.
struct BRCAM_STREAM_EXTENSION {
  BRCAM_DEVICE_EXTENSION* device;
  BRCAM_TRANSFER_CONTEXT transfers[BRCAM_TRANSFER_CONTEXTS];
  ULONG pipe;
  LIST_ENTRY inFlight;
  KSPIN_LOCK transferLock;
  HW_STREAM_REQUEST_BLOCK* ring[BRCAM_RING_SLOTS];
  ULONG ringHead;
  ULONG ringTail;
  KSPIN_LOCK ringLock;
  LONG queuedCount;
  KEVENT stillRequestQueued;
  UCHAR waitingForStillRequest;
  ULONG frameBytes;
  LONGLONG frameDuration;
  UCHAR variableSize;
  KSSTATE state;
  ULONG pinIndex;
  PVOID bounceBuffer;
  MDL* bounceMdl;
  UCHAR running;
  UCHAR resync;
  KEVENT drained;
  HANDLE masterClock;
  LONGLONG lastFrameTime;
  ULONGLONG framesDelivered;
  ULONGLONG framesDropped;
  ULONG framesWithoutRequest;
  ULONG shortFrames;
  ULONG transactionErrors;
  ULONG babbleErrors;
  ULONG otherErrors;
  LONG resyncPending;
  KEVENT resyncDone;
  HW_STREAM_REQUEST_BLOCK* currentRequest;
  ULONG bytesPlaced;
  UCHAR startPending;
  ULONG marker;
  // Ours: the deferred start runs as a work item (deferredStart while it is
  // queued or running, startDone when it has ended); stillWaitCancelled tells the
  // still-request wait that a stop, not a request, woke it.
  UCHAR deferredStart;
  KEVENT startDone;
  UCHAR stillWaitCancelled;
};

// One camera.
struct BRCAM_DEVICE_EXTENSION {
  BRCAM_STREAM_EXTENSION* captureStream;
  BRCAM_STREAM_EXTENSION* stillStream;
  DEVICE_OBJECT* lowerDevice;
  DEVICE_OBJECT* realPhysicalDevice;
  DEVICE_OBJECT* classDevice;
  USBD_INTERFACE_INFORMATION** alternateTable;  // n pointers, then the n records
  USBD_CONFIGURATION_HANDLE configurationHandle;
  USB_DEVICE_DESCRIPTOR* deviceDescriptor;
  ULONG pinCount;
  UCHAR initialised;
  LONG removed;  // set by the surprise removal, read by completion routines (ReadAcquire)
  UCHAR highSpeed;
  LONG capturePipe;
  LONG stillPipe;
  LONG fpgaPipe;
  LONG eventPipe;
  ULONG streamingAlternate;
  ULONG fpgaAlternate;
  ULONG eventWord;
  _URB_BULK_OR_INTERRUPT_TRANSFER* eventUrb;
  IRP* eventIrp;
  UCHAR eventTransferActive;
  UCHAR fixedEventMask;
  UCHAR uninitialising;
  KEVENT eventStopped;
  KMUTEX eventMutex;
  ULONG enabledEvents;
  ULONG currentAlternate;
  PVOID formatBlock;
  KSDATARANGE** formats;
  ULONG formatCount;
  KSPROPERTY_SET* propertySets;
  ULONG propertySetCount;
  KSEVENT_SET* eventSets;
  ULONG eventSetCount;
  PVOID deferredFree;  // BRCAM_DEFERRED_NODE*
  BRCAM_FORMAT_ENTRY* captureFormat;
  ULONG captureCodeRegister;
  ULONG captureSubsampleX, captureSubsampleY;
  ULONG captureWindowWidth, captureWindowHeight;
  ULONG captureOffsetX, captureOffsetY;
  USHORT captureMinRate, captureMaxRate, captureRate;
  ULONG rateCount;
  USHORT* rateTable;
  ULONG requestedCaptureSubsampleX, requestedCaptureSubsampleY;
  ULONG requestedCaptureOffsetX, requestedCaptureOffsetY;
  LONGLONG captureFrameInterval;
  BRCAM_FORMAT_ENTRY* stillFormat;
  ULONG stillCodeRegister;
  ULONG stillSubsampleX, stillSubsampleY;
  ULONG stillWindowWidth, stillWindowHeight;
  ULONG stillOffsetX, stillOffsetY;
  ULONG requestedStillSubsampleX, requestedStillSubsampleY;
  ULONG requestedStillOffsetX, requestedStillOffsetY;
  ULONG stillEventCount;
  ULONG cameraEventCount;
  ULONG powerState;
  ULONG cameraId;
  PVOID memoryBlock;
  ULONG memoryBlockSize;
  KSEMAPHORE urbSemaphore;
  KMUTEX deviceMutex;
  ULONG marker;
  ULONG fpgaVersion;
  KSPROPERTY_STEPPING_LONG* exposureRange;
  // Ours: work items (resynchronisations, deferred starts) and still-request
  // waits that use a pin record outside the device mutex; a pin's resources are
  // freed, a pin closed and the device uninitialised only when none runs.
  BRCAM_USE_COUNT work;
  BRCAM_USE_COUNT stillWaits;
};

// An entry of the interface list a configuration request is built from.
struct BRCAM_INTERFACE_LIST_ENTRY {
  USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;
  USBD_INTERFACE_INFORMATION* Interface;
};

using BRCAM_VENDOR_CALLBACK = void (*)(BRCAM_DEVICE_EXTENSION* device, PVOID context,
                                       NTSTATUS status);

// ---- Driver entry and device requests -------------------------------------------------
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, PUNICODE_STRING registryPath);
void AdapterReceivePacket(HW_STREAM_REQUEST_BLOCK* srb);
void AdapterCancelPacket(HW_STREAM_REQUEST_BLOCK* srb);
void AdapterTimeoutPacket(HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS AdapterChangePowerState(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS UninitializeDevice(BRCAM_DEVICE_EXTENSION* device);

// ---- USB transport and camera registers ---------------------------------------------------
NTSTATUS SubmitUrbSync(BRCAM_DEVICE_EXTENSION* device, URB* urb);
NTSTATUS ResetPipe(BRCAM_DEVICE_EXTENSION* device, LONG pipe);
NTSTATUS SelectAlternateSetting(BRCAM_DEVICE_EXTENSION* device, ULONG setting);
NTSTATUS VendorRequest(BRCAM_DEVICE_EXTENSION* device, UCHAR request, USHORT value, USHORT index,
                       PVOID buffer, ULONG* length, UCHAR direction, BRCAM_VENDOR_CALLBACK callback,
                       PVOID context);
NTSTATUS SendVendorRequestSync(BRCAM_DEVICE_EXTENSION* device, UCHAR request, USHORT value,
                               USHORT index, PVOID buffer, ULONG* length, UCHAR direction);
NTSTATUS ReadRegister(BRCAM_DEVICE_EXTENSION* device, USHORT address, ULONG* value);
NTSTATUS WriteRegister(BRCAM_DEVICE_EXTENSION* device, USHORT address, ULONG value);
NTSTATUS ReadRegisterBlock(BRCAM_DEVICE_EXTENSION* device, USHORT address, PVOID buffer,
                           ULONG length);
NTSTATUS WriteRegisterBlock(BRCAM_DEVICE_EXTENSION* device, USHORT address, const void* buffer,
                            ULONG length);
NTSTATUS WriteMemoryWindow(BRCAM_DEVICE_EXTENSION* device, ULONG page, const void* buffer,
                           ULONG length);
NTSTATUS VendorRead(BRCAM_DEVICE_EXTENSION* device, USHORT index, USHORT value, USHORT length,
                    PVOID buffer);
NTSTATUS VendorWrite(BRCAM_DEVICE_EXTENSION* device, USHORT index, USHORT value, USHORT length,
                     const void* buffer);
NTSTATUS DeferFree(BRCAM_DEVICE_EXTENSION* device, PVOID block);
void FreeDeferred(BRCAM_DEVICE_EXTENSION* device);
// Number of alternate settings in alternateTable (0 without a table).
ULONG AlternateCount(const BRCAM_DEVICE_EXTENSION* device);

// ---- Device start and FPGA configuration ----------------------------------------------------
NTSTATUS InitializeDevice(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
void ReadCameraIdOverride(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS LoadFpgaImage(BRCAM_DEVICE_EXTENSION* device);
ULONG ReadSerialNumber(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS BulkWrite(BRCAM_DEVICE_EXTENSION* device, PVOID buffer, ULONG length, LONG pipe,
                   UCHAR direction);
NTSTATUS ReadDeviceDescriptor(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS ReadConfiguration(BRCAM_DEVICE_EXTENSION* device);
// Reads interface 0's settings from a configuration descriptor set (its
// wTotalLength no more than the bytes read): the alternate table, the pipes the
// driver uses and the request that selects the configuration, for the caller
// to submit and free. No I/O.
NTSTATUS ParseConfiguration(BRCAM_DEVICE_EXTENSION* device,
                            USB_CONFIGURATION_DESCRIPTOR* configuration, URB** request);
NTSTATUS SelectConfiguration(BRCAM_DEVICE_EXTENSION* device,
                             USB_CONFIGURATION_DESCRIPTOR* configuration);
USB_INTERFACE_DESCRIPTOR* FindInterfaceDescriptor(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                                  PVOID start, LONG interfaceNumber,
                                                  LONG alternateSetting, LONG interfaceClass,
                                                  LONG interfaceSubClass, LONG interfaceProtocol);
URB* CreateConfigRequest(USB_CONFIGURATION_DESCRIPTOR* configuration,
                         BRCAM_INTERFACE_LIST_ENTRY* list);
NTSTATUS SelectEndpoints(BRCAM_DEVICE_EXTENSION* device, BRCAM_INTERFACE_LIST_ENTRY* list);
ULONG MaxFrameBytes(BRCAM_DEVICE_EXTENSION* device);

// ---- Stream formats and pins ----------------------------------------------------------------
NTSTATUS BuildStreamFormats(BRCAM_DEVICE_EXTENSION* device);
void FreeStreamFormats(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS GetStreamInfo(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS DataIntersection(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS OpenStream(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS CloseStream(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS ProgramCaptureMode(BRCAM_DEVICE_EXTENSION* device, BRCAM_FORMAT_ENTRY* entry, ULONG width,
                            ULONG height, BOOLEAN program, const LONGLONG* askedInterval,
                            LONGLONG* interval);
NTSTATUS ProgramStillMode(BRCAM_DEVICE_EXTENSION* device, BRCAM_FORMAT_ENTRY* entry, ULONG width,
                          ULONG height);
void ApplyRegion(BRCAM_DEVICE_EXTENSION* device, ULONG pin, ULONG width, ULONG height,
                 ULONG largestWidth, ULONG largestHeight);
LONGLONG FrameInterval(ULONG width, ULONG height, ULONG bits, ULONG rate);
NTSTATUS BuildRateTable(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS ReadCaptureMode(BRCAM_DEVICE_EXTENSION* device);
ULONG FrameBytes(BRCAM_DEVICE_EXTENSION* device, ULONG pin, ULONG code, ULONG width, ULONG height);
ULONG PinFrameBytes(BRCAM_DEVICE_EXTENSION* device, ULONG pin, UCHAR* variableSize);
ULONG FormatBitsPerPixel(ULONG code);
// The FOURCC of a format code (0 for monochrome), with the interlaced variant.
DWORD FormatFourCC(ULONG code, BOOLEAN interlaced);
// biCompression of an interlaced readout of a format code, from its progressive one.
DWORD InterlacedFourCC(ULONG code, DWORD progressive);
void ForgetCaptureRates(BRCAM_DEVICE_EXTENSION* device);

// ---- Streaming engine -------------------------------------------------------------------------
void StreamReceiveDataPacket(HW_STREAM_REQUEST_BLOCK* srb);
void StreamReceiveControlPacket(HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS AllocateTransferResources(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
void FreeTransferResources(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
NTSTATUS StartTransfers(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
NTSTATUS StopStream(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
BOOLEAN RequestResync(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
// Ends a running pin for good: the deferred start is cancelled, the pin stopped,
// and transfers that outlive the stop's waits are cancelled and waited for, so
// that its resources can be freed. The pin goes to stop.
void ShutDownPin(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
// Wakes a still-request wait on the pin because the pin stops or goes away.
void CancelStillWait(BRCAM_STREAM_EXTENSION* pin);
ULONG TransferCount(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
ULONG MaxTransferSize(BRCAM_DEVICE_EXTENSION* device, BRCAM_STREAM_EXTENSION* pin);
extern const KSPROPERTY_SET BrcamPinPropertySets[2];

// ---- Property and event sets ----------------------------------------------------------------
NTSTATUS BuildPropertyTables(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS BuildDeviceEventTable(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS GetDeviceProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS SetDeviceProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
// The still-request wait, which runs outside the device mutex.
BOOLEAN IsStillRequestWait(HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS WaitForStillRequest(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb);
NTSTATUS DeviceEventRoutine(HW_EVENT_DESCRIPTOR* descriptor);
void SignalCameraEvents(BRCAM_DEVICE_EXTENSION* device, ULONG bits);
void SignalStillTrigger(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS AllocateEventTransfer(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS StartEventTransfer(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS StopEventTransfer(BRCAM_DEVICE_EXTENSION* device);
NTSTATUS FreeEventTransfer(BRCAM_DEVICE_EXTENSION* device);
LONG ExposureToLog2(ULONG raw);
ULONG Log2ToExposure(LONG n);
LONG GainToProperty(LONG raw);
LONG GainFromProperty(LONG value);
// Entry of the parameter block that a property reaches, -1 for none.
enum class BrcamPropertySet { VideoProcAmp, CameraControl, Camera };
LONG ParameterIndex(BrcamPropertySet set, ULONG id);
