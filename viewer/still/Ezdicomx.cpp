/*
 * Decodes uncompressed DICOM images and shows them in a scrollable Qt view. DicomDecodeImage walks
 * the elements twice over one memory source, first the file meta information for the transfer
 * syntax, then the data set up to the pixel data, and converts the first frame to a QImage. The
 * widget reads a whole file into memory, hands it to the decoder and shows either the picture with
 * its size or the reason for the failure.
 */
#include "viewer/still/Ezdicomx.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "viewer/still/Dicomelements.h"

namespace {

// Offsets in e count from the start of d, and the caller must already have checked that the value
// lies inside it. Values are padded to an even length, so the 11 characters of MONOCHROME1 arrive
// as 12 and would not compare equal without the trimming.
std::string Text(std::span<const std::uint8_t> d, const DicomElement& e) {
  std::string s(reinterpret_cast<const char*>(d.data() + e.value), e.length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool DicomDecodeImage(std::span<const std::uint8_t> d, QImage* image, std::string* error) {
  DicomMemorySource source(d);
  bool explicitVr = false;
  std::string syntax;
  // A Part 10 file starts with a 128-byte preamble and the four letters DICM, hence 132 bytes to
  // skip.
  if (d.size() >= 132 && std::memcmp(d.data() + 128, "DICM", 4) == 0) {
    source.Skip(132);
    DicomWalker meta(source, true);
    DicomElement e;
    for (;;) {
      // The group is peeked at, not read, so the first element outside group 0002 stays unread for
      // the data set walker below. The meta group itself is in explicit VR whatever the syntax of
      // the data set.
      const std::span<const std::uint8_t> next = source.Peek(2);
      if (next.empty() || DicomLe16(next.data()) != 0x0002) break;
      if (!meta.Next(e) || !meta.SkipValue(e)) return Fail(error, "damaged file meta information");
      if (e.element == 0x0010) syntax = Text(d, e);
    }
    if (syntax == "1.2.840.10008.1.2")
      explicitVr = false;
    else if (syntax == "1.2.840.10008.1.2.1" || syntax.empty())
      explicitVr = true;
    else if (syntax == "1.2.840.10008.1.2.2")
      return Fail(error, "big endian files are not supported");
    else
      return Fail(error, "compressed pixel data is not supported");
  } else {
    // A bare data set: explicit when the bytes after the first tag look like a VR.
    explicitVr = d.size() >= 6 && d[4] >= 'A' && d[4] <= 'Z' && d[5] >= 'A' && d[5] <= 'Z';
  }

  // Starts at the first element after the meta information, or at byte 0 of a bare data set.
  DicomWalker p(source, explicitVr);
  std::uint32_t rows = 0, columns = 0, samples = 1, bitsAllocated = 0, bitsStored = 0,
                representation = 0, planar = 0;
  std::string photometric;
  DicomElement e, pixels;
  bool havePixels = false;
  while (!havePixels) {
    if (!p.Next(e)) {
      // Next also returns false at a clean end, where no bytes remain; that case goes on to the
      // "no pixel data" message.
      if (source.Remaining() == 0) break;
      return Fail(error, "the file ends inside an element");
    }
    if (e.group == 0x7FE0 && e.element == 0x0010) {
      if (e.UndefinedLength()) return Fail(error, "compressed pixel data is not supported");
      // Next has already checked that this length fits the input, so only the comparison with the
      // frame size is left to do.
      pixels = e;
      havePixels = true;
      break;
    }
    if (e.UndefinedLength()) {
      // Sequences are passed over whole, so a group 0028 element nested in one cannot replace the
      // values of the main image.
      if (!p.SkipUndefined()) return Fail(error, "damaged sequence");
      continue;
    }
    if (!p.SkipValue(e)) return Fail(error, "the file ends inside an element");
    if (e.group != 0x0028) continue;
    // A value shorter than two bytes counts as 0 instead of being read past its end.
    const std::uint32_t v = e.length >= 2 ? DicomLe16(d.data() + e.value) : 0;
    switch (e.element) {
      case 0x0002:
        samples = v;
        break;
      case 0x0004:
        photometric = Text(d, e);
        break;
      case 0x0006:
        planar = v;
        break;
      case 0x0010:
        rows = v;
        break;
      case 0x0011:
        columns = v;
        break;
      case 0x0100:
        bitsAllocated = v;
        break;
      case 0x0101:
        bitsStored = v;
        break;
      case 0x0103:
        representation = v;
        break;
      default:
        break;
    }
  }
  if (!havePixels) return Fail(error, "no pixel data");
  if (rows == 0 || columns == 0) return Fail(error, "no image size");
  const bool rgb = samples == 3 && photometric == "RGB" && bitsAllocated == 8;
  const bool mono = samples == 1 &&
                    (photometric == "MONOCHROME1" || photometric == "MONOCHROME2") &&
                    (bitsAllocated == 8 || bitsAllocated == 16);
  if (!rgb && !mono) return Fail(error, "pixel format not supported");
  // Rows and columns come from 16-bit values, so these 64-bit products cannot overflow.
  const std::uint64_t count = std::uint64_t(rows) * columns;
  const std::uint64_t frameBytes = count * samples * (bitsAllocated / 8);
  // Longer data is accepted; whatever follows the first frame is ignored.
  if (pixels.length < frameBytes) return Fail(error, "the pixel data is too short");
  const std::uint8_t* px = d.data() + pixels.value;

  if (rgb) {
    QImage img(int(columns), int(rows), QImage::Format_RGB888);
    if (img.isNull()) return Fail(error, "out of memory");
    // Copied row by row because QImage pads its lines to 4 bytes: 5 RGB pixels take 15 bytes in
    // the file but 16 in the image.
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::uint8_t* out = img.scanLine(int(y));
      if (planar == 0) {
        std::memcpy(out, px + std::size_t(y) * columns * 3, std::size_t(columns) * 3);
      } else {
        // Planar data holds all red, then all green, then all blue values. In a 4 x 2 image count
        // is 8, so the green of pixel x 1, y 1 is at 8 + 4 + 1 = 13.
        for (std::uint32_t x = 0; x < columns; ++x)
          for (int c = 0; c < 3; ++c) out[x * 3 + c] = px[c * count + std::size_t(y) * columns + x];
      }
    }
    *image = img;
    return true;
  }

  // Monochrome: the stored bits, signed when so represented, stretched from
  // the smallest to the largest value.
  if (bitsStored == 0 || bitsStored > bitsAllocated) bitsStored = bitsAllocated;
  std::vector<std::int32_t> values(count);
  const std::uint32_t mask = bitsStored >= 32 ? 0xFFFFFFFFu : (1u << bitsStored) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t raw = bitsAllocated == 8 ? px[i] : std::uint32_t(px[i * 2]) | px[i * 2 + 1] << 8;
    raw &= mask;
    std::int32_t v = std::int32_t(raw);
    // Sign extension from the stored width: with 12 bits the mask is 4095, and a raw 4095 has its
    // top bit set and becomes 4095 - 4096 = -1.
    if (representation == 1 && (raw >> (bitsStored - 1)) & 1) v -= std::int32_t(mask) + 1;
    values[i] = v;
  }
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  // A flat image would have range 0; the minimum of 1 avoids the division by zero.
  const std::int64_t low = *lo, range = std::max<std::int64_t>(*hi - *lo, 1);
  QImage img(int(columns), int(rows), QImage::Format_Grayscale8);
  if (img.isNull()) return Fail(error, "out of memory");
  for (std::uint32_t y = 0; y < rows; ++y) {
    std::uint8_t* out = img.scanLine(int(y));
    for (std::uint32_t x = 0; x < columns; ++x) {
      // With low 100 and range 200 a value of 150 gives 50 * 255 / 200 = 63. MONOCHROME1 shows its
      // smallest value as white, so there it becomes 192.
      int g = int((values[std::size_t(y) * columns + x] - low) * 255 / range);
      out[x] = std::uint8_t(photometric == "MONOCHROME1" ? 255 - g : g);
    }
  }
  *image = img;
  return true;
}

TezDICOMX::TezDICOMX(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  open_ = new QPushButton("Open...", this);
  status_ = new QLabel(this);
  bar->addWidget(open_);
  bar->addWidget(status_, 1);
  layout->addLayout(bar);
  scroll_ = new QScrollArea(this);
  // Made without a parent because setWidget below hands it to the scroll area, which then owns it.
  view_ = new QLabel;
  view_->setAlignment(Qt::AlignCenter);
  scroll_->setWidget(view_);
  scroll_->setWidgetResizable(true);
  layout->addWidget(scroll_, 1);
  connect(open_, &QPushButton::clicked, this, [this] { OpenClick(); });
}

bool TezDICOMX::LoadFile(const QString& fileName) {
  QFile file(fileName);
  std::string error;
  QImage image;
  bool ok = false;
  if (!file.open(QIODevice::ReadOnly)) {
    // Asked before the size, since a sequential device such as a pipe has no usable one.
    error = "cannot open the file";
  } else if (file.isSequential()) {
    error = "not a file";
  } else if (std::uint64_t(file.size()) > kDicomViewerMaxFileBytes) {
    error = "the file is too large";
  } else {
    const QByteArray bytes = file.read(file.size());
    ok = DicomDecodeImage(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())},
        &image, &error);
  }
  image_ = ok ? image : QImage();
  view_->setPixmap(ok ? QPixmap::fromImage(image_) : QPixmap());
  const QString name = QFileInfo(fileName).fileName();
  status_->setText(ok ? QString("%1  %2 x %3").arg(name).arg(image_.width()).arg(image_.height())
                      : name + ": " + QString::fromStdString(error));
  return ok;
}

QString TezDICOMX::StatusText() const {
  return status_->text();
}

void TezDICOMX::OpenClick() {
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Open;
  dialog.title = "Open DICOM file";
  dialog.filter = "DICOM (*.dcm)|*.dcm|All files (*.*)|*.*";
  // Cancelling the dialog leaves the current picture and status text as they are.
  if (dialog.Execute()) LoadFile(QString::fromStdString(dialog.fileName));
}
