// Device registry keys over platform/registry (HKEY_LOCAL_MACHINE paths).
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/kernel/Control.h"
#include "platform/kernel/Io.h"
#include "platform/registry/Registry.h"

using namespace platform::kernel;
namespace registry = platform::registry;

namespace {

// Gives devices a registry key and lets drivers read its values through handles. The host ties a
// device to a path with setDeviceRegistryKey; IoOpenDeviceRegistryKey turns that path into an open
// key with a numeric handle, ZwQueryValueKey reads through the handle, and ZwClose ends it. Paths
// and open keys sit in one shared Keys object under one mutex. Names go to the registry layer as
// UTF-8, and string data comes back to the driver as UTF-16LE.
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = NTSTATUS(0xC0000008);

struct Keys {
  std::mutex mutex;
  std::unordered_map<DEVICE_OBJECT*, std::string> paths;
  // Owns the open keys; erasing an entry destroys its Key.
  std::unordered_map<HANDLE, std::unique_ptr<registry::Key>> open;
  ULONG_PTR next = 0;
};

// Allocated once and not deleted, so it stays usable while other static objects are being
// destroyed at exit.
Keys& keys() {
  static Keys* k = new Keys;
  return *k;
}

// Converts UTF-16 to UTF-8. Length counts bytes, hence the division; a null string or buffer gives
// an empty name. For example, U+00E9 becomes C3 A9.
std::string narrow(const UNICODE_STRING* s) {
  std::string out;
  if (s == nullptr || s->Buffer == nullptr) return out;
  for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) {
    char16_t c = s->Buffer[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 bytes to UTF-16LE code units; bytes that are not UTF-8 pass as Latin-1.
std::vector<std::uint8_t> widen(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out;
  auto put = [&](char16_t c) {
    out.push_back(std::uint8_t(c & 0xFF));
    out.push_back(std::uint8_t(c >> 8));
  };
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint8_t b = bytes[i];
    if (b < 0x80) {
      put(b);
      ++i;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < bytes.size() && (bytes[i + 1] & 0xC0) == 0x80) {
      put(char16_t(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F)));
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < bytes.size() && (bytes[i + 1] & 0xC0) == 0x80 &&
               (bytes[i + 2] & 0xC0) == 0x80) {
      put(char16_t(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
      i += 3;
    } else {
      put(b);
      ++i;
    }
  }
  return out;
}

}  // namespace

namespace platform::kernel {
// The device pointer is only a map key and is not dereferenced; a second call replaces the path.
void setDeviceRegistryKey(DEVICE_OBJECT* device, const std::string& path) {
  std::lock_guard lock(keys().mutex);
  keys().paths[device] = path;
}
// Handles already opened for the device stay valid until ZwClose.
void clearDeviceRegistryKey(DEVICE_OBJECT* device) {
  std::lock_guard lock(keys().mutex);
  keys().paths.erase(device);
}
std::size_t openRegistryHandles() {
  std::lock_guard lock(keys().mutex);
  return keys().open.size();
}
}  // namespace platform::kernel

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* device, ULONG keyType, ACCESS_MASK, HANDLE* key) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("IoOpenDeviceRegistryKey above PASSIVE_LEVEL");
  if (key == nullptr) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  // The path is copied under the lock, so the registry can be opened without holding it.
  std::string path;
  {
    std::lock_guard lock(keys().mutex);
    auto it = keys().paths.find(device);
    if (it == keys().paths.end()) return STATUS_INVALID_DEVICE_REQUEST;
    path = it->second;
  }
  // The device key is a subkey of the driver key; the driver key is the path itself.
  if (keyType == PLUGPLAY_REGKEY_DEVICE)
    path += "\\Device Parameters";
  else if (keyType != PLUGPLAY_REGKEY_DRIVER)
    return STATUS_INVALID_PARAMETER;
  auto opened = std::make_unique<registry::Key>();
  if (opened->open(registry::Root::LocalMachine, path, true) != ERROR_SUCCESS)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  std::lock_guard lock(keys().mutex);
  // Counting up before use makes the first handle 4, the next 8, so a handle is not null and a
  // closed one does not come back.
  HANDLE handle = reinterpret_cast<HANDLE>((++keys().next) * 4);
  keys().open.emplace(handle, std::move(opened));
  *key = handle;
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS infoClass, PVOID info, ULONG length,
                         ULONG* resultLength) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("ZwQueryValueKey above PASSIVE_LEVEL");
  if (resultLength == nullptr) return STATUS_INVALID_PARAMETER;
  *resultLength = 0;
  if (infoClass != KeyValuePartialInformation) return STATUS_NOT_IMPLEMENTED;
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  {
    // The lock is held through the query so that a ZwClose on another thread cannot destroy the
    // key in use.
    std::lock_guard lock(keys().mutex);
    auto it = keys().open.find(key);
    if (it == keys().open.end()) return STATUS_INVALID_HANDLE;
    if (it->second->queryValue(narrow(valueName), &type, &data) != ERROR_SUCCESS)
      return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // Strings are widened and terminated, and the terminators count in the length: "AB" becomes 41
  // 00 42 00 00 00, six bytes. REG_MULTI_SZ gets a second terminator to end its list.
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    data = widen(data);
    data.push_back(0);
    data.push_back(0);
    if (type == REG_MULTI_SZ) {
      data.push_back(0);
      data.push_back(0);
    }
  }
  const ULONG header = ULONG(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
  // The full size is reported before the buffer is checked, so a caller can ask with length 0,
  // allocate and call again.
  const ULONG needed = header + ULONG(data.size());
  *resultLength = needed;
  if (length < header) return STATUS_BUFFER_TOO_SMALL;
  if (info == nullptr) return STATUS_INVALID_PARAMETER;
  auto* out = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
  out->TitleIndex = 0;
  out->Type = type;
  out->DataLength = ULONG(data.size());
  // The header fits but the data does not: type and length are already filled in, and no data is
  // copied.
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  RtlCopyMemory(reinterpret_cast<UCHAR*>(info) + header, data.data(), data.size());
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  std::lock_guard lock(keys().mutex);
  // Closing a handle twice finds nothing the second time and reports it.
  if (keys().open.erase(handle) == 0) return STATUS_INVALID_HANDLE;
  return STATUS_SUCCESS;
}
