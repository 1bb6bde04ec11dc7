// A camera, the stream-class host with brcam1 loaded, and a registry of its own.
// After every test the host checks that each request completed exactly once,
// nothing arrived after uninitialisation and nothing leaked.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "driver/Brcam1.h"
#include "platform/kernel/Control.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/KsClient.h"
#include "platform/kernel/SimUsbCamera.h"
#include "platform/kernel/StreamClassHost.h"
#include "platform/registry/Registry.h"

namespace brcam1test {

using platform::kernel::HostDevice;
using platform::kernel::SimCameraConfig;
using platform::kernel::SimUsbCamera;
using platform::kernel::StreamClassHost;
using platform::kernel::UsbRecord;

inline std::vector<UCHAR> DriverImage() {
  const BRCAM_FPGA_IMAGE& e = FpgaImageTable.entries[0];
  return {e.image, e.image + e.size};
}

// The simulated camera checks the upload against the driver's image.
inline SimCameraConfig DefaultCamera() {
  SimCameraConfig c;
  c.expectedFpgaImage = DriverImage();
  return c;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brcam1-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);
    platform::registry::reset();
    platform::kernel::pool::failNone();
  }

  void TearDown() override {
    EndDevice();
    platform::registry::reset();
    std::filesystem::remove_all(dir_);
  }

  // A new camera and host with the driver loaded; ends the previous ones.
  HostDevice& NewDevice(SimCameraConfig config = DefaultCamera()) {
    EndDevice();
    camera_ = std::make_unique<SimUsbCamera>(std::move(config));
    host_ = std::make_unique<StreamClassHost>();
    EXPECT_EQ(host_->loadDriver(DriverEntry), STATUS_SUCCESS);
    device_ = &host_->addDevice(*camera_);
    return *device_;
  }

  // Uninitialises what is still started and checks the host's record.
  void EndDevice() {
    if (!host_) return;
    host_->finish();
    EXPECT_THAT(host_->faults(), ::testing::IsEmpty());
    host_.reset();
    camera_.reset();
    device_ = nullptr;
  }

  BRCAM_DEVICE_EXTENSION* Ext() { return device_->extension<BRCAM_DEVICE_EXTENSION>(); }
  SimUsbCamera& Camera() { return *camera_; }
  StreamClassHost& Host() { return *host_; }

  // Starts as the class does: initialisation, stream information, completion.
  NTSTATUS Start(HostDevice& d) { return d.start(); }

  std::string dir_;
  std::unique_ptr<SimUsbCamera> camera_;
  std::unique_ptr<StreamClassHost> host_;
  HostDevice* device_ = nullptr;
};

// Register accesses of the journal as "R addr", "W addr=value" or "B addr+len".
inline std::vector<std::string> RegisterTrace(const std::vector<UsbRecord>& journal) {
  std::vector<std::string> out;
  char line[64];
  for (const UsbRecord& r : journal) {
    if (r.kind != UsbRecord::Kind::Vendor || r.request != BRCAM_REQUEST_REGISTER) continue;
    if (r.in && r.length == 4) {
      std::snprintf(line, sizeof line, "R %04X", r.index);
    } else if (!r.in && r.length == 4 && r.data.size() == 4) {
      ULONG v;
      std::memcpy(&v, r.data.data(), 4);
      std::snprintf(line, sizeof line, "W %04X=%X", r.index, v);
    } else {
      std::snprintf(line, sizeof line, "%c %04X+%u", r.in ? 'b' : 'B', r.index, r.length);
    }
    out.push_back(line);
  }
  return out;
}

// The register trace of the FPGA handshake: registers 8 and 12 only.
inline std::vector<std::string> FpgaTrace(const std::vector<UsbRecord>& journal) {
  std::vector<std::string> out;
  for (const std::string& line : RegisterTrace(journal))
    if (line.compare(2, 4, "0008") == 0 || line.compare(2, 4, "000C") == 0) out.push_back(line);
  return out;
}

// The data ranges a started device offers on a pin, each FormatSize bytes.
inline std::vector<std::vector<UCHAR>> Ranges(HostDevice& d, ULONG pin) {
  std::vector<std::vector<UCHAR>> out;
  const HW_STREAM_DESCRIPTOR* desc = d.streamDescriptor();
  if (desc == nullptr || pin >= desc->StreamHeader.NumberOfStreams) return out;
  const HW_STREAM_INFORMATION& info = desc->StreamInfo[pin];
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    auto* bytes = reinterpret_cast<const UCHAR*>(info.StreamFormatsArray[i]);
    out.emplace_back(bytes, bytes + info.StreamFormatsArray[i]->FormatSize);
  }
  return out;
}

inline KS_DATARANGE_VIDEO* Video(std::vector<UCHAR>& range) {
  return reinterpret_cast<KS_DATARANGE_VIDEO*>(range.data());
}
inline const KS_VIDEOINFOHEADER& Info(const std::vector<UCHAR>& format) {
  return reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data())->VideoInfoHeader;
}

// A range asking for another size and, when not 0, another frame interval.
inline std::vector<UCHAR> Asking(std::vector<UCHAR> range, LONG width, LONG height,
                                 LONGLONG interval = 0) {
  KS_DATARANGE_VIDEO* v = Video(range);
  v->VideoInfoHeader.bmiHeader.biWidth = width;
  v->VideoInfoHeader.bmiHeader.biHeight = height;
  if (interval) v->VideoInfoHeader.AvgTimePerFrame = interval;
  return range;
}

// The intersection's answer in a buffer of the size it asks for.
inline NTSTATUS Intersect(HostDevice& d, ULONG pin, const std::vector<UCHAR>& range,
                          std::vector<UCHAR>* format) {
  ULONG size = 0;
  NTSTATUS s = d.intersect(pin, range.data(), range.size(), 0, nullptr, &size);
  if (s != STATUS_BUFFER_OVERFLOW) return s;
  return d.intersect(pin, range.data(), range.size(), size, format);
}

inline KSPROPERTY Property(const GUID& set, ULONG id, ULONG flags = KSPROPERTY_TYPE_GET) {
  return KSPROPERTY{set, id, flags};
}

// The pin's count of frames that found no request, read under the lock its
// transfer completions write it under.
inline ULONG FramesWithoutRequest(BRCAM_STREAM_EXTENSION* pin) {
  KIRQL irql;
  KeAcquireSpinLock(&pin->transferLock, &irql);
  const ULONG n = pin->framesWithoutRequest;
  KeReleaseSpinLock(&pin->transferLock, irql);
  return n;
}

inline int Count(const std::vector<UsbRecord>& journal, UsbRecord::Kind kind) {
  int n = 0;
  for (const UsbRecord& r : journal) n += r.kind == kind;
  return n;
}

}  // namespace brcam1test
