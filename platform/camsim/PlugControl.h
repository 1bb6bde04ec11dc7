// Simulated cameras pulled out from outside the process. The file "unplugged"
// in the simulator's state folder (Camera::stateFolder) lists the serial
// numbers of the cameras that are out, one decimal number a line. Every
// process's simulator watches the file and unplugs or plugs its cameras as the
// file changes; a missing file means every camera is in. `quenfor-sim`
// writes it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::camsim {

inline constexpr const char* kUnpluggedFileName = "unplugged";

// The serial numbers of the file's text. A line that is not a serial number
// (blank, a comment, anything else) is skipped; spaces around one are allowed.
std::set<std::uint32_t> parseUnplugged(std::string_view text);
// The file's text for these serial numbers, ascending.
std::string unpluggedText(const std::set<std::uint32_t>& serials);

// The folder's "unplugged" file; "" for an empty folder name.
std::string unpluggedFile(const std::string& folder);
// The serial numbers in the folder's file; none when there is no file (or it
// cannot be read).
std::set<std::uint32_t> readUnplugged(const std::string& folder);
// Marks the cameras as pulled out (unplugged = true) or put back in the
// folder's file, creating the folder when needed. The change is made under a
// lock on the folder and the file is replaced whole. False with *error set when
// the folder or the file cannot be written.
bool markUnplugged(const std::string& folder, const std::vector<std::uint32_t>& serials,
                   bool unplugged, std::string* error);

}  // namespace platform::camsim
