// The DICOM viewer control of the DICOM viewer window: our own reader of
// uncompressed DICOM images feeding a scrollable image view. The user works it
// through its own "Open..." button; the viewer calls none of its operations.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <span>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;

// Decodes the first frame of a DICOM file (Part 10 or a bare data set) in
// implicit or explicit VR little endian with uncompressed pixels: 8-bit RGB
// (either planar configuration) or 8- to 16-bit MONOCHROME1/2 (shown from its
// smallest to its largest value). False, with a reason, for anything else.
bool DicomDecodeImage(std::span<const std::uint8_t> file, QImage* image, std::string* error);

// Larger files are refused unread by the viewer control.
inline constexpr std::uint64_t kDicomViewerMaxFileBytes = std::uint64_t(512) << 20;

class TezDICOMX : public QWidget {
 public:
  explicit TezDICOMX(QWidget* parent = nullptr);

  // Shows the file; on failure the view is cleared and the reason shown.
  bool LoadFile(const QString& fileName);
  const QImage& Image() const { return image_; }
  QString StatusText() const;

 private:
  void OpenClick();

  QPushButton* open_;
  QLabel* status_;
  QScrollArea* scroll_;
  QLabel* view_;
  QImage image_;
};
