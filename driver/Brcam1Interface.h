// What a Kernel Streaming client of the brcam1 camera filter sees: the raw video
// media subtypes and their FOURCC codes, the private property sets with their
// records, and the camera's event set.
//
// Pins: pin 0 captures (PINNAME_VIDEO_CAPTURE), pin 1, when the camera has a
// second bulk pipe, takes stills (PINNAME_VIDEO_STILL). Both offer the same
// KS_DATARANGE_VIDEO ranges (KS_DATARANGE_VIDEO_PALETTE for 8-bit samples, with a
// grey palette), one per camera mode and sample format, under
// KSDATAFORMAT_TYPE_VIDEO / KSDATAFORMAT_SPECIFIER_VIDEOINFO. Rows run top-down
// (negative biHeight). For mosaic formats biCompression holds the colour cell as
// a FOURCC, first character in the lowest byte ("GRBG": green, red on the first
// row, blue, green on the second); 0 means monochrome; on interlaced readout the
// first two characters repeat ("GRGR"), or "Intr" for monochrome formats.
//
// Frames: every completed SRB_READ_DATA of a pin carries one frame in its buffer,
// DataUsed bytes long (0 for a frame that failed or came short, with the request's
// status telling why), its presentation time and duration (valid when the pin has
// a master clock) and, after the stream header, a KS_FRAME_INFO with the picture
// number and the count of frames dropped so far (capture pin).
#pragma once

#include "platform/kernel/Ks.h"

// ---- Media subtypes ------------------------------------------------------------------
inline constexpr GUID MEDIASUBTYPE_BRCAM_RAW8 = {
    0xF6E72551, 0xEEC1, 0x4018, {0x8A, 0xFB, 0x8B, 0xBD, 0x05, 0x35, 0x06, 0x01}};
// 16-bit samples, the significant bits at the bottom.
inline constexpr GUID MEDIASUBTYPE_BRCAM_RAW16 = {
    0x53723BDE, 0x1892, 0x4EA8, {0x9F, 0xA9, 0x0F, 0x9B, 0x40, 0xA5, 0x41, 0xDA}};
// 16-bit samples, the significant bits at the top.
inline constexpr GUID MEDIASUBTYPE_BRCAM_RAW16_HIGH = {
    0x65FC077C, 0xA4BC, 0x471D, {0x89, 0x90, 0xCB, 0x87, 0x48, 0x7E, 0xA9, 0x9B}};
inline constexpr GUID MEDIASUBTYPE_BRCAM_IYRB = {
    0x7B5FE90B, 0xBF66, 0x43D2, {0x8A, 0x49, 0xD8, 0x78, 0x03, 0x12, 0xD8, 0xE8}};
// "Cnt ": a 4-byte frame counter.
inline constexpr GUID MEDIASUBTYPE_BRCAM_CNT = {
    0x0ACE3A01, 0x809E, 0x4A51, {0x83, 0xF3, 0xF0, 0x61, 0x98, 0x61, 0xCE, 0x84}};
// "Fltr": samples of variable size (DataUsed tells the frame's length).
inline constexpr GUID MEDIASUBTYPE_BRCAM_FLTR = {
    0xDD14F0E3, 0x2E0F, 0x4AB9, {0xA6, 0x3A, 0xE1, 0xD2, 0x4E, 0x30, 0x11, 0x2A}};

// FOURCC as stored in biCompression: first character in the lowest byte.
constexpr DWORD BrcamFourCC(char a, char b, char c, char d) {
  return DWORD(UCHAR(a)) | DWORD(UCHAR(b)) << 8 | DWORD(UCHAR(c)) << 16 | DWORD(UCHAR(d)) << 24;
}

// ---- Private property sets ---------------------------------------------------------------
inline constexpr GUID PROPSETID_BRCAM_CAMERA = {
    0xB017B3F9, 0x570E, 0x48EE, {0x88, 0xBE, 0x8A, 0x61, 0x34, 0x3F, 0x09, 0x8F}};
inline constexpr GUID PROPSETID_BRCAM_VENDOR_REQUEST = {
    0x2FC8C9E7, 0x876E, 0x42F0, {0x9D, 0xEE, 0x31, 0x98, 0x42, 0xFD, 0x9E, 0xA9}};
inline constexpr GUID KSEVENTSETID_BRCAM_DEVICE = {
    0x79CD8C74, 0x3E2A, 0x47B2, {0x91, 0xA0, 0xB9, 0x00, 0xBD, 0x65, 0xB4, 0x2E}};

// Items of PROPSETID_BRCAM_CAMERA; the property record is a plain KSPROPERTY.
// KSPROPERTY_BRCAM_PARAMETER: the ids that reach entries of the camera's
// parameter block (a BRCAM_PARAMETER_ENTRY), as ranges of consecutive ids; in
// this order they reach consecutive entries.
struct KSPROPERTY_BRCAM_ID_RANGE {
  ULONG first;
  ULONG last;
};
inline constexpr KSPROPERTY_BRCAM_ID_RANGE KSPROPERTY_BRCAM_PARAMETER[] = {
    {0, 6}, {9, 15}, {21, 30}, {33, 36}, {39, 44}};
inline constexpr ULONG KSPROPERTY_BRCAM_VIDEO_OFFSET = 7;          // BRCAM_REGION
inline constexpr ULONG KSPROPERTY_BRCAM_STILL_OFFSET = 8;          // BRCAM_REGION
inline constexpr ULONG KSPROPERTY_BRCAM_RESET = 16;                // set, no data; privileged
inline constexpr ULONG KSPROPERTY_BRCAM_CAMERA_INFO = 17;          // BRCAM_CAMERA_INFO, get
inline constexpr ULONG KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING = 18;    // BRCAM_REGION
inline constexpr ULONG KSPROPERTY_BRCAM_STILL_SUBSAMPLING = 19;    // BRCAM_REGION
inline constexpr ULONG KSPROPERTY_BRCAM_USB_SPEED = 20;            // BRCAM_USB_SPEED, get
inline constexpr ULONG KSPROPERTY_BRCAM_EXPOSURE = 31;             // BRCAM_PARAMETER_ENTRY, microseconds
inline constexpr ULONG KSPROPERTY_BRCAM_MEMORY_BLOCK = 32;         // up to 256 bytes; set privileged
inline constexpr ULONG KSPROPERTY_BRCAM_WAIT_STILL_REQUEST = 37;   // BRCAM_WAIT_STILL, set
inline constexpr ULONG KSPROPERTY_BRCAM_EVENT_MASK = 38;           // BRCAM_EVENT_MASK
inline constexpr ULONG KSPROPERTY_BRCAM_VENDOR_REQUEST = 0;        // of PROPSETID_BRCAM_VENDOR_REQUEST

// One entry of the camera's parameter block (16 bytes, little-endian).
struct BRCAM_PARAMETER_ENTRY {
  ULONG control;  // bit 31 present, bit 30 can run automatically, bit 14 automatic on
  LONG value;
  LONG minimum;
  LONG maximum;
};
static_assert(sizeof(BRCAM_PARAMETER_ENTRY) == 16);
inline constexpr ULONG BRCAM_PARAMETER_PRESENT = 0x80000000u;
inline constexpr ULONG BRCAM_PARAMETER_AUTO_CAPABLE = 0x40000000u;
inline constexpr ULONG BRCAM_PARAMETER_AUTO = 0x00004000u;

// Offset or subsampling of a pin.
struct BRCAM_REGION {
  ULONG word;  // get of the video subsampling: the camera's subsampling register
  USHORT x;
  USHORT y;
};
static_assert(sizeof(BRCAM_REGION) == 8);

// The camera's identity, read by the colour filter when it connects.
struct BRCAM_CAMERA_INFO {
  ULONG cameraId;  // "BrantelKey" override, else the USB product id
  ULONG serialNumber;
  ULONG fpgaVersion;
  ULONG interfaceVersion;  // BRCAM_INTERFACE_VERSION
};
static_assert(sizeof(BRCAM_CAMERA_INFO) == 16);
inline constexpr ULONG BRCAM_INTERFACE_VERSION = 0x0501014E;

struct BRCAM_USB_SPEED {
  ULONG reserved;
  ULONG speed;  // 2 high speed, 1 full speed
};

struct BRCAM_EVENT_MASK {
  ULONG control;  // BRCAM_EVENT_MASK_ENABLE set: enable the bits, clear: disable them
  ULONG events;
};
inline constexpr ULONG BRCAM_EVENT_MASK_ENABLE = 0x8000;

struct BRCAM_WAIT_STILL {
  ULONG reserved;
  LONG timeoutUs;  // negative: until a still request comes or the pin stops
};

// The property record of PROPSETID_BRCAM_VENDOR_REQUEST: vendor request 0x13 with
// the caller's wIndex, wValue and length; get reads, set writes. Privileged.
struct BRCAM_VENDOR_REQUEST_S {
  KSPROPERTY Property;
  USHORT wIndex;
  USHORT wValue;
  USHORT length;
  USHORT reserved;
};
static_assert(sizeof(BRCAM_VENDOR_REQUEST_S) == 32);
