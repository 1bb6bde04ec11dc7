// Copies of a library cut inside its loadable segments, at places taken from
// the library's own program headers: a build may make the file any size (a
// release build without unity units, debug information or none), so no test
// cuts at a fixed byte count.
#pragma once

#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quenfor::test {

inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the ELF header and program header table end; 0 when the bytes are not
// an ELF file of this machine's class.
inline std::size_t ElfHeadersEnd(const std::string& elf) {
  ElfW(Ehdr) h{};
  if (elf.size() < sizeof h || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0) return 0;
  std::memcpy(&h, elf.data(), sizeof h);
  if (h.e_phentsize != sizeof(ElfW(Phdr))) return 0;
  return std::size_t(h.e_phoff) + std::size_t(h.e_phnum) * h.e_phentsize;
}

// Where the file part of the last loadable segment ends; 0 when unknown.
inline std::size_t ElfLoadableEnd(const std::string& elf) {
  const std::size_t headers = ElfHeadersEnd(elf);
  if (headers == 0 || headers > elf.size()) return 0;
  ElfW(Ehdr) h{};
  std::memcpy(&h, elf.data(), sizeof h);
  std::size_t end = 0;
  for (std::size_t i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) p{};
    std::memcpy(&p, elf.data() + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_LOAD) end = std::max(end, std::size_t(p.p_offset + p.p_filesz));
  }
  return std::min(end, elf.size());
}

// Two lengths that cut the library inside its loadable part: a quarter of the
// way (but past its headers) and one byte short of its end. Both are 0 when
// the file has no loadable part past its headers.
struct LibraryCuts {
  std::size_t early = 0;
  std::size_t late = 0;
};
inline LibraryCuts CutsInsideSegments(const std::string& elf) {
  const std::size_t headers = ElfHeadersEnd(elf), end = ElfLoadableEnd(elf);
  if (headers == 0 || end < headers + 2) return {};
  return {std::max(headers + 1, end / 4), end - 1};
}

// Writes the first `bytes` bytes of the library to `to`.
inline void WriteCut(const std::string& elf, std::size_t bytes, const std::filesystem::path& to) {
  std::ofstream(to, std::ios::binary) << elf.substr(0, bytes);
}

}  // namespace quenfor::test
