// The check a library file passes before the system loader maps it. The
// loader maps each loadable segment straight from the file, so a segment that
// reaches past the end of a truncated file faults (SIGBUS) inside dlopen
// instead of failing; such a file, or one of another machine, is refused here.
#pragma once

#include <cstdint>
#include <span>

namespace platform::win {

enum class ElfCheck {
  Ok,
  NotElf,              // no ELF magic, or shorter than an ELF header
  WrongClass,          // 32/64-bit, byte order or ELF version not this machine's
  WrongMachine,        // another processor
  NotLibrary,          // not a shared object
  BadHeaderTable,      // program header table malformed or not inside the file
  SegmentOutsideFile,  // a loadable segment, or the dynamic section, past the end
  NoLoadableSegment,
  Unreadable,  // the file could not be opened or read (checkElfFile)
};

// How many leading bytes of the file hold its ELF header and program header
// table, judged from its first bytes (at least the ELF header); 0 when they
// do not tell (not an ELF file of this machine's class, or sizes that
// overflow).
std::uint64_t elfHeadersEnd(std::span<const std::uint8_t> head);

// Checks a library of this machine from its first bytes (`prefix`, holding at
// least the ELF header and program header table when they lie inside the
// file) and its size: a shared object of this machine's class, byte order
// and processor, whose program header table and every loadable segment (file
// offset + file size) lie inside the file, and whose dynamic section lies in
// the file-backed part of a loadable segment.
ElfCheck checkElfImage(std::span<const std::uint8_t> prefix, std::uint64_t fileSize);

// Reads and checks the file at path; ElfCheck::NotElf also for a file that
// is not a regular file, ElfCheck::Unreadable for one that cannot be opened
// or read, with the errno value in *readError.
ElfCheck checkElfFile(const char* path, int* readError = nullptr);

}  // namespace platform::win
