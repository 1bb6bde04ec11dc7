// Shared inside the device library.
#pragma once

#include <cstdint>

#include "platform/brcamapi/Device.h"
#include "platform/brcamapi/brcamapi.h"

namespace platform::brcamapi {

std::uint32_t lastErrorValue();
void setLastError(std::uint32_t code);

// Raw frame to B, G, R rows bottom-up; false with *error set.
bool convertFrame(Device& device, std::uint8_t* rgbOut, const std::uint8_t* raw,
                  std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat,
                  const BRCAM_CONVERSION_PARAMS& params, std::uint32_t* error);
// The colour correction of a mode (-1: the camera's current one) in 12 Q12
// words; false when no correction applies (monochrome camera). The picture
// controls (hue, saturation) are folded in unless `pictureControls` is false.
bool correctionWords(Device& device, std::int32_t mode, std::int16_t (&words)[12],
                     bool pictureControls = true);
// The current mode's matrix as floats, row by row in RGB order, without the
// picture controls (which conversion applies on top of it).
void currentMatrix(Device& device, float (&matrix)[9]);

bool buildHighRes(Device& device, const BRCAM_FRAME_FORMAT& window, std::uint8_t* rgbOut,
                  std::uint32_t code, BRCAM_PROGRESS_CALLBACK progress, void* context,
                  std::uint32_t* error);

bool writeBmp(const char* fileName, std::uint32_t width, std::uint32_t height,
              std::uint32_t formatCode, const std::uint8_t* data, std::uint32_t* error);

}  // namespace platform::brcamapi
