// The records and callbacks that cross the camera library's boundary, as the
// viewer's binding sees them. Layouts are part of the interface: sizes and
// offsets are checked below.
#pragma once

#include <cstddef>

#include "platform/win/WinTypes.h"

// An opaque 32-bit camera handle issued by the device library; 0 = no camera.
using QvcamHandle = ULONG;
// Window handles are never used by this viewer; the library receives 0.
using QvcamHwnd = void*;

struct QvcamFrameFormat {
  ULONG xOffset = 0;
  ULONG yOffset = 0;
  ULONG width = 0;
  ULONG height = 0;
  ULONG pixelFormat = 0;  // 0 = 8 bits a sample, 1 = 16 bits
  USHORT subSampleX = 1;
  USHORT flagsX = 0;  // bit 0: binning
  USHORT subSampleY = 1;
  USHORT flagsY = 0;
};
static_assert(sizeof(QvcamFrameFormat) == 28);
static_assert(offsetof(QvcamFrameFormat, subSampleX) == 20);
static_assert(offsetof(QvcamFrameFormat, flagsY) == 26);

struct QvcamSnapshotSettings {
  float exposure = 0;
  float gain = 0;
  float gainRed = 0;
  float gainBlue = 0;
  float gainGreen1 = 0;
  float gainGreen2 = 0;
  ULONG control0 = 0;
  float control1 = 0;
  ULONG control2 = 0;
  float timeout = 0;
  QvcamFrameFormat format;
  ULONG reserved[6] = {};
};
static_assert(sizeof(QvcamSnapshotSettings) == 92);
static_assert(offsetof(QvcamSnapshotSettings, format) == 40);

struct QvcamVersionInfo {
  ULONG firmware = 0;
  ULONG fpga = 0;
  ULONG api = 0;
  ULONG driver = 0;
  ULONG serialNumber = 0;
  ULONG reserved = 0;
};
static_assert(sizeof(QvcamVersionInfo) == 24);
static_assert(offsetof(QvcamVersionInfo, serialNumber) == 16);

struct QvcamConversionParams {
  ULONG demosaicMethod = 0;  // 0 none, 1 fast, 2 good, 3 best
  LONG correctionMatrix = -1;
};
static_assert(sizeof(QvcamConversionParams) == 8);

extern "C" {
using QvcamFrameCallback = void (*)(void* context, BYTE* data, ULONG length);
using QvcamProgressCallback = LONG (*)(void* context, LONG stage, LONG percent);
}
