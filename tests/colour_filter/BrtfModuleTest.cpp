// brtf.ax as DirectShow and COM use it: loaded by path, registered, its
// classes created by class id, its property pages shown.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "colour_filter/IBayerToRgb.h"
#include "colour_filter/Resources.h"
#include "imaging/RawFormats.h"
#include "platform/dshow/PropertyPage.h"
#include "platform/dshow/Register.h"
#include "platform/registry/Registry.h"
#include "platform/win/Library.h"
#include "tests/platform/com/TempRegistry.h"

namespace {

namespace reg = platform::registry;
using platform::com::GuidToString;

// The order matters: the registration test pairs entry i with entry i of its own list of names.
const CLSID* const kClasses[] = {&CLSID_BayerToRgb, &CLSID_BayerToRgbPropertyPage,
                                 &CLSID_BayerToRgbPropertyPage2};

class Brtf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These are static because QApplication keeps references to argc and argv for as long as it
    // lives. The property pages need an application object, and the check keeps a second one from
    // being made in the same process.
    static int argc = 1;
    static char name[] = "test_brtf_module";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    test_support::ProcessRegistry();
    // Tests leave their classes registered, so the tree is cleared here. Otherwise an earlier
    // test's entries could let a class be created that this test never registered.
    reg::deleteKeyTree(reg::Root::ClassesRoot, "CLSID");
    // The path is made absolute and free of symbolic links because the registration test compares
    // it literally with the InprocServer32 value.
    path_ = std::filesystem::canonical(QUENFOR_BRTF).string();
  }
  // Asks COM to unload servers with no live objects, so a copy loaded by one test does not linger
  // into the next.
  void TearDown() override { CoFreeUnusedLibraries(); }

  // Runs one of the two registration entry points, which share a signature, so one function
  // pointer type serves both. A missing library or entry gives E_FAIL. The library reference taken
  // here is dropped again, so a later check of whether the module is loaded sees only what COM
  // holds.
  HRESULT Call(const char* entry) {
    HMODULE m = LoadLibraryA(path_.c_str());
    if (!m) return E_FAIL;
    auto f = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(m, entry));
    const HRESULT hr = f ? f() : E_FAIL;
    FreeLibrary(m);
    return hr;
  }
  bool Loaded() const {
    // RTLD_NOLOAD yields a handle only when the module is already in the process. That handle
    // counts as a reference, so it has to be closed or the probe itself would keep the module
    // loaded.
    void* h = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  template <class I>
  HRESULT Create(const CLSID& clsid, const IID& iid, I** out, IUnknown* outer = nullptr) {
    return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(out));
  }

  std::string path_;
};

TEST_F(Brtf, RegistersItsClassesAndTheFilter) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  const char* names[] = {"Bayer To RGB", "Brantel Bayer To RGB Property Page",
                         "Brantel Bayer To RGB Property Page 2"};
  for (int i = 0; i < 3; ++i) {
    const std::string key = "CLSID\\" + GuidToString(*kClasses[i]);
    std::string value;
    ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key, "", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, names[i]);
    ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key + "\\InprocServer32", "", &value),
              ERROR_SUCCESS);
    EXPECT_EQ(value, path_);
    ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key + "\\InprocServer32", "ThreadingModel",
                              &value),
              ERROR_SUCCESS);
    EXPECT_EQ(value, "Both");
  }

  const auto filters = platform::dshow::EnumRegisteredFilters();
  ASSERT_EQ(filters.size(), 1u);
  const auto& f = filters[0];
  EXPECT_TRUE(f.clsid == CLSID_BayerToRgb);
  EXPECT_EQ(f.name, "Bayer To RGB");
  EXPECT_EQ(f.merit, 0x00600000u);
  ASSERT_EQ(f.pins.size(), 2u);
  // The raw format ids are declared with their own GUID struct, so the casts depend on it having
  // the same layout as GUID.
  const GUID* inputs[] = {
      reinterpret_cast<const GUID*>(&rawformats::MEDIASUBTYPE_BRCAM_RAW8),
      reinterpret_cast<const GUID*>(&rawformats::MEDIASUBTYPE_BRCAM_RAW16),
      reinterpret_cast<const GUID*>(&rawformats::MEDIASUBTYPE_BRCAM_RAW16_HIGH)};
  const GUID* outputs[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB8};
  struct PinCase {
    const char* name;
    bool output;
    const char* peer;
    // Points at an array of three GUID pointers, so one loop can check both pins. The types are
    // compared by position, which makes their registered order part of the test.
    const GUID* const* types;
  } pins[] = {{"Input", false, "Output", inputs}, {"Output", true, "Input", outputs}};
  for (int p = 0; p < 2; ++p) {
    const auto& pin = f.pins[std::size_t(p)];
    EXPECT_EQ(pin.name, pins[p].name);
    EXPECT_EQ(pin.output, pins[p].output);
    EXPECT_FALSE(pin.rendered || pin.zero || pin.many);
    EXPECT_TRUE(pin.connectsToFilter == CLSID_NULL);
    EXPECT_EQ(pin.connectsToPin, pins[p].peer);
    ASSERT_EQ(pin.types.size(), 3u);
    for (int t = 0; t < 3; ++t) {
      EXPECT_TRUE(pin.types[std::size_t(t)].major == MEDIATYPE_Video);
      EXPECT_TRUE(pin.types[std::size_t(t)].minor == *pins[p].types[t]) << p << " " << t;
    }
  }

  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_TRUE(platform::dshow::EnumRegisteredFilters().empty());
  // Enumeration covers only the filter. Creating each class shows that the property pages' entries
  // are gone too.
  for (const CLSID* clsid : kClasses) {
    IUnknown* object = nullptr;
    EXPECT_EQ(Create(*clsid, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  }
}

TEST_F(Brtf, CreatesTheFilterAndItsPagesByClassId) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(Create(CLSID_BayerToRgb, IID_IBaseFilter, &filter), S_OK);
  CLSID clsid{};
  filter->GetClassID(&clsid);
  EXPECT_TRUE(clsid == CLSID_BayerToRgb);
  IBayerToRgb* bayer = nullptr;
  // The object is asked for under the later interface id but called through the IBayerToRgb
  // declaration, so the two must agree on the methods used here.
  ASSERT_EQ(filter->QueryInterface(IID_IBayerToRgb4, reinterpret_cast<void**>(&bayer)), S_OK);
  int version = 0;
  bayer->GetVersion(&version);
  EXPECT_EQ(version, 0x01000011);
  bayer->Release();

  for (const CLSID* page : {&CLSID_BayerToRgbPropertyPage, &CLSID_BayerToRgbPropertyPage2}) {
    IPropertyPage* p = nullptr;
    ASSERT_EQ(Create(*page, IID_IPropertyPage, &p), S_OK);
    p->Release();
  }

  // The property frame: two pages, connected to the filter.
  HRESULT hr = E_FAIL;
  auto frame = platform::dshow::PropertyFrame::Create(nullptr, "Bayer To RGB", filter, &hr);
  ASSERT_TRUE(frame) << std::hex << hr;
  ASSERT_EQ(frame->pageCount(), 2);
  // The two titles differ only in case, so the comparison also fixes the order of the pages.
  EXPECT_EQ(frame->pageTitle(0), "Brtf");
  EXPECT_EQ(frame->pageTitle(1), "BrTF");
  // S_FALSE means not dirty: connecting a page and loading its values must not count as a change
  // by the user.
  EXPECT_EQ(frame->page(0)->IsPageDirty(), S_FALSE);
  EXPECT_EQ(frame->applyAll(), S_OK);
  // The pages are objects of the module, so the frame has to go before the unload check below can
  // succeed.
  frame.reset();

  // The filter is now the object keeping the module in memory. Only after its release may COM
  // unload it, and a reference leaked by the frame or a page would make the last check fail.
  EXPECT_TRUE(Loaded());
  filter->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());  // nothing of it lives any more
}

// An object that aggregates the filter.
class Outer final : public CUnknown {
 public:
  // With no owner passed, the object is its own controlling unknown, which is what GetOwner()
  // hands to the filter.
  Outer() : CUnknown(nullptr) {}
  ~Outer() override {
    // This is the filter's own non-delegating IUnknown, so releasing it lowers the filter's count
    // and not the one kept here.
    if (inner) inner->Release();
  }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // Only this interface is passed on to the filter. IUnknown is answered by the base class, so
    // the identity of the aggregate remains that of the outer object.
    if (inner && iid == IID_IBayerToRgb) return inner->QueryInterface(iid, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  ULONG Count() const { return m_cRef; }
  IUnknown* inner = nullptr;
};

TEST_F(Brtf, TheFilterCanBeAggregated) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  auto* outer = new Outer;
  // A new CUnknown starts at a count of 0. Taking one reference by hand stops a passing AddRef and
  // Release during creation from deleting the object, and the NonDelegatingRelease at the end
  // balances it.
  outer->NonDelegatingAddRef();
  IBaseFilter* refused = nullptr;
  // COM allows an aggregated object to be created only through IUnknown, since the outer object
  // needs the non-delegating one. Any other interface id must be refused.
  EXPECT_EQ(Create(CLSID_BayerToRgb, IID_IBaseFilter, &refused, outer->GetOwner()),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(Create(CLSID_BayerToRgb, IID_IUnknown, &outer->inner, outer->GetOwner()), S_OK);

  IBayerToRgb* bayer = nullptr;
  ASSERT_EQ(outer->GetOwner()->QueryInterface(IID_IBayerToRgb, reinterpret_cast<void**>(&bayer)),
            S_OK);
  // One reference was taken by hand and one belongs to the interface pointer, whose AddRef is
  // delegated to the outer object.
  EXPECT_EQ(outer->Count(), 2u);  // counted on the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(bayer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asking any interface of an aggregate for IUnknown must lead to the outer object, or clients
  // could not tell that two pointers belong to the same object.
  EXPECT_EQ(identity, outer->GetOwner());
  identity->Release();
  EXPECT_EQ(bayer->SetDemosaicMethod(2), S_OK);
  bayer->Release();
  EXPECT_EQ(outer->Count(), 1u);
  outer->NonDelegatingRelease();
}

// A version number in its dotted form, one byte a part.
std::string Dotted(DWORD v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

TEST_F(Brtf, LibraryCarriesItsVersionInformation) {
  std::ifstream file(path_, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The version block: "Name=Value" lines up to its terminating zero.
  const std::size_t start = bytes.find("FileVersionNumber=");
  ASSERT_NE(start, std::string::npos);
  std::map<std::string, std::string> info;
  std::istringstream lines(bytes.substr(start, bytes.find('\0', start) - start));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    // Splits at the first equals sign, so a value may itself contain one.
    info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::map<std::string, std::string> expected = {
      {"FileVersionNumber", "1.0.0.17"},
      {"ProductVersionNumber", "1.0.0.0"},
      {"FileVersion", "1.0.0.17"},
      {"ProductVersion", "1.00"},
      {"FileDescription", "Brantel Bayer to RGB filter"},
      {"InternalName", "Brtf.ax"},
      {"OriginalFilename", "Brtf.ax"},
      {"ActiveMovie", "Filter dll"},
      {"OLESelfRegister", "AM20"},
  };
  // Whole maps are compared, so an unexpected extra entry fails the test as much as a missing one.
  EXPECT_EQ(info, expected);
  // The numbers are those the library reports.
  EXPECT_EQ(info["FileVersionNumber"], Dotted(colour_filter::kBrtfFileVersion));
  EXPECT_EQ(info["ProductVersionNumber"], Dotted(colour_filter::kBrtfProductVersion));
}

}  // namespace
