// What the TWAIN layer needs of the source window. The layer creates the
// window at MSG_OPENDS (CreateSourceWindow), shows and hides it at
// MSG_ENABLEDS and MSG_DISABLEDS, and closes and frees it at MSG_CLOSEDS. The
// window holds the capability table (TSourceCaps) and the image with its
// preparation (below), and reports to the layer through its notification
// slots, which the layer binds after creating it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/twain/Twain.h"
#include "twain_source/Udsbitmap.h"
#include "twain_source/Udscapabilities.h"

enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };

// A pixel rectangle: left, top, right, bottom.
struct TImageRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool operator==(const TImageRect&) const = default;
};

// Where a preparation put the image: the layout clamped to the image, and
// whether anything is left of it.
struct TCropResult {
  bool crop = false;   // a sub-rectangle is taken
  bool empty = false;  // the rectangle holds no pixel
  TImageRect rect;     // clamped to 0..width and 0..height
};
// The crop a layout asks of an image of width x height: none while no value
// is above 0; otherwise every edge clamped into the image.
TCropResult ClampLayout(const TImageRect& layout, std::int32_t width, std::int32_t height);

class TSourceWindow : public TSourceCaps {
 public:
  TSourceWindow() = default;
  ~TSourceWindow() override = default;
  TSourceWindow(const TSourceWindow&) = delete;
  TSourceWindow& operator=(const TSourceWindow&) = delete;

  // The close action the window hands back when it is closed.
  TCloseAction CloseAction = caFree;

  // Notification slots; the window invokes a slot only when it is bound.
  std::function<void()> NotifyXferReady;
  std::function<void()> NotifyCloseDSReq;
  std::function<void(const TW_DEVICEEVENT&)> NotifyDeviceEvent;
  // The condition code of a failure the window met on its own (an image it
  // refused), for the application's next DAT_STATUS.
  std::function<void(TW_UINT16 condition)> NotifyCondition;

  // A copy of the application's identity.
  virtual void SetAppIdentity(const TW_IDENTITY& identity) = 0;
  // Shows or hides the window when its visibility differs.
  virtual void ShowSource(bool visible) = 0;
  // Drops the image: the prepared stream goes, the bitmap becomes empty.
  virtual void ResetImage();
  // Runs the window's close handling and answers its close action.
  virtual TCloseAction Close() = 0;
  virtual TW_HANDLE Handle() const = 0;
  // Every MSG_PROCESSEVENT reaches the window here first: a window whose
  // timers no event loop drives runs them from here.
  virtual void Idle() {}
  // The application enabled the source without user interface.
  virtual void AcquireWithoutUI() {}
  // The application disabled the source: an acquisition under way ends, and
  // an answer that comes for it later is not taken.
  virtual void EndAcquisition() {}
  // A message box of the source (a window without one writes it to stderr);
  // flags and answer as the platform's message boxes (IDOK 1).
  virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned flags);

  // ---- The image and its preparation -----------------------------------------------------
  // SourceBitmap changes only through SetSourceBitmap and ResetImage, which
  // empty the prepared stream (the bitmap's change hook) and put the layout
  // back to the one last set or reset.
  const TDibBitmap& SourceBitmap() const { return sourceBitmap_; }
  void SetSourceBitmap(TDibBitmap bitmap);
  // Counts the images the window held; a new one (or none) changes it.
  std::uint64_t ImageGeneration() const { return generation_; }

  // The prepared image: a complete BMP file; DibHeader points at its
  // BITMAPINFOHEADER and DibBits at its pixel rows, both null when nothing is
  // prepared. PreparedForMemXfer is set while the memory transfer has turned
  // the rows top-down and R, G, B in place.
  std::vector<std::uint8_t> PreparedImage;
  std::uint8_t* DibHeader = nullptr;
  std::uint8_t* DibBits = nullptr;
  bool PreparedForMemXfer = false;
  // The layout in force; a preparation clamps it to the image it crops.
  TImageRect ImageLayoutRect;

  // Writes the image, cropped to the layout, into PreparedImage with the
  // header completed (resolution from the capability state). The bitmap
  // itself is never cropped. False, with nothing prepared, when there is no
  // image or the layout leaves no pixel.
  bool PrepareImage();
  void ClearImageStream();
  void SetImageLayout(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
  void GetImageLayout(TImageRect* rect) const;
  void ResetImageLayout(TImageRect* rect);
  // The image as the preparation makes it, written as a BMP file under the
  // name (a Windows name goes through the one path mapping). The extension
  // must be ".bmp" in any case, or none. ERROR_SUCCESS, or why nothing was
  // written: ERROR_INVALID_NAME (another extension), ERROR_BAD_PATHNAME,
  // ERROR_INVALID_DATA (no image), or the writer's error.
  LONG SaveImageToFile(const std::string& fileName);

  // The prepared BMP of the current image and layout; false as PrepareImage.
  bool BuildPreparedFile(std::vector<std::uint8_t>* out);

 private:
  TDibBitmap sourceBitmap_;
  // The layout as last set or reset, before any image clamped it: a new image
  // starts from it, so the clamp to one image never crops the next.
  TImageRect requestedLayout_;
  std::uint64_t generation_ = 0;
};

// The window of this data source module, or null when it cannot be made.
// Each module that links the TWAIN layer defines it.
std::unique_ptr<TSourceWindow> CreateSourceWindow();

// The current source window, null while the source is not open.
extern TSourceWindow* FormSource;
