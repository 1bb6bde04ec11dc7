/*
 * Registers a small filter description and reads it back, to check that what is stored matches
 * what was given. Two levels are covered: the mapper entry for a single filter, and a whole
 * template table, which also gets class keys in the registry. Injected registry errors show where
 * a walk over the table stops, and a damaged entry shows that readers pass over it. The
 * descriptions are constant tables linked by pointers, and the tests share them without changing
 * them.
 */
#include <gtest/gtest.h>

#include "platform/dshow/Register.h"
#include "platform/registry/Registry.h"
#include "tests/platform/com/TempRegistry.h"

namespace {

namespace reg = platform::registry;
using namespace platform::dshow;

// The three ids differ only in their last byte, so a comparison that stopped short of the whole
// value would mix them up.
constexpr CLSID kFilter = {0x2A0C1F00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr CLSID kPage = {0x2A0C1F00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
constexpr GUID kRaw = {0x2A0C1F00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};

const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_Video, &kRaw}};
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                      {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
// The first pin has its four flags clear and the second has them set, so a flag that is lost or
// forced on the way through the registry shows up. The number before kIn or kOut must match the
// length of that array.
const AMOVIESETUP_PIN kPins[] = {
    {"Input", 0, 0, 0, 0, &CLSID_NULL, "Output", 1, kIn},
    {"Output", 1, 1, 1, 1, &kPage, "Input", 2, kOut},
};
const AMOVIESETUP_FILTER kSetup = {&kFilter, "Test Filter", MERIT_NORMAL, 2, kPins};

// Registration needs a factory entry but these tests create no objects. Its address has a second
// use: it tells ModulePath which module to look up.
CUnknown* CreateNothing(IUnknown*, HRESULT* hr) {
  *hr = E_NOTIMPL;
  return nullptr;
}

// The second template has no setup data, so it gets a class key but no mapper entry.
const platform::com::FactoryTemplate kTemplates[] = {
    {"Test Filter", &kFilter, &CreateNothing, &kSetup},
    {"Test Page", &kPage, &CreateNothing, nullptr},
};

class Register : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so this member is set up before a test
  // body runs and torn down after it.
  test_support::TempRegistry registry_;
};

TEST_F(Register, MapperKeepsNameMeritPinsAndTypes) {
  ASSERT_EQ(RegisterFilter(kSetup), S_OK);
  const auto f = FindRegisteredFilter(kFilter);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->clsid == kFilter);
  EXPECT_EQ(f->name, "Test Filter");
  EXPECT_EQ(f->merit, MERIT_NORMAL);
  ASSERT_EQ(f->pins.size(), 2u);
  EXPECT_EQ(f->pins[0].name, "Input");
  EXPECT_FALSE(f->pins[0].output || f->pins[0].rendered || f->pins[0].zero || f->pins[0].many);
  EXPECT_EQ(f->pins[0].connectsToPin, "Output");
  ASSERT_EQ(f->pins[0].types.size(), 1u);
  EXPECT_TRUE(f->pins[0].types[0].major == MEDIATYPE_Video);
  EXPECT_TRUE(f->pins[0].types[0].minor == kRaw);
  EXPECT_TRUE(f->pins[1].output && f->pins[1].rendered && f->pins[1].zero && f->pins[1].many);
  EXPECT_TRUE(f->pins[1].connectsToFilter == kPage);
  ASSERT_EQ(f->pins[1].types.size(), 2u);
  EXPECT_TRUE(f->pins[1].types[1].minor == MEDIASUBTYPE_RGB32);

  // Registering again replaces the entry.
  AMOVIESETUP_FILTER changed = kSetup;
  changed.dwMerit = MERIT_UNLIKELY;
  // Still points at the two-element kPins; a smaller count makes registration read just the first
  // pin. A single pin afterwards shows that the old entry was not merged with the new one.
  changed.nPins = 1;
  ASSERT_EQ(RegisterFilter(changed), S_OK);
  const auto all = EnumRegisteredFilters();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].merit, MERIT_UNLIKELY);
  EXPECT_EQ(all[0].pins.size(), 1u);

  ASSERT_EQ(UnregisterFilter(kFilter), S_OK);
  EXPECT_FALSE(FindRegisteredFilter(kFilter));
  // Removing a filter that is already gone counts as success, so unregistering can be repeated.
  EXPECT_EQ(UnregisterFilter(kFilter), S_OK);
}

TEST_F(Register, LibraryRegistrationWritesClassKeysAndTheMapperEntry) {
  const void* self = reinterpret_cast<const void*>(&CreateNothing);
  ASSERT_EQ(RegisterFilterLibrary(kTemplates, true, self), S_OK);
  const std::string path = platform::com::ModulePath(self);
  for (const auto& t : kTemplates) {
    const std::string key = platform::com::ClassKeyPath(*t.clsid);
    std::string value;
    // The empty value name addresses the key's default value, which holds the display name here
    // and the module path under InprocServer32.
    ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key, "", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, t.name);
    ASSERT_EQ(reg::readString(reg::Root::ClassesRoot, key + "\\InprocServer32", "", &value),
              ERROR_SUCCESS);
    EXPECT_EQ(value, path);
  }
  ASSERT_EQ(EnumRegisteredFilters().size(), 1u);  // only the template with setup data

  ASSERT_EQ(RegisterFilterLibrary(kTemplates, false, self), S_OK);
  EXPECT_TRUE(EnumRegisteredFilters().empty());
  for (const auto& t : kTemplates)
    EXPECT_FALSE(reg::keyExists(reg::Root::ClassesRoot, platform::com::ClassKeyPath(*t.clsid)));
}

TEST_F(Register, TheFirstFailingStepEndsTheWalk) {
  const void* self = reinterpret_cast<const void*>(&CreateNothing);
  // The Win32 error comes back as its HRESULT form: ERROR_ACCESS_DENIED becomes E_ACCESSDENIED.
  reg::injectFailure(reg::Op::Create, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterFilterLibrary(kTemplates, true, self), E_ACCESSDENIED);
  // Cleared before going on, so that the registration below starts without the injected error.
  reg::clearInjectedFailures();
  EXPECT_TRUE(EnumRegisteredFilters().empty());

  ASSERT_EQ(RegisterFilterLibrary(kTemplates, true, self), S_OK);
  // Unregistering: the mapper step fails first, so the class keys stay.
  reg::injectFailure(reg::Op::DeleteKey, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterFilterLibrary(kTemplates, false, self), E_ACCESSDENIED);
  reg::clearInjectedFailures();
  EXPECT_TRUE(reg::keyExists(reg::Root::ClassesRoot, platform::com::ClassKeyPath(kFilter)));
  EXPECT_EQ(EnumRegisteredFilters().size(), 1u);
}

TEST_F(Register, UnreadableEntriesAreSkipped) {
  ASSERT_EQ(RegisterFilter(kSetup), S_OK);
  reg::Key key;
  // Builds the mapper entry's own path, the filter id below the category's Instance key, to reach
  // the stored data behind the API's back.
  const std::string path = "CLSID\\" + platform::com::GuidToString(CLSID_LegacyAmFilterCategory) +
                           "\\Instance\\" + platform::com::GuidToString(kFilter);
  ASSERT_EQ(key.open(reg::Root::ClassesRoot, path), ERROR_SUCCESS);
  const std::uint8_t truncated[] = {0x51, 0x46, 0x44, 0x31, 0, 0};
  // Overwrites the good data with six bytes. The key itself remains, yet lookup finds nothing and
  // enumeration returns an empty list instead of failing.
  ASSERT_EQ(key.setValue("FilterData", REG_BINARY, truncated), ERROR_SUCCESS);
  EXPECT_FALSE(FindRegisteredFilter(kFilter));
  EXPECT_TRUE(EnumRegisteredFilters().empty());
}

}  // namespace
