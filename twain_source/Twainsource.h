// The TWAIN layer of the data source: DS_Entry, the protocol object
// TTWAINSource with its identity, state and condition code, the triplet
// dispatch, open, close, enable, disable, status, device events, the
// notifications to the application, and capability negotiation.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain/Twain.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/WinTypes.h"
#include "twain_source/Twncontainer.h"
#include "twain_source/Udssourcewindow.h"

// Reasons of DllEntryPoint, numbered as Windows numbers them.
enum TDllReason : DWORD {
  DllProcessDetach = 0,
  DllProcessAttach = 1,
  DllThreadAttach = 2,
  DllThreadDetach = 3
};

// One triplet as DS_Entry received it.
struct TTriplet {
  pTW_IDENTITY origin;
  TW_UINT32 DG;
  TW_UINT16 DAT;
  TW_UINT16 MSG;
  TW_MEMREF data;
};

// Negotiation outcome: the source took a changed value or kept its own.
inline constexpr int Adjusted = -1;

inline constexpr int MaxDeviceEvents = 10;

class TTWAINSource {
 public:
  explicit TTWAINSource(void* instance);
  ~TTWAINSource();
  TTWAINSource(const TTWAINSource&) = delete;
  TTWAINSource& operator=(const TTWAINSource&) = delete;

  void* Instance;
  std::string FileName;
  int State = 300;  // the TWAIN state times 100
  TW_UINT16 ConditionCode = TWCC_SUCCESS;
  TTwnContainerList Capabilities;
  std::deque<std::unique_ptr<TW_DEVICEEVENT>> DeviceEvents;
  TW_UINT32 MemMinBufSize = 0;
  TW_UINT32 MemMaxBufSize = 0;
  bool MemXferDone = false;
  std::int64_t MemXferOffset = 0;
  int MemXferCalls = 0;
  std::uint64_t MemXferGeneration = 0;  // the window's image the transfer started on
  // The layout the application last set or read, kept while the library is
  // loaded, and the pixel rectangle of the last MSG_SET.
  TW_IMAGELAYOUT StoredImageLayout{};
  TImageRect LayoutPixels;
  TW_IDENTITY DsIdentity{};
  TW_IDENTITY AppIdentity{};  // Id 0: no application has the source open

  TW_UINT16 ProcessTriplet(const TTriplet& t);

  TW_UINT16 IdentityMsg(const TTriplet& t);
  TW_UINT16 OpenDS(const TTriplet& t);
  TW_UINT16 CloseDS(const TTriplet& t);
  TW_UINT16 UserInterfaceMsg(const TTriplet& t);
  TW_UINT16 EnableDS(const TTriplet& t);
  TW_UINT16 DisableDS(const TTriplet& t);
  TW_UINT16 StatusMsg(const TTriplet& t);
  TW_UINT16 DeviceEventMsg(const TTriplet& t);

  void OnNotifyXferReady();
  void OnNotifyCloseDSReq();
  void OnDeviceEvent(const TW_DEVICEEVENT& event);

  // Capability negotiation.
  void BuildCapabilities();
  bool IsExtendedCap(TW_UINT16 cap) const;
  TW_UINT16 CapabilityMsg(const TTriplet& t);
  TW_UINT16 GetCapability(const TTriplet& t);
  int SetCapability(const TTriplet& t);
  int NegotiateContainer(TTwnContainer* source, TTwnContainerSrc* app);
  int ClampCurrentToRange(TTwnContainer* source, TTwnContainerSrc* app);
  int FindInItemList(TTwnContainer* source, const TwnValue& value);
  int MergeEnumCurrent(TTwnContainer* source, TTwnContainerSrc* app);
  int MergeEnumDefault(TTwnContainer* source, TTwnContainerSrc* app);
  int MergeRangeMin(TTwnContainer* source, TTwnContainerSrc* app);
  int MergeRangeMax(TTwnContainer* source, TTwnContainerSrc* app);
  TW_UINT16 BuildOneValue(TW_CAPABILITY* capability, TW_UINT16 itemType, TW_INT32 value);
  static int ItemStride(TW_UINT16 itemType);
  // One item of an application's container (TWAIN size) into a slot.
  static void ReadOneValueItem(const std::uint8_t* item, TW_UINT16 itemType, std::uint8_t* slot);
  static void ReadListItem(const std::uint8_t* item, TW_UINT16 itemType, std::uint8_t* slot);
  // One slot into an answer container at the item's TWAIN size.
  static void WriteItem(std::uint8_t* item, TW_UINT16 itemType, const std::uint8_t* slot);

  // Transfers, image description and layout.
  TW_UINT16 PendingXferMsg(const TTriplet& t);
  TW_UINT16 SetupMemXferMsg(const TTriplet& t);
  TW_UINT16 SetupFileXferMsg(const TTriplet& t);
  TW_UINT16 XferGroupMsg(const TTriplet& t);
  TW_UINT16 ImageInfoMsg(const TTriplet& t);
  TW_UINT16 ImageLayoutMsg(const TTriplet& t);
  TW_UINT16 ImageMemXferMsg(const TTriplet& t);
  TW_UINT16 ImageNativeXferMsg(const TTriplet& t);
  TW_UINT16 ImageFileXferMsg(const TTriplet& t);
  TW_UINT16 CIEColorMsg(const TTriplet& t);
  TW_UINT16 GrayResponseMsg(const TTriplet& t);
  TW_UINT16 RGBResponseMsg(const TTriplet& t);
  TW_UINT16 JPEGCompressionMsg(const TTriplet& t);
  TW_UINT16 Palette8Msg(const TTriplet& t);
  void ResetMemXfer();
  // After every completed transfer: the prepared image goes and the
  // document, page and frame numbers grow.
  void EndOfTransfer();
  // The prepared rows turned top-down with 24-bit pixels as R, G, B.
  void FlipDIBForMemXfer();
  // The prepared image as a DIB in a new global block, or null.
  HGLOBAL CreateNativeDIB();
  // The file transfer's name: FileName, or "c:\twain.bmp".
  std::string FileInForce() const;
  bool IsGrayPalette();
  // One layout edge between pixels and the current units.
  TW_FIX32 LayoutEdge(std::int32_t pixels, double resolution, int units) const;
  std::int32_t LayoutPixel(TW_FIX32 edge, double resolution, int units) const;

  TW_UINT16 Fail(TW_UINT16 condition) {
    ConditionCode = condition;
    return TWRC_FAILURE;
  }
  TTwnContainer* Capability(TW_UINT16 cap) const { return Capabilities.GetItem(cap); }

 private:
  // Sends a notification through the source manager; false when the
  // process holds no manager.
  bool NotifyApplication(TW_UINT16 msg);
  void FreeWindow();

  std::unique_ptr<TSourceWindow> window_;
};

// The one TTWAINSource of the loaded library; null before load and after unload.
extern TTWAINSource* TWAINSource;

// The library's entry function; always TRUE_.
BOOL DllEntryPoint(void* instance, DWORD reason, void* reserved);

// The text of a string resource of the library ("" for an unknown id).
std::string LoadStringResource(void* instance, int id);

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY origin,
                                                                     TW_UINT32 DG, TW_UINT16 DAT,
                                                                     TW_UINT16 MSG, TW_MEMREF data);
