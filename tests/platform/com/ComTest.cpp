/*
 * Exercises a small COM layer from the bottom up: GUID text, result codes, reference counting with
 * aggregation, class factories, and server libraries found through the registry. Inner and Outer
 * show the two kinds of count: a reference to an aggregated interface goes to the outer object,
 * while the private unknown of each object counts for that object alone. The factory test creates
 * Inner again through a template table. ServerTest loads a real shared library, calls its exported
 * registration functions and then creates objects from what they wrote. Object and lock counts
 * outlive a single test, so a leaked reference would upset later checks for unloading.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/registry/Registry.h"
#include "platform/win/Library.h"
#include "tests/platform/com/TempRegistry.h"
#include "tests/platform/com/TestServer.h"

namespace {

namespace reg = platform::registry;
using platform::com::GuidFromString;
using platform::com::GuidToString;

TEST(Guid, TextRoundTrip) {
  struct Case {
    GUID guid;
    const char* text;
  } cases[] = {
      {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
      {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
      {{0x8F17C387, 0xD58B, 0x4105, {0xB2, 0xDC, 0x6A, 0x2B, 0x42, 0x35, 0x93, 0x6D}},
       "{8F17C387-D58B-4105-B2DC-6A2B4235936D}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuidToString(c.guid), c.text);
    const auto back = GuidFromString(c.text);
    // A failed parse ends the test here, because the next line dereferences the result.
    ASSERT_TRUE(back) << c.text;
    EXPECT_TRUE(*back == c.guid) << c.text;
  }
  // Bare and lower case are read too.
  const auto bare = GuidFromString("8f17c387-d58b-4105-b2dc-6a2b4235936d");
  ASSERT_TRUE(bare);
  // Writing restores the braces and upper case, whatever form was read.
  EXPECT_EQ(GuidToString(*bare), "{8F17C387-D58B-4105-B2DC-6A2B4235936D}");
}

TEST(Guid, RefusesMalformedText) {
  // The fourth text drops the first hyphen and adds a digit, so it keeps the proper length of 36
  // and has to fail on its layout. The rest are empty, or break a brace, a digit or a separator,
  // or carry text after the closing brace.
  for (const char* text :
       {"", "{}", "{8F17C387-D58B-4105-B2DC-6A2B4235936D", "8F17C387D58B-4105-B2DC-6A2B4235936D0",
        "{8F17C387-D58B-4105-B2DC-6A2B4235936G}", "{8F17C387+D58B-4105-B2DC-6A2B4235936D}",
        "{8F17C387-D58B-4105-B2DC-6A2B4235936D}x"})
    EXPECT_FALSE(GuidFromString(text)) << text;
}

TEST(Hresult, FromWin32) {
  // Zero stays zero and is no failure. Other codes gain the failure bit and the Win32 facility: 5
  // becomes 0x80070005, which is E_ACCESSDENIED, and 87 becomes 0x80070057, which is E_INVALIDARG.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
  EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
}

// ---- Objects and aggregation ---------------------------------------------------

class Inner final : public CUnknown, public ICounter {
 public:
  explicit Inner(IUnknown* outer) : CUnknown(outer) {}
  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The reference taken for ICounter lands on the owner: on the outer object when there is one,
    // else on this object.
    if (iid == IID_ICounter) return platform::com::GetInterface<ICounter>(this, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  LONG Next() override { return ++n; }
  // The object's own count, which references through ICounter leave alone while it is aggregated.
  ULONG Count() const { return m_cRef; }
  LONG n = 0;
};

// Aggregates an Inner and hands out its ICounter as its own.
class Outer final : public CUnknown {
 public:
  // The base is built before the members, so GetOwner() can already be passed to the inner object.
  Outer() : CUnknown(nullptr), inner(new Inner(GetOwner())) {
    // Holds the inner object by its own count. A delegating AddRef would count on the outer object
    // itself, which would then never reach zero.
    inner->NonDelegatingAddRef();
  }
  ~Outer() override { inner->NonDelegatingRelease(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // Asks the inner object's private unknown. Its ordinary QueryInterface delegates to the owner
    // and would lead straight back here.
    if (iid == IID_ICounter) return inner->GetNonDelegatingUnknown()->QueryInterface(iid, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  ULONG Count() const { return m_cRef; }
  Inner* inner;
};

TEST(Aggregation, InnerInterfacesDelegateToTheOuterObject) {
  // Counts are compared with this starting value, so objects alive elsewhere in the module do no
  // harm.
  const LONG baseline = platform::com::ModuleObjectCount();
  auto* outer = new Outer;
  IUnknown* outerUnknown = outer->GetNonDelegatingUnknown();
  // A new object starts with a count of zero, so this first reference makes it one.
  outerUnknown->AddRef();
  EXPECT_EQ(platform::com::ModuleObjectCount(), baseline + 2);

  ICounter* counter = nullptr;
  ASSERT_EQ(outerUnknown->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer->Count(), 2u);        // the reference went to the outer object
  EXPECT_EQ(outer->inner->Count(), 1u);  // the inner one keeps only the outer's
  EXPECT_EQ(counter->Next(), 1);

  // The identity of the aggregate is the outer object.
  IUnknown* identity = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // COM compares identity by the IUnknown pointer, so a query through the inner interface must
  // give exactly the outer object's pointer.
  EXPECT_EQ(identity, outerUnknown);
  identity->Release();

  counter->AddRef();
  EXPECT_EQ(outer->Count(), 3u);
  counter->Release();
  counter->Release();
  // The two releases above took the count from 3 to 1, so this one ends the outer object, whose
  // destructor lets go of the inner one. Both leave the module count.
  EXPECT_EQ(outerUnknown->Release(), 0u);
  EXPECT_EQ(platform::com::ModuleObjectCount(), baseline);
}

TEST(Aggregation, QueryInterfaceRefusals) {
  auto* inner = new Inner(nullptr);
  IUnknown* unknown = inner->GetNonDelegatingUnknown();
  unknown->AddRef();
  // Starts as a non-null value, so that the check below proves a refused query clears it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  unknown->Release();
}

// ---- Class factory ---------------------------------------------------------------

// {5D2B7C63-2F0B-4C48-9D3E-1A6F4B0C9E21}
constexpr CLSID CLSID_Local = {0x5D2B7C63, 0x2F0B, 0x4C48,
                               {0x9D, 0x3E, 0x1A, 0x6F, 0x4B, 0x0C, 0x9E, 0x21}};
// {5D2B7C64-2F0B-4C48-9D3E-1A6F4B0C9E21}
constexpr CLSID CLSID_Failing = {0x5D2B7C64, 0x2F0B, 0x4C48,
                                 {0x9D, 0x3E, 0x1A, 0x6F, 0x4B, 0x0C, 0x9E, 0x21}};

CUnknown* CreateInner(IUnknown* outer, HRESULT*) {
  return new Inner(outer);
}
// Reports failure as a create function does: a null object with the reason in hr, which
// CreateInstance then returns.
CUnknown* CreateNothing(IUnknown*, HRESULT* hr) {
  *hr = E_OUTOFMEMORY;
  return nullptr;
}

// CLSID_TestCounter has no entry here, and the first lookup in the test below depends on that.
const platform::com::FactoryTemplate kTemplates[] = {
    {"Local", &CLSID_Local, &CreateInner, nullptr},
    {"Failing", &CLSID_Failing, &CreateNothing, nullptr},
};

TEST(ClassFactory, CreatesObjectsAndHonoursAggregationRules) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(platform::com::GetClassObject(kTemplates, CLSID_TestCounter, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(platform::com::GetClassObject(kTemplates, CLSID_Local, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(platform::com::CanUnloadNow(), S_FALSE);  // the factory is an object

  ICounter* counter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICounter, reinterpret_cast<void**>(&counter)),
            S_OK);
  EXPECT_EQ(counter->Next(), 1);
  counter->Release();

  // Aggregation: only IUnknown may be asked for, and it is the inner object's own.
  auto* outer = new Outer;
  // Brings the outer object's count to 1. This Outer also has an Inner of its own, separate from
  // the one the factory makes below.
  outer->NonDelegatingAddRef();
  IUnknown* owner = outer->GetOwner();
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(owner, IID_ICounter, &out), CLASS_E_NOAGGREGATION);
  IUnknown* inner = nullptr;
  // The reference returned here is on the new inner object's own count, so the outer object stays
  // at 1 until ICounter is queried.
  ASSERT_EQ(factory->CreateInstance(owner, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  ASSERT_EQ(inner->QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer->Count(), 2u);  // the interface's reference went to the outer object
  counter->Release();
  EXPECT_EQ(outer->Count(), 1u);
  // Ends the inner object, so the ICounter reference into it has to be released first.
  inner->Release();
  outer->NonDelegatingRelease();

  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory->Release();
  EXPECT_EQ(platform::com::CanUnloadNow(), S_FALSE);  // locked
  factory = nullptr;
  ASSERT_EQ(platform::com::GetClassObject(kTemplates, CLSID_Failing, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), E_OUTOFMEMORY);
  // The lock belongs to the module and not to one factory: it was taken through the first factory,
  // since released, and is undone through this one.
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory->Release();
  EXPECT_EQ(platform::com::CanUnloadNow(), S_OK);  // nothing lives, nothing locked
}

// ---- Registered servers -----------------------------------------------------------

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, since it points the registry at the temporary database that the next line
    // clears.
    test_support::ProcessRegistry();
    // The tests share one database, so each starts by removing the classes an earlier one left.
    reg::deleteKeyTree(reg::Root::ClassesRoot, "CLSID");
    path_ = QUENFOR_TEST_SERVER;
  }
  // Loads the server for a single call. A failed load and a missing entry point both give E_FAIL,
  // and the call has to finish before FreeLibrary, as its code may be unmapped after that.
  HRESULT CallServer(const char* entry) {
    HMODULE m = LoadLibraryA(path_.c_str());
    if (!m) return E_FAIL;
    auto f = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(m, entry));
    const HRESULT hr = f ? f() : E_FAIL;
    FreeLibrary(m);
    return hr;
  }
  bool ServerLoaded() const {
    // RTLD_NOLOAD gives a handle only if the library is already in the process. That handle counts
    // as a reference, so it must be closed or the check itself would keep the library loaded.
    void* h = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  std::string path_;
};

TEST_F(ServerTest, RegistrationWritesTheClassKey) {
  ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
  const std::string key = "CLSID\\" + GuidToString(CLSID_TestCounter);
  std::string value;
  ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key, "", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, "Test Counter");
  ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key + "\\InprocServer32", "", &value),
            ERROR_SUCCESS);
  // Both sides must be resolved paths, since the server registers the location of its loaded
  // module and not the text given to LoadLibraryA.
  EXPECT_EQ(value, std::filesystem::canonical(path_).string());
  ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key + "\\InprocServer32", "ThreadingModel",
                            &value),
            ERROR_SUCCESS);
  EXPECT_EQ(value, "Both");

  ASSERT_EQ(CallServer("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(reg::keyExists(reg::Root::ClassesRoot, key));
  EXPECT_EQ(CallServer("DllUnregisterServer"), S_OK);  // nothing left to remove
}

TEST_F(ServerTest, CreatesRegisteredClassesAndUnloadsIdleServers) {
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &out),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
  CoFreeUnusedLibraries();
  // The library must be gone by now, or the checks below could not tell that CoCreateInstance
  // loaded it.
  ASSERT_FALSE(ServerLoaded());

  ICounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  EXPECT_EQ(counter->Next(), 1);
  EXPECT_EQ(counter->Next(), 2);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());  // an object lives
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(ServerTest, OnlyAbsoluteServerPathsAreLoaded) {
  void* out = nullptr;
  for (const char* path : {"libquenfor_com_test_server.so", "./libquenfor_com_test_server.so",
                           "/nonexistent/libquenfor_com_test_server.so", ""}) {
    // Removes the path of the previous round, so each round sees only its own.
    reg::deleteKeyTree(reg::Root::ClassesRoot, "CLSID");
    // Registration accepts any of these paths; the refusal comes when an object is created.
    ASSERT_EQ(platform::com::RegisterClassKey(CLSID_TestCounter, "Test Counter", path), S_OK);
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &out),
        CO_E_DLLNOTFOUND)
        << path;
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ServerTest, RegistryFailuresComeBackAsResults) {
  reg::injectFailure(reg::Op::Create, ERROR_ACCESS_DENIED);
  // The Win32 code set above comes back in its HRESULT form.
  EXPECT_EQ(platform::com::RegisterClassKey(CLSID_TestCounter, "x", "/x.so"), E_ACCESSDENIED);
  // Keeps the injected failure from reaching later tests in this process.
  reg::clearInjectedFailures();
}

}  // namespace
