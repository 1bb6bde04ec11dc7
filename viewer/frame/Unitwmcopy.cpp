/*
 * Hands the still image to another process's window in two copy-data messages, a 24-byte header
 * and then the pixels. A click runs SendImage, which finds the receiver by its caption, checks the
 * image's size against its buffer and passes both to SendPixels. The image and its size are
 * globals shared with the camera side, so frame processing is paused around the sending.
 */
#include "viewer/frame/Unitwmcopy.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <span>

#include "platform/messaging/Messaging.h"
#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/still/Unitsuperimage.h"

TFormWM_COPY* FormWM_COPY = nullptr;

void StillImageSize(int* width, int* height) {
  *width = HighResImageWidth;
  *height = HighResImageHeight;
}

TwainCopyDataHeader MakeTwainCopyDataHeader(int width, int height) {
  TwainCopyDataHeader h{};
  const std::uint32_t words[6] = {
      0, TwainCopyDataSignature, std::uint32_t(height), std::uint32_t(width), 24, 300};
  // Shifting gives low byte first on a host of either byte order: the signature 0x5754 in word 1
  // puts 0x54 in byte 4 and 0x57 in byte 5.
  for (int w = 0; w < 6; ++w)
    for (int b = 0; b < 4; ++b) h.bytes[w * 4 + b] = std::uint8_t(words[w] >> (8 * b));
  return h;
}

TFormWM_COPY::TFormWM_COPY(QWidget* parent) : QDialog(parent) {
  setObjectName("FormWM_COPY");
  setWindowTitle("WM_COPY");
  auto* layout = new QVBoxLayout(this);
  UserTextMemo = new QPlainTextEdit(this);
  UserTextMemo->setObjectName("UserTextMemo");
  layout->addWidget(UserTextMemo);
  ButtonTx = new QPushButton("Tx", this);
  ButtonTx->setObjectName("ButtonTx");
  layout->addWidget(ButtonTx);
  QObject::connect(ButtonTx, &QPushButton::clicked, [this] { ButtonTxClick(); });
}

bool TFormWM_COPY::FindReceiver(platform::messaging::WindowRef* window) {
  if (const auto found = platform::messaging::FindWindow(TwainReceiverCaption)) {
    *window = *found;
    return true;
  }
  vcl::MessageBox("Receiver not running", vcl::kViewerCaption,
                  vcl::MB_ICONWARNING | vcl::MB_CANCELONLY | vcl::MB_TOPMOST);
  return false;
}

bool TFormWM_COPY::SendPixels(const platform::messaging::WindowRef& window, const BYTE* pixels,
                              int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return false;
  const TwainCopyDataHeader header = MakeTwainCopyDataHeader(width, height);
  // Widened before multiplying, so a large image does not overflow int; 640 x 480 gives 921600
  // bytes.
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 3;
  // Each message is handled before the next goes; the data stay the sender's.
  const bool first =
      platform::messaging::SendCopyData(window, window.handle, 0, header.bytes).has_value();
  const bool second =
      platform::messaging::SendCopyData(window, window.handle, 0, std::span(pixels, bytes))
          .has_value();
  return first && second;
}

bool TFormWM_COPY::SendImage() {
  platform::messaging::WindowRef window;
  // The receiver is looked for before the image is checked, so its absence is reported even when
  // there is nothing to send.
  if (!FindReceiver(&window)) return false;
  int width = 0, height = 0;
  StillImageSize(&width, &height);
  if (!HighResImageBuffer || width <= 0 || height <= 0 ||
      std::uint64_t(width) * std::uint64_t(height) * 3 > HighResImageBufferSize)
    return false;
  // The camera thread leaves the buffers alone while the image is sent.
  const bool paused = FrameProcessingPaused.load();
  // The earlier value is put back afterwards, so a pause already in force outlasts the sending.
  FrameProcessingPaused.store(true);
  SendPixels(window, HighResImageBuffer, width, height);
  FrameProcessingPaused.store(paused);
  return true;
}

void TFormWM_COPY::ButtonTxClick() {
  SendImage();
}
