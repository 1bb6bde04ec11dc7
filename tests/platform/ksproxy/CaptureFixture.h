// A simulated USB camera with the driver brcam1 started under the stream-class
// host, the capture filter over it and a sink; the registry and the simulator
// state in a temporary folder.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/Brcam1.h"
#include "platform/kernel/KsClient.h"
#include "platform/kernel/SimUsbCamera.h"
#include "platform/ksproxy/KsCaptureFilter.h"
#include "tests/platform/com/TempRegistry.h"
#include "tests/platform/dshow/TestFilters.h"

namespace ksproxy_test {

using dshow_test::Ref;
using dshow_test::TestSink;
using platform::kernel::KsFilter;
using platform::kernel::SimCameraConfig;
using platform::kernel::SimUsbCamera;

constexpr auto kPatience = std::chrono::seconds(120);

inline const VIDEOINFOHEADER& VideoInfo(const AM_MEDIA_TYPE& type) {
  return *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

class CaptureFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ProcessRegistry();
    char pattern[] = "/tmp/ksproxy-test-XXXXXX";
    state_ = mkdtemp(pattern);
    setenv("QUENFOR_SIM_STATE", state_.c_str(), 1);
  }

  void TearDown() override {
    EndCamera();
    std::filesystem::remove_all(state_);
  }

  // A colour camera of model 160 (camera id 160), its driver started and the
  // capture filter over it.
  void StartCamera(SimCameraConfig config = SimCameraConfig::forModel(160)) {
    EndCamera();
    camera_ = std::make_unique<SimUsbCamera>(std::move(config));
    ks_ = std::make_unique<KsFilter>(DriverEntry, *camera_);
    ASSERT_EQ(ks_->start(), STATUS_SUCCESS);
    HRESULT hr = S_OK;
    capture_.reset(new CKsCaptureFilter(*ks_, nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
  }

  // Stops and disconnects every filter, closes the driver and checks the host's record.
  void EndCamera() {
    StopGraph();
    if (capture_.get()) capture_->Pin()->Disconnect();
    sink_->Pin()->Disconnect();
    capture_.reset();
    if (ks_) {
      EXPECT_THAT(ks_->finish(), ::testing::IsEmpty());
    }
    ks_.reset();
    camera_.reset();
  }

  virtual void StopGraph() {
    sink_->Stop();
    if (capture_.get()) capture_->Stop();
  }

  // The pin's type of that subtype at width x height (the driver completes it).
  HRESULT ChooseFormat(const GUID& subtype, LONG width, LONG height) {
    for (int i = 0;; ++i) {
      CMediaType type;
      if (capture_->Pin()->GetMediaType(i, &type) != S_OK) return VFW_E_NOT_FOUND;
      if (!(type.subtype == subtype)) continue;
      auto* v = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
      v->bmiHeader.biWidth = width;
      v->bmiHeader.biHeight = -height;
      return capture_->Pin()->SetFormat(&type);
    }
  }

  std::string state_;
  std::unique_ptr<SimUsbCamera> camera_;
  std::unique_ptr<KsFilter> ks_;
  Ref<CKsCaptureFilter> capture_;
  Ref<TestSink> sink_{new TestSink};
};

}  // namespace ksproxy_test
