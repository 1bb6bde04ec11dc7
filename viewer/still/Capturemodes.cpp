/*
 * Turns a picture size and a capture mode into captions, and a menu index into a capture code.
 * Enlargement factors are whole tenths, so x1.5 is 15 and the arithmetic stays in integers.
 * ComputeCaptureModeTexts fills eight item texts from the index alone, while the tray text can
 * follow a mode from the table instead, found by its code.
 */
#include "viewer/still/Capturemodes.h"

// The numbers in a row are the code, the number of images and the caption's factor in tenths: 34,
// 3, 15 is code 34 with 3 images at x1.5.
const std::array<OverrideMode, 14> OverrideModes = {{
    {"QVLOW2HIGHIMG2A1", "QV_LOW2HIGH_IMG2A - 2 Images x1", 33, 2, 10},
    {"QVLOW2HIGHIMG3A1", "QV_LOW2HIGH_IMG3A - 3 Images x1.5", 34, 3, 15},
    {"QVLOW2HIGHIMG4A1", "QV_LOW2HIGH_IMG4A - 4 Images x2", 35, 4, 20},
    {"QVLOW2HIGHIMG5A1", "QV_LOW2HIGH_IMG5A - 5 Images x2.5", 36, 5, 25},
    {"QVLOW2HIGHIMG6A1", "QV_LOW2HIGH_IMG6A - 6 Images x1.5", 37, 6, 15},
    {"QVLOW2HIGHIMG8A1", "QV_LOW2HIGH_IMG8A - 8 Images x2", 38, 8, 20},
    {"QVLOW2HIGHIMG16A1", "QV_LOW2HIGH_IMG16A - 16 Images x4", 39, 16, 40},
    {"QVLOW2HIGHIMG2B1", "QV_LOW2HIGH_IMG2B - 2 Images x2", 65, 2, 20},
    {"QVLOW2HIGHIMG3B1", ">> QV_LOW2HIGH_IMG3B - 3 Images x2", 66, 3, 20},
    {"QVLOW2HIGHIMG4B1", "QV_LOW2HIGH_IMG4B - 4 Images x4", 67, 4, 40},
    {"QVLOW2HIGHIMG5B1", "QV_LOW2HIGH_IMG5B - 5 Images x2.5", 68, 5, 25},
    {"QVLOW2HIGHIMG6B1", "QV_LOW2HIGH_IMG6B - 6 Images x3", 69, 6, 30},
    {"QVLOW2HIGHIMG8B1", "QV_LOW2HIGH_IMG8B - 8 Images x4", 70, 8, 40},
    {"QVLOW2HIGHIMG16B1", "QV_LOW2HIGH_IMG16B - 16 Images x8", 71, 9, 30},
}};

// The result points into the table and must not be freed; an unknown code gives null.
const OverrideMode* FindOverrideMode(int code) {
  for (const OverrideMode& m : OverrideModes)
    if (m.code == code) return &m;
  return nullptr;
}

namespace {

// Size text: width and height divided by the subsampling, the suffix and the subsampling note.
std::string SizeText(unsigned width, unsigned height, const std::string& suffix,
                     unsigned subsampling) {
  // A subsampling of 0 counts as 1, which avoids a division by zero. Odd sizes are cut: 1391 at 2
  // gives 695.
  const unsigned sub = subsampling ? subsampling : 1;
  std::string text = std::to_string(width / sub) + " x " + std::to_string(height / sub) + suffix;
  if (sub > 1) text += " subsampled x" + std::to_string(sub);
  return text;
}

// Multiplies first so that the factor's fraction counts: 1391 at 15 tenths is 20865 / 10 = 2086.
unsigned Scaled(int size, int tenths) {
  return unsigned(size) * unsigned(tenths) / 10u;
}

}  // namespace

CaptureModeTexts ComputeCaptureModeTexts(int width, int height, int index, int override, bool mono,
                                         int modelId, unsigned subsampling) {
  CaptureModeTexts texts;
  const std::string colour = mono ? "" : " color";
  for (int i = 0; i < 8; ++i) {
    static constexpr int kTenths[8] = {0, 10, 20, 30, 40, 30, 20, 10};
    const int tenths = kTenths[i];
    std::string suffix;
    if (i == 0)
      suffix = modelId == 160 && !mono ? " Demosaic" : "";
    else if (i <= 4)
      suffix = " Marlo" + colour;
    else if (i <= 6)
      suffix = " KelvoEx" + colour;
    else
      suffix = " KelvoNr" + colour;
    // Zero tenths means the picture's own size, not an empty one.
    const unsigned w = tenths ? Scaled(width, tenths) : unsigned(width);
    const unsigned h = tenths ? Scaled(height, tenths) : unsigned(height);
    texts.items[std::size_t(i)] = SizeText(w, h, suffix, subsampling);
  }

  int tenths = index == 5 ? 30 : index == 6 ? 20 : index == 7 ? 10 : index * 10;
  int images = 0;
  // Override 0 or a code missing from the table leaves mode null, and the tray text then follows
  // the index.
  const OverrideMode* mode = override ? FindOverrideMode(override) : nullptr;
  if (mode) {
    tenths = mode->captionTenths;
    images = mode->images;
  }
  std::string suffix;
  unsigned w = unsigned(width), h = unsigned(height);
  if (tenths != 0) {
    w = Scaled(width, tenths);
    h = Scaled(height, tenths);
    suffix = " Marlo color";
    texts.modePicture = true;
  } else {
    suffix = modelId == 160 ? " Demosaic" : "";
    texts.modePicture = false;
  }
  if (index == 5) {
    suffix = " KelvoEx color";
    texts.modePicture = true;
  } else if (index == 7) {
    suffix = mono ? " KelvoNr" : " KelvoNr color";
    texts.modePicture = true;
  }
  // Comes last so that a found mode wins over the index: code 66 on 1000 x 800 gives "2000 x 1600
  // KelvoEx3 color".
  if (mode) suffix = " KelvoEx" + std::to_string(images) + " color";
  texts.tray = SizeText(w, h, suffix, subsampling);
  return texts;
}

// Index 5 depends on bit 0x10 of the mask. An index outside 5 to 7 is returned unchanged, with no
// range check.
int CaptureCodeForIndex(int index, ULONG modeMask) {
  switch (index) {
    case 5:
      return (modeMask & 0x10) ? 71 : 39;
    case 6:
      return 35;
    case 7:
      return 66;
    default:
      return index;
  }
}

// Rounds the width ratio to the nearest whole number, halves upward: 2500 over 1000 is 6000 / 2000
// = 3, while 2400 gives 5800 / 2000 = 2. The result is at least 1, also for widths of zero or
// less.
int BuiltSizeFactor(int builtWidth, int frameWidth) {
  if (builtWidth <= 0 || frameWidth <= 0) return 1;
  const long long factor = (2LL * builtWidth + frameWidth) / (2LL * frameWidth);
  return factor < 1 ? 1 : int(factor);
}
