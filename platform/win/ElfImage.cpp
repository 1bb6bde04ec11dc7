/*
 * Decides from its headers whether a file is an ELF shared library that fits this process.
 * checkElfFile reads the fixed header, asks elfHeadersEnd how far the program header table
 * reaches, reads that much and hands the bytes to checkElfImage. The checks run from identity to
 * layout, because the later fields can be interpreted only once class and byte order match.
 */
#include "platform/win/ElfImage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <vector>

namespace platform::win {

namespace {

constexpr bool k64 = sizeof(void*) == 8;
using Ehdr = std::conditional_t<k64, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<k64, Elf64_Phdr, Elf32_Phdr>;
constexpr unsigned char kClass = k64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr int kMachine = EM_S390;
#else
constexpr int kMachine = -1;  // not checked
#endif

// The headers of any real library end within the first KiBs; a table said to
// lie further than this is not read.
constexpr std::uint64_t kMaxHeadersEnd = 1u << 20;

// a + b <= limit without overflow.
bool fits(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  // With a = 10, b = 2^64 - 1 and limit = 100, a plain sum would wrap to 9 and pass; here b is
  // compared with 90 and fails.
  return a <= limit && b <= limit - a;
}

// Copied rather than cast, since the bytes need not be aligned for Ehdr. Only the magic number is
// checked here.
bool readHeader(std::span<const std::uint8_t> head, Ehdr* h) {
  if (head.size() < sizeof(Ehdr)) return false;
  std::memcpy(h, head.data(), sizeof(Ehdr));
  return std::memcmp(h->e_ident, ELFMAG, SELFMAG) == 0;
}

bool nativeClass(const Ehdr& h) {
  return h.e_ident[EI_CLASS] == kClass && h.e_ident[EI_DATA] == kData &&
         h.e_ident[EI_VERSION] == EV_CURRENT && h.e_version == EV_CURRENT;
}

// False when the file ends early, and with *err set when reading fails.
bool readAll(int fd, std::uint8_t* data, std::size_t size, int* err) {
  // Each call reads from the start of the file whatever the descriptor's position, so a second,
  // longer read gets the header again.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *err = errno;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

std::uint64_t elfHeadersEnd(std::span<const std::uint8_t> head) {
  Ehdr h;
  if (!readHeader(head, &h) || !nativeClass(h)) return 0;
  // Both factors are 16-bit, so the product cannot overflow. In a 64-bit file, 13 entries of 56
  // bytes at offset 64 end at 792.
  const std::uint64_t table = std::uint64_t(h.e_phnum) * h.e_phentsize;
  const std::uint64_t offset = h.e_phoff;
  if (!fits(offset, table, ~std::uint64_t(0))) return 0;
  return std::max<std::uint64_t>(sizeof(Ehdr), offset + table);
}

ElfCheck checkElfImage(std::span<const std::uint8_t> prefix, std::uint64_t fileSize) {
  // Bytes beyond the stated file size are ignored, so the table check below holds for both limits
  // at once.
  if (prefix.size() > fileSize) prefix = prefix.first(std::size_t(fileSize));
  Ehdr h;
  if (!readHeader(prefix, &h)) return ElfCheck::NotElf;
  if (!nativeClass(h)) return ElfCheck::WrongClass;
  if (kMachine >= 0 && h.e_machine != kMachine) return ElfCheck::WrongMachine;
  if (h.e_type != ET_DYN) return ElfCheck::NotLibrary;
  // The table, whole, inside both the file and the bytes given.
  if (h.e_ehsize < sizeof(Ehdr) || h.e_phentsize != sizeof(Phdr) || h.e_phnum == 0 ||
      h.e_phnum == PN_XNUM || h.e_phoff < sizeof(Ehdr))
    return ElfCheck::BadHeaderTable;
  const std::uint64_t tableSize = std::uint64_t(h.e_phnum) * sizeof(Phdr);
  if (!fits(h.e_phoff, tableSize, prefix.size())) return ElfCheck::BadHeaderTable;

  // The count is at most 65534 here and the table is known to lie within prefix, which bounds this
  // allocation.
  std::vector<Phdr> segments(h.e_phnum);
  std::memcpy(segments.data(), prefix.data() + h.e_phoff, std::size_t(tableSize));
  bool loadable = false;
  for (const Phdr& p : segments) {
    if (p.p_type != PT_LOAD) continue;
    loadable = true;
    // Touching a mapped page that lies wholly past the end of the file raises SIGBUS. The size in
    // memory is not compared, as it may exceed p_filesz for zero-filled data.
    if (!fits(p.p_offset, p.p_filesz, fileSize)) return ElfCheck::SegmentOutsideFile;
  }
  if (!loadable) return ElfCheck::NoLoadableSegment;
  // The loader reads the dynamic section from the mapped segments.
  for (const Phdr& d : segments) {
    if (d.p_type != PT_DYNAMIC) continue;
    if (!fits(d.p_offset, d.p_filesz, fileSize)) return ElfCheck::SegmentOutsideFile;
    // The section must lie in the part of one loadable segment that comes from the file. With a
    // segment at 0x1000 holding 0x500 bytes, a section at 0x1400 may take 0x100 bytes but not
    // 0x110.
    bool mapped = false;
    for (const Phdr& p : segments)
      if (p.p_type == PT_LOAD && d.p_vaddr >= p.p_vaddr &&
          fits(d.p_vaddr - p.p_vaddr, d.p_filesz, p.p_filesz))
        mapped = true;
    if (!mapped) return ElfCheck::SegmentOutsideFile;
  }
  return ElfCheck::Ok;
}

// Unreadable means that a system call failed; only then is *readError written, and it may be null.
ElfCheck checkElfFile(const char* path, int* readError) {
  int err = 0;
  auto unreadable = [&] {
    if (readError) *readError = err;
    return ElfCheck::Unreadable;
  };
  // Non-blocking: a FIFO under a library's name must not hang the loader.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return unreadable();
  }
  // Stays the answer for directories, devices and FIFOs, whose contents are not read.
  ElfCheck result = ElfCheck::NotElf;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISREG(st.st_mode) && st.st_size >= 0) {
    const std::uint64_t size = std::uint64_t(st.st_size);
    std::vector<std::uint8_t> bytes(std::size_t(std::min<std::uint64_t>(size, sizeof(Ehdr))));
    if (readAll(fd, bytes.data(), bytes.size(), &err)) {
      // A table said to run past the end of the file is read only up to that end, and
      // checkElfImage then rejects it. The same happens when the limit below stops the second
      // read, as only the fixed header is passed on.
      const std::uint64_t end = std::min(elfHeadersEnd(bytes), size);
      if (end > bytes.size() && end <= kMaxHeadersEnd) {
        bytes.resize(std::size_t(end));
        // The file can shrink after fstat; a short read then counts as NotElf, while a read error
        // is reported through err.
        if (!readAll(fd, bytes.data(), bytes.size(), &err)) bytes.clear();
      }
      if (err == 0) result = bytes.empty() ? ElfCheck::NotElf : checkElfImage(bytes, size);
    }
  }
  ::close(fd);
  // err holds a copy of errno, so the close above cannot change the reported error.
  return err != 0 ? unreadable() : result;
}

}  // namespace platform::win
