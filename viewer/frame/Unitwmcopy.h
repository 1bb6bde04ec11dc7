// TFormWM_COPY (global FormWM_COPY): the WM_COPYDATA hand-over of the still
// image to the TWAIN data source's window "Quenfor TWAIN", and the engineering
// test window "WM_COPY" with its button "Tx".
#pragma once

#include <QDialog>
#include <cstdint>

#include "platform/win/WinTypes.h"

class QPlainTextEdit;
class QPushButton;

namespace platform::messaging {
struct WindowRef;
}

// The receiver's caption and the header of the first message.
inline constexpr const char* TwainReceiverCaption = "Quenfor TWAIN";
inline constexpr std::uint32_t TwainCopyDataSignature = 0x5754;

// The 24-byte header: six little-endian words 0, 0x5754, height, width, 24, 300.
struct TwainCopyDataHeader {
  std::uint8_t bytes[24];
};
TwainCopyDataHeader MakeTwainCopyDataHeader(int width, int height);

// The size of the still image to send (0 x 0 when there is none).
void StillImageSize(int* width, int* height);

class TFormWM_COPY : public QDialog {
 public:
  explicit TFormWM_COPY(QWidget* parent = nullptr);

  // The receiver window; false after the warning "Receiver not running".
  bool FindReceiver(platform::messaging::WindowRef* window);
  // Sends the header and the still image (HighResImageBuffer, B, G, R, rows
  // top first); the frame processing is paused meanwhile. False when there is
  // no receiver or no image.
  bool SendImage();
  // The two messages for an image in memory; false when a message was not taken.
  static bool SendPixels(const platform::messaging::WindowRef& window, const BYTE* pixels,
                         int width, int height);
  void ButtonTxClick();

  QPushButton* ButtonTx = nullptr;
  QPlainTextEdit* UserTextMemo = nullptr;
};

extern TFormWM_COPY* FormWM_COPY;
