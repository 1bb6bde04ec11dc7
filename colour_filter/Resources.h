// Resources of the colour filter library: dialog and string ids, the page
// titles and the version information.
#pragma once

#include "platform/win/WinTypes.h"

namespace colour_filter {

inline constexpr int IDD_BAYERTORGB_PROPERTIES = 101;
inline constexpr int IDD_BAYERTORGB_PROPERTIES2 = 102;
inline constexpr int IDS_BAYERTORGB_TITLE = 1003;
inline constexpr int IDS_BAYERTORGB_TITLE2 = 1004;

// The version numbers, one byte a part: file version 1.0.0.17 (the value
// GetVersion reports) and product version 1.0.0.0 (its text is "1.00").
inline constexpr DWORD kBrtfFileVersion = 0x01000011;
inline constexpr DWORD kBrtfProductVersion = 0x01000000;

// The string table; null for an unknown id.
const char* ResourceString(int id);

// The version information as "Name=Value" lines, kept in the library's
// ".quenfor_version" section so that tools can read it from the file: the
// numbers ("FileVersionNumber", "ProductVersionNumber", dotted) and the texts.
const char* VersionInformation();

}  // namespace colour_filter
