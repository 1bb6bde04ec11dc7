// Colour-correction matrices stored per camera under HKEY_LOCAL_MACHINE
// "Software\Brantel Corporation\Brcam\Matrices\<id>" (id: low 16 bits of the
// camera id as four upper-case hexadecimal digits).
#pragma once

#include <cstdint>
#include <string>

#include "imaging/ColorMatrix.h"

namespace colour_filter {

// The key path for a camera id.
std::string RegistryMatrixKeyPath(std::uint32_t cameraId);

// Fills empty slots from the camera's key. Each value is one matrix: the first
// character of its name is the slot (a hexadecimal digit), its data nine
// signed 16-bit little-endian Q12 words (blue, green, red output rows, each
// for blue, green, red input). Values are read in order; the loading ends at
// the first value that does not fit: a name not starting with a hexadecimal
// digit or longer than 50 characters, data that is not exactly 18 bytes, or a
// slot already filled. Values read before it stay. A missing key loads nothing.
void LoadRegistryMatrices(std::uint32_t cameraId, imaging::RegistryMatrices* slots);

}  // namespace colour_filter
