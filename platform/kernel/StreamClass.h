// The stream class driver's interface to a minidriver: registration data, stream
// request blocks (SRBs), stream objects, the port configuration, stream
// information and the notification calls. The class itself is played by
// platform::kernel::StreamClassHost.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/Ks.h"

// These names are declared ahead of the callback types below, which take pointers to them before
// the full structs appear.
struct HW_STREAM_REQUEST_BLOCK;
struct HW_STREAM_OBJECT;
struct HW_EVENT_DESCRIPTOR;
struct HW_TIME_CONTEXT;

using PHW_RECEIVE_DEVICE_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_CANCEL_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_REQUEST_TIMEOUT_HANDLER = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_INTERRUPT = BOOLEAN (*)(PVOID deviceExtension);
using PHW_EVENT_ROUTINE = NTSTATUS (*)(HW_EVENT_DESCRIPTOR* descriptor);
using PHW_CLOCK_FUNCTION = void (*)(HW_TIME_CONTEXT* context);

// Stream requests count up from 1 and device requests from 0x100, so the two ranges stay apart:
// SRB_END_FLUSH is 17 and SRB_SURPRISE_REMOVAL is 0x10E. The values follow from position, so
// inserting a name shifts the ones after it in its range.
enum SRB_COMMAND : ULONG {
  // Stream requests.
  SRB_READ_DATA = 1,
  SRB_WRITE_DATA,
  SRB_GET_STREAM_STATE,
  SRB_SET_STREAM_STATE,
  SRB_SET_STREAM_PROPERTY,
  SRB_GET_STREAM_PROPERTY,
  SRB_OPEN_MASTER_CLOCK,
  SRB_INDICATE_MASTER_CLOCK,
  SRB_UNKNOWN_STREAM_COMMAND,
  SRB_SET_STREAM_RATE,
  SRB_PROPOSE_DATA_FORMAT,
  SRB_CLOSE_MASTER_CLOCK,
  SRB_PROPOSE_STREAM_RATE,
  SRB_SET_DATA_FORMAT,
  SRB_GET_DATA_FORMAT,
  SRB_BEGIN_FLUSH,
  SRB_END_FLUSH,
  // Device requests.
  SRB_GET_STREAM_INFO = 0x100,
  SRB_OPEN_STREAM,
  SRB_CLOSE_STREAM,
  SRB_OPEN_DEVICE_INSTANCE,
  SRB_CLOSE_DEVICE_INSTANCE,
  SRB_GET_DEVICE_PROPERTY,
  SRB_SET_DEVICE_PROPERTY,
  SRB_INITIALIZE_DEVICE,
  SRB_CHANGE_POWER_STATE,
  SRB_UNINITIALIZE_DEVICE,
  SRB_UNKNOWN_DEVICE_COMMAND,
  SRB_PAGING_OUT_DRIVER,
  SRB_GET_DATA_INTERSECTION,
  SRB_INITIALIZATION_COMPLETE,
  SRB_SURPRISE_REMOVAL,
};

enum DEVICE_POWER_STATE : ULONG {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
};

// The minidriver fills this in and hands it to StreamClassRegisterAdapter, which refuses it unless
// the size field matches exactly. The extension sizes decide how much memory the host allocates
// per device and per stream. TurnOffSynchronization decides the IRQL at which HwReceivePacket is
// entered: PASSIVE_LEVEL when set, DISPATCH_LEVEL when clear.
struct HW_INITIALIZATION_DATA {
  ULONG HwInitializationDataSize;  // sizeof(HW_INITIALIZATION_DATA)
  PHW_INTERRUPT HwInterrupt;
  PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
  PHW_CANCEL_SRB HwCancelPacket;
  PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
  ULONG DeviceExtensionSize;
  ULONG PerRequestExtensionSize;
  ULONG PerStreamExtensionSize;
  ULONG FilterInstanceExtensionSize;
  BOOLEAN BusMasterDMA;
  BOOLEAN Dma24BitAddresses;
  ULONG BufferAlignment;
  BOOLEAN TurnOffSynchronization;
  ULONG DmaBufferSize;
  ULONG NumNameExtensions;
  PWSTR* NameExtensionArray;
  ULONG Reserved[2];
};

struct PORT_CONFIGURATION_INFORMATION {
  ULONG SizeOfThisPacket;
  PVOID HwDeviceExtension;
  DEVICE_OBJECT* ClassDeviceObject;
  DEVICE_OBJECT* PhysicalDeviceObject;
  ULONG SystemIoBusNumber;
  ULONG AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  ULONG NumberOfAccessRanges;
  PVOID AccessRanges;
  ULONG StreamDescriptorSize;  // set by the minidriver at SRB_INITIALIZE_DEVICE
  IRP* Irp;
  PVOID DmaAdapterObject;
  DEVICE_OBJECT* RealPhysicalDeviceObject;
  ULONG Reserved[1];
};

struct HW_STREAM_HEADER {
  ULONG NumberOfStreams;
  ULONG SizeOfHwStreamInformation;
  ULONG NumDevPropArrayEntries;
  const KSPROPERTY_SET* DevicePropertiesArray;
  ULONG NumDevEventArrayEntries;
  const KSEVENT_SET* DeviceEventsArray;
  const KSTOPOLOGY* Topology;
  PHW_EVENT_ROUTINE DeviceEventRoutine;
  LONG NumDevMethodArrayEntries;
  const void* DeviceMethodsArray;
};

// One entry per stream. An entry's position in the descriptor's array is the stream number, so
// property lookups index the array with it.
struct HW_STREAM_INFORMATION {
  ULONG NumberOfPossibleInstances;
  KSPIN_DATAFLOW DataFlow;
  BOOLEAN DataAccessible;
  ULONG NumberOfFormatArrayEntries;
  KSDATAFORMAT** StreamFormatsArray;
  PVOID ClassReserved[4];
  ULONG NumStreamPropArrayEntries;
  const KSPROPERTY_SET* StreamPropertiesArray;
  ULONG NumStreamEventArrayEntries;
  const KSEVENT_SET* StreamEventsArray;
  const GUID* Category;
  const GUID* Name;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  BOOLEAN BridgeStream;
  ULONG Reserved[2];
};

struct HW_STREAM_DESCRIPTOR {
  HW_STREAM_HEADER StreamHeader;
  HW_STREAM_INFORMATION StreamInfo[1];
};
// Bytes of a stream descriptor for n pins.
constexpr ULONG HwStreamDescriptorSize(ULONG pins) {
  // The descriptor type already contains one StreamInfo element, so the size is built from the
  // header and not from sizeof(HW_STREAM_DESCRIPTOR). Two pins give a header plus two entries, and
  // zero pins give the header alone.
  return ULONG(sizeof(HW_STREAM_HEADER) + pins * sizeof(HW_STREAM_INFORMATION));
}

struct HW_CLOCK_OBJECT {
  PHW_CLOCK_FUNCTION HwClockFunction;
  ULONG ClockSupportFlags;
  ULONG Reserved[2];
};

// The host sets the size, stream number and two extension pointers before SRB_OPEN_STREAM. The
// minidriver supplies the two receive routines while it handles that request, and later data and
// control requests for the stream go straight to them.
struct HW_STREAM_OBJECT {
  ULONG SizeOfThisPacket;
  ULONG StreamNumber;
  PVOID HwStreamExtension;
  PHW_RECEIVE_DEVICE_SRB ReceiveDataPacket;
  PHW_RECEIVE_DEVICE_SRB ReceiveControlPacket;
  HW_CLOCK_OBJECT HwClockObject;
  BOOLEAN Dma;
  BOOLEAN Pio;
  PVOID HwDeviceExtension;
  ULONG StreamHeaderMediaSpecific;  // bytes that follow each stream header
  ULONG StreamHeaderWorkspace;
  BOOLEAN Allocator;
  PHW_EVENT_ROUTINE HwEventRoutine;
  ULONG Reserved[2];
};

struct STREAM_PROPERTY_DESCRIPTOR {
  KSPROPERTY* Property;
  // The host passes 0xFFFFFFFF here when no reported set has the GUID in Property.
  ULONG PropertySetID;  // index into the set array the minidriver reported
  PVOID PropertyInfo;
  ULONG PropertyInputSize;
  ULONG PropertyOutputSize;
};

struct STREAM_DATA_INTERSECT_INFO {
  ULONG StreamNumber;
  // The range is variable in length: its own FormatSize gives the full size, which can exceed
  // sizeof(KSDATARANGE).
  KSDATARANGE* DataRange;
  PVOID DataFormatBuffer;
  ULONG SizeOfDataFormatBuffer;
};

enum TIME_FUNCTION { TIME_GET_STREAM_TIME, TIME_READ_ONBOARD_CLOCK, TIME_SET_ONBOARD_CLOCK };

// StreamClassQueryMasterClockSync fills in both times from one clock reading, so Time and
// SystemTime describe the same instant.
struct HW_TIME_CONTEXT {
  PVOID HwDeviceExtension;
  HW_STREAM_OBJECT* HwStreamObject;
  TIME_FUNCTION Function;
  ULONGLONG Time;
  ULONGLONG SystemTime;
};

struct HW_EVENT_DESCRIPTOR {
  BOOLEAN Enable;
  KSEVENT_ENTRY* EventEntry;
  KSEVENTDATA* EventData;
  // The two pointers share storage, so the kind of event routine decides which one is valid: the
  // device routine is given HwDeviceExtension.
  union {
    HW_STREAM_OBJECT* StreamObject;
    PVOID HwDeviceExtension;
  };
  ULONG EnableEventSetIndex;
  PVOID HwInstanceExtension;
  ULONG Reserved;
};

// These are separate bits. A data request on a stream carries both (1 | 2 = 3), and a control
// request on a stream carries the second alone (2).
inline constexpr ULONG SRB_HW_FLAGS_DATA_TRANSFER = 0x00000001;
inline constexpr ULONG SRB_HW_FLAGS_STREAM_REQUEST = 0x00000002;

// The host builds one block per request and passes it to the minidriver, which writes Status and
// its results into the same block and then reports completion through a notification call. The
// block's address identifies the request, so it must stay at the same place until then.
struct HW_STREAM_REQUEST_BLOCK {
  ULONG SizeOfThisPacket;
  SRB_COMMAND Command;
  NTSTATUS Status;
  HW_STREAM_OBJECT* StreamObject;
  PVOID HwDeviceExtension;
  PVOID SRBExtension;
  // Command decides which member is valid. Reading another member would reinterpret the same bytes
  // as a different type.
  union {
    KSSTREAM_HEADER* DataBufferArray;
    HW_STREAM_DESCRIPTOR* StreamBuffer;
    KSSTATE StreamState;
    STREAM_PROPERTY_DESCRIPTOR* PropertyInfo;
    KSDATAFORMAT* OpenFormat;
    PORT_CONFIGURATION_INFORMATION* ConfigInfo;
    HANDLE MasterClockHandle;
    DEVICE_POWER_STATE DeviceState;
    STREAM_DATA_INTERSECT_INFO* IntersectInfo;
    PVOID MethodInfo;
    LONG FilterTypeIndex;
    BOOLEAN Idle;
  } CommandData;
  ULONG NumberOfBuffers;
  ULONG TimeoutCounter;  // seconds left; the class calls the time-out handler at 0
  ULONG TimeoutOriginal;
  HW_STREAM_REQUEST_BLOCK* NextSRB;
  IRP* Irp;  // MdlAddress describes the data buffer of a data request
  ULONG Flags;
  PVOID HwInstanceExtension;
  // Requested and returned lengths share one field. A minidriver that writes the actual count
  // loses the requested one, so it must read the request first.
  union {
    ULONG NumberOfBytesToTransfer;
    ULONG ActualBytesTransferred;
  };
  PVOID ScatterGatherBuffer;
  ULONG NumberOfPhysicalPages;
  ULONG NumberOfScatterGatherElements;
  ULONG Reserved[1];
};

// A finished device request is reported with DeviceRequestComplete. SignalMultipleDeviceEvents
// goes through the overload that takes an event set, and the host records a fault for the other
// signal and delete types.
enum STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE {
  ReadyForNextDeviceRequest,
  DeviceRequestComplete,
  SignalDeviceEvent,
  SignalMultipleDeviceEvents,
  SignalMultipleDeviceInstanceEvents,
  DeleteDeviceEvent,
  DeviceNotificationMaximum
};
enum STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE {
  ReadyForNextStreamDataRequest,
  ReadyForNextStreamControlRequest,
  HardwareStarved,
  StreamRequestComplete,
  SignalMultipleStreamEvents,
  SignalStreamEvent,
  DeleteStreamEvent,
  StreamNotificationMaximum
};

// Argument1 is the driver object and Argument2 the registry path given to DriverEntry.
NTSTATUS StreamClassRegisterAdapter(PVOID argument1, PVOID argument2, HW_INITIALIZATION_DATA* data);
// DeviceRequestComplete (and ReadyForNextDeviceRequest with a null SRB).
void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type,
                                   PVOID hwDeviceExtension, HW_STREAM_REQUEST_BLOCK* srb);
// SignalMultipleDeviceEvents: every enabled event of the set with that id.
void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type,
                                   PVOID hwDeviceExtension, const GUID* eventSet, ULONG eventId);
// StreamRequestComplete and the ready notifications.
void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                   HW_STREAM_OBJECT* stream, HW_STREAM_REQUEST_BLOCK* srb);
// Both times are written on return. Time stays 0 when the handle matches no device's master clock.
void StreamClassQueryMasterClockSync(HANDLE masterClock, HW_TIME_CONTEXT* context);
