/*
 * Keeps the list of registered filters in the registry, one key per filter under the category's
 * Instance key. RegisterFilter packs merit, pins and media types into one binary value with
 * Writer, and stores it beside the name and class id. Reading goes the other way: ReadFilter
 * fetches the three values and Decode unpacks the binary one with Reader, so Writer's calls and
 * Decode's must keep the same order of fields. RegisterFilterLibrary drives this for a whole
 * library, together with the class keys.
 */
#include "platform/dshow/Register.h"

#include <cstring>

#include "platform/registry/Registry.h"

namespace platform::dshow {
namespace {

namespace reg = platform::registry;
using platform::com::GuidToString;

// "FilterData": our own layout, little-endian: magic, merit, pin count, then
// per pin its flags, name, peer class and pin name, and its media types.
constexpr std::uint32_t kMagic = 0x31444651;  // "QFD1"

class Writer {
 public:
  // Lowest byte first, whatever the host's order: kMagic is stored as 51 46 44 31, which reads
  // "QFD1" in a dump.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
  }
  // Copies the GUID as it lies in memory; Reader::guid copies it back the same way.
  void guid(const GUID& g) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&g);
    bytes.insert(bytes.end(), p, p + sizeof(GUID));
  }
  // A length followed by the bytes, without a terminator: "In" becomes 02 00 00 00 49 6E. A null
  // string is written with length 0 and reads back as empty.
  void str(const char* s) {
    const std::size_t n = s ? std::strlen(s) : 0;
    u32(std::uint32_t(n));
    bytes.insert(bytes.end(), s, s + n);
  }
  std::vector<std::uint8_t> bytes;
};

// Reads what Writer wrote and returns false instead of running past the end. pos_ never exceeds
// the size, so size minus pos_ cannot wrap around. The vector is held by reference and must
// outlive the reader. After a failed read the position may already have moved, so the caller has
// to give up.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& b) : b_(b) {}
  bool u32(std::uint32_t* v) {
    if (b_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= std::uint32_t(b_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool guid(GUID* g) {
    if (b_.size() - pos_ < sizeof(GUID)) return false;
    std::memcpy(g, b_.data() + pos_, sizeof(GUID));
    pos_ += sizeof(GUID);
    return true;
  }
  bool str(std::string* s) {
    std::uint32_t n;
    // The length comes from the stored data, so it is compared with the bytes left before anything
    // is copied.
    if (!u32(&n) || b_.size() - pos_ < n) return false;
    s->assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == b_.size(); }

 private:
  const std::vector<std::uint8_t>& b_;
  std::size_t pos_ = 0;
};

std::string InstanceKey() {
  return "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance";
}

HRESULT FromRegistry(LONG code) {
  return code == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(code);
}

// Fills f as it goes, so on false f may hold some of the pins and must be thrown away, as
// ReadFilter does. The limits of 1024 keep a damaged count from driving a long loop.
bool Decode(const std::vector<std::uint8_t>& data, RegisteredFilter* f) {
  Reader r(data);
  std::uint32_t magic, pins;
  if (!r.u32(&magic) || magic != kMagic || !r.u32(&f->merit) || !r.u32(&pins) || pins > 1024)
    return false;
  for (std::uint32_t i = 0; i < pins; ++i) {
    RegisteredPin p;
    std::uint32_t flags, types;
    if (!r.u32(&flags) || !r.str(&p.name) || !r.guid(&p.connectsToFilter) ||
        !r.str(&p.connectsToPin) || !r.u32(&types) || types > 1024)
      return false;
    // The bits match those RegisterFilter sets: a value of 10 is 2 + 8, an output pin with many
    // set.
    p.rendered = flags & 1;
    p.output = flags & 2;
    p.zero = flags & 4;
    p.many = flags & 8;
    for (std::uint32_t t = 0; t < types; ++t) {
      RegisteredMediaType mt;
      if (!r.guid(&mt.major) || !r.guid(&mt.minor)) return false;
      p.types.push_back(mt);
    }
    f->pins.push_back(std::move(p));
  }
  // Bytes left over after the last pin also make the entry invalid.
  return r.done();
}

// An entry counts only if all three values are present, the class id parses and the data decodes;
// otherwise the result is empty, with no hint as to which part failed.
std::optional<RegisteredFilter> ReadFilter(const std::string& path) {
  reg::Key key;
  if (key.open(reg::Root::ClassesRoot, path) != ERROR_SUCCESS) return std::nullopt;
  RegisteredFilter f;
  std::string clsid;
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  if (reg::readString(reg::Root::ClassesRoot, path, "FriendlyName", &f.name) != ERROR_SUCCESS ||
      reg::readString(reg::Root::ClassesRoot, path, "CLSID", &clsid) != ERROR_SUCCESS ||
      key.queryValue("FilterData", &type, &data) != ERROR_SUCCESS)
    return std::nullopt;
  const auto id = platform::com::GuidFromString(clsid);
  if (!id || !Decode(data, &f)) return std::nullopt;
  f.clsid = *id;
  return f;
}

}  // namespace

// The whole binary value is built in memory before the registry is touched, so a refused setup
// leaves no trace there.
HRESULT RegisterFilter(const AMOVIESETUP_FILTER& setup) {
  if (!setup.clsID || (setup.nPins && !setup.lpPin)) return E_POINTER;
  Writer w;
  w.u32(kMagic);
  w.u32(setup.dwMerit);
  w.u32(setup.nPins);
  for (UINT i = 0; i < setup.nPins; ++i) {
    const AMOVIESETUP_PIN& p = setup.lpPin[i];
    w.u32((p.bRendered ? 1u : 0u) | (p.bOutput ? 2u : 0u) | (p.bZero ? 4u : 0u) |
          (p.bMany ? 8u : 0u));
    w.str(p.strName);
    // An absent GUID is stored as GUID_NULL rather than left out, because Decode expects one at
    // this place for every pin.
    w.guid(p.clsConnectsToFilter ? *p.clsConnectsToFilter : GUID_NULL);
    w.str(p.strConnectsToPin);
    w.u32(p.nTypes);
    for (UINT t = 0; t < p.nTypes; ++t) {
      const AMOVIESETUP_MEDIATYPE& mt = p.lpTypes[t];
      w.guid(mt.clsMajorType ? *mt.clsMajorType : GUID_NULL);
      w.guid(mt.clsMinorType ? *mt.clsMinorType : GUID_NULL);
    }
  }
  const std::string path = InstanceKey() + "\\" + GuidToString(*setup.clsID);
  reg::Key key;
  if (LONG rc = key.open(reg::Root::ClassesRoot, path, true); rc != ERROR_SUCCESS)
    return FromRegistry(rc);
  if (LONG rc = key.setString("FriendlyName", setup.strName ? setup.strName : "");
      rc != ERROR_SUCCESS)
    return FromRegistry(rc);
  if (LONG rc = key.setString("CLSID", GuidToString(*setup.clsID)); rc != ERROR_SUCCESS)
    return FromRegistry(rc);
  // Written last: if an earlier step fails for a new filter, its key has no FilterData and
  // ReadFilter skips it.
  return FromRegistry(key.setValue("FilterData", REG_BINARY, w.bytes));
}

// A missing key counts as success, so unregistering twice does no harm.
HRESULT UnregisterFilter(REFCLSID clsid) {
  const LONG rc =
      reg::deleteKeyTree(reg::Root::ClassesRoot, InstanceKey() + "\\" + GuidToString(clsid));
  return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(rc);
}

std::vector<RegisteredFilter> EnumRegisteredFilters() {
  std::vector<RegisteredFilter> filters;
  reg::Key key;
  if (key.open(reg::Root::ClassesRoot, InstanceKey()) != ERROR_SUCCESS) return filters;
  std::string name;
  // Subkeys are fetched by index until enumKey reports anything but success, which ends the list.
  for (DWORD i = 0; key.enumKey(i, &name) == ERROR_SUCCESS; ++i)
    if (auto f = ReadFilter(InstanceKey() + "\\" + name)) filters.push_back(std::move(*f));
  return filters;
}

std::optional<RegisteredFilter> FindRegisteredFilter(REFCLSID clsid) {
  return ReadFilter(InstanceKey() + "\\" + GuidToString(clsid));
}

HRESULT RegisterFilterLibrary(std::span<const platform::com::FactoryTemplate> templates,
                              bool doRegister, const void* moduleAddress) {
  LONG error = ERROR_SUCCESS;
  const std::string path = platform::com::ModulePath(moduleAddress, &error);
  if (path.empty()) return HRESULT_FROM_WIN32(error);
  if (doRegister) {
    for (const auto& t : templates)
      if (HRESULT hr = platform::com::RegisterClassKey(*t.clsid, t.name, path); FAILED(hr))
        return hr;
  }
  // RegisterFilter files the entry under the setup's clsID, while removal looks for the template's
  // clsid, so the two must be equal for unregistering to find it.
  for (const auto& t : templates) {
    if (!t.setup) continue;
    const auto* setup = static_cast<const AMOVIESETUP_FILTER*>(t.setup);
    const HRESULT hr = doRegister ? RegisterFilter(*setup) : UnregisterFilter(*t.clsid);
    if (FAILED(hr)) return hr;
  }
  // Class keys go last here and are written first when registering, so a walk that stops early
  // does not leave a mapper entry whose class key it has already removed or not yet written.
  if (!doRegister) {
    for (const auto& t : templates)
      if (HRESULT hr = platform::com::UnregisterClassKey(*t.clsid); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace platform::dshow
