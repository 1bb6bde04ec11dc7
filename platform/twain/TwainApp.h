// The application's side of TWAIN: one application session on the source
// manager, and the capability containers as an application builds and reads
// them in global memory. Used by tools/twain-acquire and by the tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/twain/Twain.h"
#include "platform/win/GlobalMemory.h"

namespace platform::twain {

// The exact value of a TW_FIX32, and the nearest TW_FIX32 of a value
// (saturating at the ends of the type).
double Fix32ToDouble(TW_FIX32 f);
TW_FIX32 DoubleToFix32(double v);

// One item of a container. Integer, boolean and FIX32 items are numbers;
// string items are texts; frame items are read as the number 0.
struct CapItem {
  double number = 0;
  std::string text;
};

// A capability container as the application sees it.
struct CapContainer {
  TW_UINT16 conType = TWON_ONEVALUE;
  TW_UINT16 itemType = TWTY_UINT16;
  std::vector<CapItem> items;  // one for TWON_ONEVALUE; all for arrays and enumerations
  TW_UINT32 currentIndex = 0;  // TWON_ENUMERATION
  TW_UINT32 defaultIndex = 0;
  double minValue = 0, maxValue = 0, stepSize = 0, defaultValue = 0,
         currentValue = 0;    // TWON_RANGE
  std::size_t blockSize = 0;  // GlobalSize of the block it was decoded from

  static CapContainer OneValue(TW_UINT16 itemType, double value);
  static CapContainer OneText(TW_UINT16 itemType, std::string text);
  static CapContainer Array(TW_UINT16 itemType, std::vector<double> values);
  static CapContainer Enumeration(TW_UINT16 itemType, std::vector<double> values, TW_UINT32 current,
                                  TW_UINT32 deflt);
  static CapContainer Range(TW_UINT16 itemType, double min, double max, double step, double deflt,
                            double current);

  // The number of item i, or of the single item of a one value (0 when absent).
  double number(std::size_t i = 0) const;
  std::vector<double> numbers() const;
};

// A new moveable global block holding the container in the TWAIN layout; the
// caller frees it. Null for an unknown container or item type.
HGLOBAL EncodeContainer(const CapContainer& c);
// Reads a container of the given type from a global block, checking every
// size against GlobalSize. False for a malformed block or an unknown type.
bool DecodeContainer(TW_UINT16 conType, HGLOBAL block, CapContainer* out);

// One TWAIN application: its identity, the manager and at most one source.
class Application {
 public:
  explicit Application(const char* productName = "twain-acquire");
  ~Application();  // closes the source and the manager when they are open
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  TW_IDENTITY& identity() { return identity_; }
  TW_IDENTITY& source() { return source_; }
  bool managerOpen() const { return managerOpen_; }
  bool sourceOpen() const { return sourceOpen_; }

  TW_UINT16 openManager();
  TW_UINT16 closeManager();
  // Opens the source of that product name, or the first known one for "".
  TW_UINT16 openSource(const std::string& productName = "");
  TW_UINT16 closeSource();

  // A triplet to the manager (no destination) or to the open source.
  TW_UINT16 toManager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 toSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

  // DAT_STATUS MSG_GET of the source or of the manager; TWCC_BUMMER when the
  // status itself cannot be read.
  TW_UINT16 sourceCondition();
  TW_UINT16 managerCondition();

  // DAT_CAPABILITY. getCapability serves MSG_GET, MSG_GETCURRENT,
  // MSG_GETDEFAULT and MSG_RESET, passing `conType` as the container type
  // asked for; on success *out holds the answer (its block is freed).
  TW_UINT16 getCapability(TW_UINT16 cap, TW_UINT16 msg, CapContainer* out,
                          TW_UINT16 conType = TWON_DONTCARE16);
  TW_UINT16 setCapability(TW_UINT16 cap, const CapContainer& value);
  TW_UINT16 querySupport(TW_UINT16 cap, TW_INT32* mask);

  TW_UINT16 enable(bool showUI);
  TW_UINT16 disable();
  // MSG_PROCESSEVENT with the message (a null message when msg is null).
  TW_UINT16 processEvent(TW_WINDOWMSG* msg, TW_UINT16* twMessage = nullptr);

  // The oldest notification of the open source; false when none is queued.
  bool takeNotification(TW_UINT16* message);
  // Waits for a notification, sending a null MSG_PROCESSEVENT every `poll`.
  bool waitForNotification(TW_UINT16* message, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds poll = std::chrono::milliseconds(20));

 private:
  TW_IDENTITY identity_{};
  TW_IDENTITY source_{};
  bool managerOpen_ = false;
  bool sourceOpen_ = false;
};

}  // namespace platform::twain
