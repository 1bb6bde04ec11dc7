// Basic kernel types: integers, status codes, lists, GUIDs, strings and memory
// helpers, as the minidriver's code uses them. Our own declarations; sizes follow
// this machine (64-bit), so code measures structures with sizeof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win/WinTypes.h"

using CHAR = char;
using CCHAR = char;
using CSHORT = std::int16_t;
using BOOLEAN = std::uint8_t;
using PVOID = void*;
using HANDLE = void*;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using NTSTATUS = std::int32_t;
using KPRIORITY = LONG;
using WCHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using ACCESS_MASK = ULONG;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// Two views of the same 64 bits, low half first as on a little-endian machine. Only the high half
// is signed: HighPart 1 with LowPart 0 is 4294967296, and QuadPart -1 gives LowPart 0xFFFFFFFF
// with HighPart -1.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// ---- Status codes ---------------------------------------------------------
constexpr bool NT_SUCCESS(NTSTATUS s) {
  // The top bit marks warnings and errors and makes the value negative. STATUS_PENDING (0x103)
  // therefore passes as success, while the warning STATUS_BUFFER_OVERFLOW does not.
  return s >= 0;
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
// The same value as STATUS_SUCCESS, so one switch cannot have a case for each.
inline constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = NTSTATUS(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = NTSTATUS(0x80000011);
inline constexpr NTSTATUS STATUS_NO_DATA_DETECTED = NTSTATUS(0x80000022);
// The literal does not fit a signed 32-bit integer, hence the cast; the stored value is
// -1073741823.
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = NTSTATUS(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = NTSTATUS(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = NTSTATUS(0xC000000D);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = NTSTATUS(0xC0000010);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = NTSTATUS(0xC0000016);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = NTSTATUS(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = NTSTATUS(0xC0000034);
inline constexpr NTSTATUS STATUS_DATA_ERROR = NTSTATUS(0xC000003E);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = NTSTATUS(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = NTSTATUS(0xC000009C);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = NTSTATUS(0xC000009D);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = NTSTATUS(0xC00000A3);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = NTSTATUS(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = NTSTATUS(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANCELLED = NTSTATUS(0xC0000120);
inline constexpr NTSTATUS STATUS_REVISION_MISMATCH = NTSTATUS(0xC0000059);
inline constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = NTSTATUS(0xC0000061);
inline constexpr NTSTATUS STATUS_NO_MATCH = NTSTATUS(0xC0000272);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = NTSTATUS(0xC00002B6);

// ---- Doubly linked lists ----------------------------------------------------
struct LIST_ENTRY {
  // Lists are circular and the head is an ordinary entry without a record around it. Following
  // Flink from the last entry leads back to the head, which is where a loop must end.
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

inline void InitializeListHead(LIST_ENTRY* head) {
  // An empty list points to itself both ways. The functions below follow these pointers without a
  // null check, so a head must be initialised before its first use.
  head->Flink = head->Blink = head;
}
inline bool IsListEmpty(const LIST_ENTRY* head) {
  return head->Flink == head;
}
inline BOOLEAN RemoveEntryList(LIST_ENTRY* entry) {
  LIST_ENTRY* next = entry->Flink;
  LIST_ENTRY* prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  // Both neighbours are the same only when the head alone is left, so 1 means the list is now
  // empty. The removed entry keeps its old links and must not be removed again.
  return BOOLEAN(prev == next);
}
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head) {
  // On an empty list this is the head itself, and the head is returned. Test IsListEmpty first, or
  // CONTAINING_RECORD will compute a record that does not exist.
  LIST_ENTRY* entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
inline LIST_ENTRY* RemoveTailList(LIST_ENTRY* head) {
  LIST_ENTRY* entry = head->Blink;
  RemoveEntryList(entry);
  return entry;
}
// Used with RemoveHeadList this makes a first-in, first-out queue.
inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  // Fetched before head->Blink is overwritten. In an empty list it is the head, so the last two
  // assignments set both of the head's links.
  LIST_ENTRY* last = head->Blink;
  entry->Flink = head;
  entry->Blink = last;
  last->Flink = entry;
  head->Blink = entry;
}
inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  LIST_ENTRY* first = head->Flink;
  entry->Flink = first;
  entry->Blink = head;
  first->Blink = entry;
  head->Flink = entry;
}

// Steps back from an embedded field to the record holding it: a field at offset 16 found at 0x1010
// gives 0x1000. The address must be that of the field inside the record, not of a copy.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// ---- GUIDs ------------------------------------------------------------------
#ifndef QUENFOR_GUID_DEFINED
#define QUENFOR_GUID_DEFINED
struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  // Comparing raw bytes works because the fields, 4 + 2 + 2 + 8, fill the 16 bytes without
  // padding.
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
#endif
static_assert(sizeof(GUID) == 16);
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  return a == b;
}

// ---- Counted strings ---------------------------------------------------------
struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminating NUL
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

// Nothing is copied: the string points at the caller's text, which must outlive it and must not be
// written through Buffer. u"abc" gives Length 6 and MaximumLength 8; null gives 0 for both.
inline void RtlInitUnicodeString(UNICODE_STRING* s, PCWSTR text) {
  std::size_t n = 0;
  if (text)
    while (text[n]) ++n;
  s->Buffer = const_cast<PWSTR>(text);
  // Lengths are 16-bit byte counts, so the text may have at most 32766 characters before
  // MaximumLength wraps.
  s->Length = USHORT(n * sizeof(WCHAR));
  s->MaximumLength = USHORT(text ? (n + 1) * sizeof(WCHAR) : 0);
}

// ---- Memory -------------------------------------------------------------------
inline void RtlZeroMemory(void* dst, SIZE_T n) {
  if (n) std::memset(dst, 0, n);
}
// The length comes before the fill byte, the reverse of memset.
inline void RtlFillMemory(void* dst, SIZE_T n, UCHAR fill) {
  if (n) std::memset(dst, fill, n);
}
inline void RtlCopyMemory(void* dst, const void* src, SIZE_T n) {
  // The blocks must not overlap; RtlMoveMemory is for those that may. A length of 0 skips the
  // call, so null pointers are allowed then.
  if (n) std::memcpy(dst, src, n);
}
inline void RtlMoveMemory(void* dst, const void* src, SIZE_T n) {
  if (n) std::memmove(dst, src, n);
}
// Returns how many leading bytes match, not an ordering as memcmp does. Equal blocks give n, and 1
// 2 3 against 1 2 4 gives 2, so a result of 0 means the first byte differs or n is 0.
inline SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n) {
  auto* pa = static_cast<const UCHAR*>(a);
  auto* pb = static_cast<const UCHAR*>(b);
  SIZE_T i = 0;
  while (i < n && pa[i] == pb[i]) ++i;
  return i;
}
inline bool RtlEqualMemory(const void* a, const void* b, SIZE_T n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}
