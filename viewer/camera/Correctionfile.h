// The correction files ".scx" (shading) and ".ccx" (sensor correction):
// little-endian magic 1184353, version 1, the mean grey as uint32, then the
// whole correction table (MaxImageWidth x MaxImageHeight bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/camera/Unitframecallback.h"

inline constexpr std::int32_t CorrectionFileMagic = 1184353;
inline constexpr std::int32_t CorrectionFileVersion = 1;
inline constexpr std::size_t CorrectionFileHeaderBytes = 12;
inline constexpr std::size_t CorrectionFileBytes = CorrectionFileHeaderBytes + CorrectionTableBytes;

enum class CorrectionFileResult { Ok, NotCorrectionFile, WrongVersion, WrongSize, Exception };

// Reads a whole file into a new table; on any failure `out` is left as it was.
CorrectionFileResult ReadCorrectionFile(const std::string& path,
                                        std::shared_ptr<CorrectionData>& out);
// The report of a failed read: the file's name and the reason
// (" is not a Shading Correction file type....", " is wrong version....",
// " is wrong size....", ", exception....").
std::string CorrectionFileMessage(const std::string& path, CorrectionFileResult result);

// Writes the file under a temporary name and renames it into place; a table
// of null writes zeros. ERROR_SUCCESS or the error code; on failure no file
// is left under the name.
long WriteCorrectionFile(const std::string& path, const CorrectionData* data);

// The name itself when no such file exists, else the first free name with "#"
// and a counter from 0 put before the extension ("a.scx" -> "a#0.scx").
std::string FreeCorrectionFileName(const std::string& path);
