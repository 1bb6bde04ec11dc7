// A fresh settings database, simulator state, installation folder and private
// folder for every test, a message responder that records every box, and the
// one application object of the test program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ports/Ports.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/PumpUntil.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitforms.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitwindows.h"

inline QApplication* TestApplication() {
  static int argc = 1;
  static char name[] = "viewer-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Runs the main thread's posted work for the given time.
inline void Pump(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
}

// A deadline for a condition that a healthy program meets in well under a
// second: generous, since a loaded machine or an instrumented build (the
// ThreadSanitizer one is many times slower) is slow, never wrong.
constexpr int kGenerousMs = 120000;

// Pumps until the condition holds or the time is up; returns the condition.
using test_support::PumpUntil;

class ViewerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    std::setlocale(LC_NUMERIC, "C");
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quenfor-viewer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "install");
    std::filesystem::create_directories(dir_ / "sim");
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    setenv("QUENFOR_REGISTRY", (dir_ / "registry.db").c_str(), 1);
    setenv("QUENFOR_SIM_STATE", (dir_ / "sim").c_str(), 1);
    setenv("QVXDIR", (dir_ / "install").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    // Per-user files (the factory backup) go below here.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // The XY stage drives a simulated parallel port.
    setenv("QUENFOR_PARPORT", "sim", 1);
    platform::ports::reset();
    platform::ports::clearSimulatedBytes();
    platform::registry::reset();
    ResetViewerModuleState();
    vcl::ClearRecordedMessages();
    vcl::InstallResponder(responder_);
    // A known processor clock: no half-second measurement, no slow-processor notice.
    TFormRegistry::WriteInteger("CpuMhz", 3000);
    CachedCpuClockMHz = 3000;
  }

  void TearDown() override {
    // A test that ended the program leaves Qt's quit pending, which would end
    // every later modal loop of this process at once: a round of the
    // application's own loop clears it.
    if (ApplicationTerminateRequested) {
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
      QCoreApplication::exec();
    }
    DestroyViewerForms();
    ResetViewerModuleState();
    vcl::RemoveResponder();
    vcl::ClearRecordedMessages();
    platform::registry::reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Answers for the next message boxes (default: OK / Yes).
  void SetAnswer(std::function<int(const vcl::Message&)> answer) {
    responder_.onMessage = std::move(answer);
    vcl::InstallResponder(responder_);
  }

  // Creates the windows as the program does; the start-up timer and the
  // device-change watch are stopped so that the test drives them.
  void CreateForms(std::vector<std::string> args = {"quenfor-viewer"}) {
    args_ = std::move(args);
    argv_.clear();
    for (const std::string& a : args_) argv_.push_back(a.c_str());
    CreateViewerForms(int(argv_.size()), argv_.data());
    FormMain->TimerWhenEverythingRuns->stop();
    WrapBrcam->TimerDeviceChange->stop();
  }

  static std::vector<std::string> MessageTexts() {
    std::vector<std::string> texts;
    for (const vcl::Message& m : vcl::RecordedMessages()) texts.push_back(m.text);
    return texts;
  }
  static int CountMessages(const std::string& text) {
    int n = 0;
    for (const vcl::Message& m : vcl::RecordedMessages()) n += m.text == text;
    return n;
  }
  // The flags of the first box with this text; 0xFFFFFFFF when there was none.
  static UINT FlagsOf(const std::string& text) {
    for (const vcl::Message& m : vcl::RecordedMessages())
      if (m.text == text) return m.flags;
    return 0xFFFFFFFFu;
  }
  static bool HasMessageStartingWith(const std::string& prefix) {
    for (const vcl::Message& m : vcl::RecordedMessages())
      if (m.text.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Gives the installation the engineering lock's digest file for this
  // password (the first 8 hex digits of its SHA-256), in `folder` below it.
  void InstallEngineeringPassword(const std::string& password, const std::string& folder = "") {
    const std::filesystem::path where = dir_ / "install" / folder;
    std::filesystem::create_directories(where);
    const QByteArray hex =
        QCryptographicHash::hash(QByteArray::fromStdString(password), QCryptographicHash::Sha256)
            .toHex()
            .left(8);
    std::ofstream(where / "engineering.digest") << "# test\n" << hex.toStdString() << "\n";
  }
  static std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The program log's first line: the port detection of the window creation.
  static constexpr const char* kPortLogLine = "LPT1 found at: 0x378 (simulated)";

  std::filesystem::path dir_;
  vcl::Responder responder_;
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
};
