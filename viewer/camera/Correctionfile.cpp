/*
 * Stores a correction table as a 12-byte little-endian header followed by the raw table, and loads
 * it back. Reading checks the header word by word and hands the table over only when it is
 * complete; writing goes through an atomic file that gets its final name at the commit. Header
 * words are split and joined byte by byte, so the host's byte order does not matter. Two helpers
 * build the text for a failed read and find a file name not yet in use.
 */
#include "viewer/camera/Correctionfile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Paths.h"

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool ReadInt32(std::FILE* f, std::uint32_t& value) {
  std::uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  // Lowest byte first: 61 12 12 00 (hex) gives 0x00121261, which is the magic 1184353.
  value = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
          std::uint32_t(b[3]) << 24;
  return true;
}

void PutInt32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(value >> (8 * i));
}

}  // namespace

CorrectionFileResult ReadCorrectionFile(const std::string& path,
                                        std::shared_ptr<CorrectionData>& out) {
  try {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    std::uint32_t magic = 0;
    // A file that cannot be opened or has fewer than 4 bytes gets the same answer as a wrong
    // magic.
    if (!file || !ReadInt32(file.get(), magic) || magic != std::uint32_t(CorrectionFileMagic))
      return CorrectionFileResult::NotCorrectionFile;
    std::uint32_t version = 0;
    if (!ReadInt32(file.get(), version) || version != std::uint32_t(CorrectionFileVersion))
      return CorrectionFileResult::WrongVersion;
    std::uint32_t mean = 0;
    if (!ReadInt32(file.get(), mean)) return CorrectionFileResult::WrongSize;
    auto data = std::make_shared<CorrectionData>();
    data->table.reset(new BYTE[CorrectionTableBytes]);
    if (std::fread(data->table.get(), 1, CorrectionTableBytes, file.get()) != CorrectionTableBytes)
      return CorrectionFileResult::WrongSize;
    data->mean = mean;
    out = std::move(data);
    return CorrectionFileResult::Ok;
  } catch (...) {
    // Allocating the table can throw; the file is closed by its unique_ptr on the way here.
    return CorrectionFileResult::Exception;
  }
}

std::string CorrectionFileMessage(const std::string& path, CorrectionFileResult result) {
  switch (result) {
    case CorrectionFileResult::Ok:
      return {};
    case CorrectionFileResult::NotCorrectionFile:
      return path + " is not a Shading Correction file type....";
    case CorrectionFileResult::WrongVersion:
      return path + " is wrong version....";
    case CorrectionFileResult::WrongSize:
      return path + " is wrong size....";
    case CorrectionFileResult::Exception:
      break;
  }
  return path + ", exception....";
}

long WriteCorrectionFile(const std::string& path, const CorrectionData* data) {
  platform::win::AtomicFile file(path);
  if (LONG rc = file.open(0666); rc != ERROR_SUCCESS) return rc;
  std::uint8_t header[CorrectionFileHeaderBytes];
  PutInt32(header, std::uint32_t(CorrectionFileMagic));
  PutInt32(header + 4, std::uint32_t(CorrectionFileVersion));
  PutInt32(header + 8, data ? std::uint32_t(data->mean) : 0u);
  if (LONG rc = file.write(header); rc != ERROR_SUCCESS) return rc;
  if (data && data->table) {
    if (LONG rc = file.write(std::span(data->table.get(), CorrectionTableBytes));
        rc != ERROR_SUCCESS)
      return rc;
  } else {
    // One block of 1 MiB is written again and again, and the last write is cut to the bytes still
    // missing, so the table part has its full length.
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    for (std::size_t done = 0; done < CorrectionTableBytes; done += zeros.size())
      if (LONG rc = file.write(std::span(zeros.data(), std::min(zeros.size(),
                                                                 CorrectionTableBytes - done)));
          rc != ERROR_SUCCESS)
        return rc;
  }
  return file.commit(true);
}

std::string FreeCorrectionFileName(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error code, exists() returns false instead of throwing when the check itself fails,
  // and the name then counts as free.
  std::error_code ec;
  if (!fs::exists(path, ec)) return path;
  const fs::path p(path);
  // Only the last extension is split off: "dir/a.b.scx" becomes "dir/a.b" and ".scx", and the
  // first candidate is "dir/a.b#0.scx".
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string ext = p.extension().string();
  for (int n = 0;; ++n) {
    std::string candidate = stem + "#" + std::to_string(n) + ext;
    if (!fs::exists(candidate, ec)) return candidate;
  }
}
