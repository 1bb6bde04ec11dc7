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

// Where the code of an exported function lies in the file: its value in the
// dynamic symbol table, mapped through the loadable segment that holds it;
// 0 when not found.
inline std::size_t ExportedCodeOffset(const std::string& elf, const char* symbol) {
  if (ElfHeadersEnd(elf) == 0) return 0;
  ElfW(Ehdr) h{};
  std::memcpy(&h, elf.data(), sizeof h);
  if (h.e_shentsize != sizeof(ElfW(Shdr)) ||
      h.e_shoff + h.e_shnum * sizeof(ElfW(Shdr)) > elf.size())
    return 0;
  auto section = [&](std::size_t i) {
    ElfW(Shdr) sh{};
    std::memcpy(&sh, elf.data() + h.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < h.e_shnum; ++i) {
    const ElfW(Shdr) symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= h.e_shnum) continue;
    const ElfW(Shdr) names = section(symbols.sh_link);
    if (symbols.sh_offset + symbols.sh_size > elf.size() ||
        names.sh_offset + names.sh_size > elf.size())
      return 0;
    for (std::size_t k = 0; k < symbols.sh_size / sizeof(ElfW(Sym)); ++k) {
      ElfW(Sym) sym{};
      std::memcpy(&sym, elf.data() + symbols.sh_offset + k * sizeof sym, sizeof sym);
      if (sym.st_name >= names.sh_size || sym.st_value == 0) continue;
      const char* name = elf.data() + names.sh_offset + sym.st_name;
      if (std::strncmp(name, symbol, names.sh_size - sym.st_name) != 0) continue;
      for (std::size_t j = 0; j < h.e_phnum; ++j) {
        ElfW(Phdr) p{};
        std::memcpy(&p, elf.data() + h.e_phoff + j * sizeof p, sizeof p);
        if (p.p_type == PT_LOAD && sym.st_value >= p.p_vaddr &&
            sym.st_value < p.p_vaddr + p.p_filesz)
          return std::size_t(sym.st_value - p.p_vaddr + p.p_offset);
      }
    }
  }
  return 0;
}

// The library with the first instruction of an exported function made one
// that traps (ud2: SIGILL when it runs), its headers untouched: a file damaged
// inside that loads and crashes when the function is called. "" when the
// function is not found.
inline std::string TrapAtExport(std::string elf, const char* symbol) {
  const std::size_t at = ExportedCodeOffset(elf, symbol);
  if (at == 0 || at + 2 > elf.size()) return {};
  elf[at] = '\x0F';
  elf[at + 1] = '\x0B';
  return elf;
}

// Writes the first `bytes` bytes of the library to `to`.
inline void WriteCut(const std::string& elf, std::size_t bytes, const std::filesystem::path& to) {
  std::ofstream(to, std::ios::binary) << elf.substr(0, bytes);
}

}  // namespace quenfor::test
