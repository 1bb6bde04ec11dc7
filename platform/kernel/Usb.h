// The USB driver stack as a client driver sees it: standard descriptors, USB
// request blocks (URBs) and the internal IOCTL that submits them. Structures
// carry pointers, so their sizes are this machine's: measure them with sizeof.
#pragma once

#include "platform/kernel/Io.h"

// ---- Standard descriptors -----------------------------------------------------
inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
// One-byte packing matters here: with normal alignment the compiler would pad these 9 bytes to 10,
// and a descriptor read from the device would no longer match an array or a walk built on sizeof.
struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Counts this descriptor plus the interface and endpoint descriptors that follow it, so one
  // interface with one endpoint gives 9 + 9 + 7 = 25. Reading the whole set needs a buffer of this
  // size, not sizeof.
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};
struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};
// bLength includes the two header bytes and the text has no terminating null: a bLength of 10
// means 8 bytes of text, that is four UTF-16 units.
struct USB_STRING_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  WCHAR bString[1];
};
// The prefix shared by the descriptors above, used to step through a configuration block: read the
// type, then advance by bLength. A walk must stop at a bLength below 2, since zero would never
// advance.
struct USB_COMMON_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
// The top bit of the endpoint address gives the direction: 0x81 is IN, while 0x02 is OUT. Exactly
// one of the two tests holds for an address.
inline constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) {
  return (address & 0x80) != 0;
}
inline constexpr bool USB_ENDPOINT_DIRECTION_OUT(UCHAR address) {
  return (address & 0x80) == 0;
}
// Mask bmAttributes first, then compare for equality. The types are values, not flags: interrupt
// (3) has the bits of both isochronous (1) and bulk (2).
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
inline constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;  // ENDPOINT_HALT

// ---- USBD statuses ---------------------------------------------------------------
using USBD_STATUS = LONG;
// The sign bit decides, so USBD_STATUS_PENDING (0x40000000) also passes as success. Code that
// needs a finished transfer must compare with USBD_STATUS_SUCCESS.
constexpr bool USBD_SUCCESS(USBD_STATUS s) {
  return s >= 0;
}
constexpr bool USBD_ERROR(USBD_STATUS s) {
  return s < 0;
}
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
// The cast turns the unsigned literal into a negative LONG. USBD_ERROR relies on that, for the
// 0x8... codes below as well as the 0xC... ones.
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = USBD_STATUS(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = USBD_STATUS(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = USBD_STATUS(0xC0000011);
inline constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = USBD_STATUS(0xC0000012);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = USBD_STATUS(0xC0000030);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = USBD_STATUS(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = USBD_STATUS(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = USBD_STATUS(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = USBD_STATUS(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = USBD_STATUS(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_TOO_SMALL = USBD_STATUS(0xC0003000);

// ---- Pipes and interfaces ----------------------------------------------------------
using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// The enumerators run from 0 to 3 in the order of the USB_ENDPOINT_TYPE_ values, so masked
// bmAttributes bits convert directly. Reordering them would break that match.
enum USBD_PIPE_TYPE {
  UsbdPipeTypeControl,
  UsbdPipeTypeIsochronous,
  UsbdPipeTypeBulk,
  UsbdPipeTypeInterrupt
};

inline constexpr ULONG USBD_PF_SHORT_PACKET_OPT = 0x00000001;
inline constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 0xFFFFFFFF;

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};

struct USBD_INTERFACE_INFORMATION {
  USHORT Length;  // bytes of this record including all its pipes
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  // Variable-length tail: NumberOfPipes entries lie here although one is declared. sizeof of this
  // record therefore already counts one pipe, too much for an interface without endpoints.
  USBD_PIPE_INFORMATION Pipes[1];
};
// Size of an interface information record with n pipes.
constexpr ULONG UsbInterfaceInformationSize(ULONG pipes) {
  // Measures from the start of Pipes so that the declared entry isn't counted twice. With 8-byte
  // pointers both the fixed part and a pipe take 24 bytes: two pipes give 24 + 2 * 24 = 72, none
  // gives 24.
  return ULONG(offsetof(USBD_INTERFACE_INFORMATION, Pipes) + pipes * sizeof(USBD_PIPE_INFORMATION));
}

// ---- URBs ------------------------------------------------------------------------
inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;

// OUT is zero and can't be tested as a bit; check for the absence of the IN bit instead. A read
// that accepts less data than asked combines 1 | 2 = 3.
inline constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;

inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;

// Each request structure below starts with this header, so Function can be read before knowing
// which one is in use.
struct _URB_HEADER {
  USHORT Length;
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

struct _URB_HCD_AREA {
  PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null: unconfigure
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  // The next record starts Length bytes after this one, not sizeof bytes. Several interfaces or
  // pipes need an allocation larger than this structure.
  USBD_INTERFACE_INFORMATION Interface;  // one record per interface follows
};

struct _URB_SELECT_INTERFACE {
  _URB_HEADER Hdr;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

// From Hdr through hca the fields have the same types and order as in the three control requests
// below, so length, buffer and MDL sit at the same offsets in all four.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  // Because completion overwrites the requested size, a reused URB needs this set again before
  // each submission.
  ULONG TransferBufferLength;  // asked in, transferred out
  PVOID TransferBuffer;
  MDL* TransferBufferMDL;  // used instead of TransferBuffer when set
  struct _URB* UrbLink;
  _URB_HCD_AREA hca;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  MDL* TransferBufferMDL;
  struct _URB* UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved1;
  // Index and DescriptorType occupy the two bytes that Value takes in the vendor request, low byte
  // first. String descriptor 2 thus reads as 0x0302, and LanguageId falls on that request's Index.
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  MDL* TransferBufferMDL;
  struct _URB* UrbLink;
  _URB_HCD_AREA hca;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

// Clearing a feature moves no data, so the flag, length and buffer slots are reserved here. They
// still keep FeatureSelector and Index at the offsets of the vendor request's Value and Index.
struct _URB_CONTROL_FEATURE_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved2;
  ULONG Reserved3;
  PVOID Reserved4;
  MDL* Reserved5;
  struct _URB* UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved0;
  USHORT FeatureSelector;
  USHORT Index;
  USHORT Reserved1;
};

// sizeof covers the largest member with just its single declared pipe entry. That is enough for
// transfers, but select requests with more pipes or interfaces must be sized separately.
struct _URB {
  union {
    _URB_HEADER UrbHeader;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
  };
};
using URB = _URB;
using PURB = _URB*;
