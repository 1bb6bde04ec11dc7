// Resources of the colour filter library: dialog and string ids, the page
// titles and the version information.
#pragma once

#include "platform/win/WinTypes.h"

namespace colour_filter {

inline constexpr int IDD_BAYERTORGB_PROPERTIES = 101;
inline constexpr int IDD_BAYERTORGB_PROPERTIES2 = 102;
inline constexpr int IDS_BAYERTORGB_TITLE = 1003;
inline constexpr int IDS_BAYERTORGB_TITLE2 = 1004;

// File version 1.0.0.17, the value GetVersion reports.
inline constexpr DWORD kBrtfFileVersion = 0x01000011;

// The string table; null for an unknown id.
const char* ResourceString(int id);

// The version information as "Name=Value" lines, kept in the library's
// ".quenfor_version" section so that tools can read it from the file.
const char* VersionInformation();

}  // namespace colour_filter
