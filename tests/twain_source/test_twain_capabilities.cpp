// Every capability of QuenforTwainDS through the source manager: GET,
// GETCURRENT, GETDEFAULT, SET, RESET and QUERYSUPPORT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/twain_source/TwainTestSupport.h"

namespace {

using platform::twain::Application;
using platform::twain::CapContainer;

// A value such as 0.1 is 6553.6 of these steps and cannot be carried exactly, so reals that went
// through a container are compared with this tolerance.
constexpr double kFix = 1.0 / 65536;  // one step of TW_FIX32

// Each test opens the source but does not enable it, which leaves it in state 4, where
// capabilities may be set. Values set in a test stay in force for its later calls, so the order of
// the calls inside a test matters.
class Capabilities : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseSource(QUENFOR_TWAIN_DS));
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    ASSERT_EQ(app.openSource(), TWRC_SUCCESS);
  }

  // A failed call is reported with the source's condition but does not end the test, and the
  // container comes back as the call left it. Tests that expect a refusal call app.getCapability
  // directly instead.
  CapContainer get(TW_UINT16 cap, TW_UINT16 msg = MSG_GET, TW_UINT16 conType = TWON_DONTCARE16) {
    CapContainer c;
    EXPECT_EQ(app.getCapability(cap, msg, &c, conType), TWRC_SUCCESS)
        << "cap " << cap << " msg " << msg << " condition " << app.sourceCondition();
    return c;
  }
  double current(TW_UINT16 cap) { return get(cap, MSG_GETCURRENT).number(); }
  double deflt(TW_UINT16 cap) { return get(cap, MSG_GETDEFAULT).number(); }
  TW_UINT16 set(TW_UINT16 cap, const CapContainer& value) { return app.setCapability(cap, value); }
  // Sends a block as it is, without the checks and layout of CapContainer, which is how malformed
  // containers reach the source. The block stays the caller's to free.
  TW_UINT16 setRaw(TW_UINT16 cap, TW_UINT16 conType, HGLOBAL block) {
    TW_CAPABILITY c{cap, conType, block};
    return app.toSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  }
  // A global block holding exactly these bytes.
  static HGLOBAL bytes(std::vector<std::uint8_t> b) {
    HGLOBAL h = GlobalAlloc(GHND, b.size());
    // An empty vector may have a null data pointer, which must not go to memcpy, so the copy is
    // skipped for a block of no bytes.
    if (!b.empty()) std::memcpy(GlobalLock(h), b.data(), b.size());
    GlobalUnlock(h);
    return h;
  }

  Application app{"Capabilities"};
};

// The 22 capabilities in the order the source lists them. The order counts, since whole vectors
// are compared, and the items are doubles because CapContainer::numbers gives doubles.
const std::vector<double> kSupported = {
    CAP_AUTHOR,          CAP_INDICATORS,    CAP_UICONTROLLABLE,   CAP_XFERCOUNT,
    CAP_DEVICEEVENT,     ICAP_XFERMECH,     ICAP_IMAGEFILEFORMAT, ICAP_PIXELTYPE,
    ICAP_PLANARCHUNKY,   ICAP_BITDEPTH,     ICAP_BITORDER,        ICAP_COMPRESSION,
    ICAP_HALFTONES,      ICAP_BRIGHTNESS,   ICAP_CONTRAST,        ICAP_UNITS,
    ICAP_XRESOLUTION,    ICAP_XSCALING,     ICAP_YRESOLUTION,     ICAP_YSCALING,
    ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH};

TEST_F(Capabilities, SupportedAndExtendedLists) {
  // An array is answered as an array whatever type was asked for, even TWON_ONEVALUE, which an
  // enumeration or a range does follow.
  for (TW_UINT16 asked : {TWON_DONTCARE16, TWON_ONEVALUE, TWON_ENUMERATION, TWON_RANGE}) {
    const CapContainer c = get(CAP_SUPPORTEDCAPS, MSG_GET, asked);
    EXPECT_EQ(c.conType, TWON_ARRAY) << asked;
    EXPECT_EQ(c.itemType, TWTY_UINT16);
    EXPECT_EQ(c.numbers(), kSupported);
    // 10 + 22 * 2 = 54 bytes: the items are 16-bit numbers.
    EXPECT_EQ(c.blockSize, 10u + 22 * 2);
  }
  std::vector<double> extended;
  // The extended list is the supported list in the same order without five entries, 22 - 5 = 17.
  // Those five cannot be set once the source is enabled.
  for (double cap : kSupported)
    if (cap != CAP_AUTHOR && cap != CAP_INDICATORS && cap != CAP_UICONTROLLABLE &&
        cap != ICAP_PHYSICALHEIGHT && cap != ICAP_PHYSICALWIDTH)
      extended.push_back(cap);
  const CapContainer e = get(CAP_EXTENDEDCAPS);
  EXPECT_EQ(e.conType, TWON_ARRAY);
  EXPECT_EQ(e.numbers(), extended);
  EXPECT_EQ(e.numbers().size(), 17u);

  // One value of an array: its first item.
  const CapContainer one = get(CAP_SUPPORTEDCAPS, MSG_GETCURRENT);
  EXPECT_EQ(one.conType, TWON_ONEVALUE);
  EXPECT_EQ(one.number(), CAP_AUTHOR);
  TW_INT32 mask = 0;
  EXPECT_EQ(app.querySupport(CAP_SUPPORTEDCAPS, &mask), TWRC_SUCCESS);
  // The mask is exactly TWQC_GET although MSG_GETCURRENT was just answered: the mask does not name
  // each message that works.
  EXPECT_EQ(mask, TWQC_GET);
}

// The initial container of every capability and its answers.
TEST_F(Capabilities, InitialContainers) {
  // The rows below fill these fields by position, so a field added or moved here shifts the
  // meaning of each row. Fields that do not apply to a container type are left 0 and are not
  // compared.
  struct Expect {
    TW_UINT16 cap;
    TW_UINT16 conType;
    TW_UINT16 itemType;
    std::vector<double> items;  // arrays and enumerations; one value: the item
    double min, max, step;      // ranges
    double current, deflt;      // numbers of GETCURRENT and GETDEFAULT
    TW_INT32 support;
  };
  // The physical size is the largest pixel count divided by the resolution: 32767 / 300 is about
  // 109.22 inches.
  const double phys = 32767.0f / 300.0f;
  // A support of -1 is a mask with all bits set. CAP_DEVICEEVENT starts as an empty array, so it
  // has no first item to give: MSG_GETCURRENT still succeeds and answers 65535.
  const std::vector<Expect> table = {
      {CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, {1}, 0, 0, 0, 1, 1, -1},
      {ICAP_COMPRESSION, TWON_ONEVALUE, TWTY_UINT16, {0}, 0, 0, 0, 0, 0, TWQC_GET},
      {ICAP_PIXELTYPE, TWON_ENUMERATION, TWTY_UINT16, {2, 0, 1, 3}, 0, 0, 0, 2, 2, -1},
      {ICAP_UNITS, TWON_ENUMERATION, TWTY_UINT16, {0, 1, 5, 2, 3, 4}, 0, 0, 0, 0, 0, -1},
      {ICAP_XFERMECH, TWON_ENUMERATION, TWTY_UINT16, {0, 1, 2}, 0, 0, 0, 0, 0, -1},
      {CAP_INDICATORS, TWON_ONEVALUE, TWTY_BOOL, {0}, 0, 0, 0, 0, 0, -1},
      {CAP_UICONTROLLABLE, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0, 0, 1, 1, TWQC_GET},
      {CAP_DEVICEEVENT, TWON_ARRAY, TWTY_UINT16, {}, 0, 0, 0, 65535, 65535, -1},
      {ICAP_BRIGHTNESS, TWON_RANGE, TWTY_FIX32, {}, -1000, 1000, 1, 0, 0, -1},
      {ICAP_CONTRAST, TWON_RANGE, TWTY_FIX32, {}, -1000, 1000, 1, 0, 0, -1},
      {ICAP_IMAGEFILEFORMAT, TWON_ENUMERATION, TWTY_UINT16, {2}, 0, 0, 0, 2, 2, -1},
      {ICAP_PHYSICALWIDTH, TWON_ONEVALUE, TWTY_FIX32, {phys}, 0, 0, 0, phys, phys, TWQC_GET},
      {ICAP_PHYSICALHEIGHT, TWON_ONEVALUE, TWTY_FIX32, {phys}, 0, 0, 0, phys, phys, TWQC_GET},
      {ICAP_XRESOLUTION, TWON_RANGE, TWTY_FIX32, {}, 0.1, 32767, 0.1, 300, 300, -1},
      {ICAP_YRESOLUTION, TWON_RANGE, TWTY_FIX32, {}, 0.1, 32767, 0.1, 300, 300, -1},
      {ICAP_BITORDER, TWON_ONEVALUE, TWTY_UINT16, {1}, 0, 0, 0, 1, 1, -1},
      {ICAP_PLANARCHUNKY, TWON_ENUMERATION, TWTY_UINT16, {0}, 0, 0, 0, 0, 0, -1},
      {ICAP_XSCALING, TWON_RANGE, TWTY_FIX32, {}, 1, 100, 25, 100, 100, -1},
      {ICAP_YSCALING, TWON_RANGE, TWTY_FIX32, {}, 1, 100, 25, 100, 100, -1},
      {ICAP_BITDEPTH, TWON_ENUMERATION, TWTY_UINT16, {24}, 0, 0, 0, 24, 24, -1},
  };
  // Nothing is set in this loop, only read and reset to the same initial values, so a row does not
  // disturb the rows after it.
  for (const Expect& x : table) {
    SCOPED_TRACE(x.cap);
    const CapContainer c = get(x.cap);
    EXPECT_EQ(c.conType, x.conType);
    EXPECT_EQ(c.itemType, x.itemType);
    const std::size_t size = TwainItemSize(x.itemType);
    switch (x.conType) {
      case TWON_RANGE:
        EXPECT_NEAR(c.minValue, x.min, kFix);
        EXPECT_NEAR(c.maxValue, x.max, kFix);
        EXPECT_NEAR(c.stepSize, x.step, kFix);
        EXPECT_NEAR(c.currentValue, x.current, kFix);
        EXPECT_NEAR(c.defaultValue, x.deflt, kFix);
        // A range has a fixed size: 2 bytes of item type and five 4-byte values, 2 + 5 * 4 = 22.
        EXPECT_EQ(c.blockSize, 22u);
        break;
      case TWON_ENUMERATION:
        EXPECT_EQ(c.numbers(), x.items);
        EXPECT_EQ(c.currentIndex, 0u);
        EXPECT_EQ(c.defaultIndex, 0u);
        // For the four pixel types this is 18 + 4 * 2 = 26 bytes.
        EXPECT_EQ(c.blockSize, 18 + x.items.size() * size);
        break;
      case TWON_ARRAY:
        EXPECT_EQ(c.numbers(), x.items);
        EXPECT_EQ(c.blockSize, 10 + x.items.size() * size);
        break;
      default:
        // An assertion rather than an expectation, because the next line needs the one item to be
        // there.
        ASSERT_EQ(c.items.size(), 1u);
        EXPECT_NEAR(c.number(), x.items[0], kFix);
        EXPECT_EQ(c.blockSize, 6 + size);
    }
    // MSG_GETCURRENT answers with one value for each container type, also where MSG_GET gives a
    // range, an enumeration or an array.
    const CapContainer cur = get(x.cap, MSG_GETCURRENT);
    EXPECT_EQ(cur.conType, TWON_ONEVALUE);
    EXPECT_EQ(cur.itemType, x.itemType);
    EXPECT_NEAR(cur.number(), x.current, kFix);
    // The default goes through the current value as a real of four decimals.
    EXPECT_NEAR(deflt(x.cap), x.deflt, 1e-4);
    TW_INT32 mask = 0;
    EXPECT_EQ(app.querySupport(x.cap, &mask), TWRC_SUCCESS);
    EXPECT_EQ(mask, x.support);
    // A reset answers the container as a MSG_GET does.
    CapContainer reset;
    // Being get-only does not decide this: ICAP_COMPRESSION and CAP_UICONTROLLABLE report TWQC_GET
    // as well, yet their reset succeeds. Only the two physical sizes, which follow from resolution
    // and unit, refuse it.
    if (x.cap == ICAP_PHYSICALWIDTH || x.cap == ICAP_PHYSICALHEIGHT) {
      EXPECT_EQ(app.getCapability(x.cap, MSG_RESET, &reset), TWRC_FAILURE);
      EXPECT_EQ(app.sourceCondition(), TWCC_BADCAP);
    } else {
      ASSERT_EQ(app.getCapability(x.cap, MSG_RESET, &reset), TWRC_SUCCESS);
      EXPECT_EQ(reset.conType, c.conType);
      EXPECT_EQ(reset.numbers(), c.numbers());
      EXPECT_EQ(reset.currentValue, c.currentValue);
    }
  }
}

TEST_F(Capabilities, TextCapabilities) {
  const CapContainer author = get(CAP_AUTHOR);
  EXPECT_EQ(author.conType, TWON_ONEVALUE);
  EXPECT_EQ(author.itemType, TWTY_STR128);
  ASSERT_EQ(author.items.size(), 1u);
  EXPECT_EQ(author.items[0].text, "BELVAN");
  // A TW_STR128 takes 130 bytes in the container however short the text is, so the block has 136.
  EXPECT_EQ(author.blockSize, 6u + 130);
  TW_INT32 mask = 0;
  EXPECT_EQ(app.querySupport(CAP_AUTHOR, &mask), TWRC_SUCCESS);
  EXPECT_EQ(mask, 1);

  const CapContainer half = get(ICAP_HALFTONES);
  EXPECT_EQ(half.conType, TWON_ENUMERATION);
  EXPECT_EQ(half.itemType, TWTY_STR32);
  ASSERT_EQ(half.items.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(half.items[i].text, "Half tone " + std::to_string(i + 1));
  // Each TW_STR32 takes 34 bytes, so four of them give 18 + 136 = 154.
  EXPECT_EQ(half.blockSize, 18u + 4 * 34);

  // A text is taken for a text capability.
  EXPECT_EQ(set(ICAP_HALFTONES, CapContainer::OneText(TWTY_STR32, "Half tone 3")), TWRC_SUCCESS);
  EXPECT_EQ(get(ICAP_HALFTONES, MSG_GETCURRENT).items[0].text, "Half tone 3");
  // Setting a value moves only the current item; the default stays the first one.
  EXPECT_EQ(get(ICAP_HALFTONES, MSG_GETDEFAULT).items[0].text, "Half tone 1");
  // In state 4 even the get-only CAP_AUTHOR can be set.
  EXPECT_EQ(set(CAP_AUTHOR, CapContainer::OneText(TWTY_STR128, "Someone")), TWRC_SUCCESS);
  EXPECT_EQ(get(CAP_AUTHOR).items[0].text, "Someone");
}

TEST_F(Capabilities, AnswerTypeFollowsTheAskedContainerType) {
  // TWON_ONEVALUE is the one wish that changes the answer: the current value comes alone, here
  // TWPT_RGB. Asking for another type that the capability does not have gives the capability's own
  // container, not an error.
  const CapContainer one = get(ICAP_PIXELTYPE, MSG_GET, TWON_ONEVALUE);
  EXPECT_EQ(one.conType, TWON_ONEVALUE);
  EXPECT_EQ(one.number(), TWPT_RGB);
  EXPECT_EQ(get(ICAP_PIXELTYPE, MSG_GET, TWON_RANGE).conType, TWON_ENUMERATION);
  EXPECT_EQ(get(ICAP_PIXELTYPE, MSG_GET, TWON_ENUMERATION).conType, TWON_ENUMERATION);
  EXPECT_EQ(get(ICAP_XRESOLUTION, MSG_GET, TWON_ONEVALUE).conType, TWON_ONEVALUE);
  EXPECT_EQ(get(ICAP_XRESOLUTION, MSG_GET, TWON_ARRAY).conType, TWON_RANGE);
  EXPECT_EQ(get(CAP_XFERCOUNT, MSG_GET, TWON_RANGE).conType, TWON_ONEVALUE);
}

// Shows how a value that does not fit is handled. A single number outside a range is moved to the
// nearest limit with TWRC_SUCCESS, while a value that an enumeration does not hold, or a container
// the capability can only partly follow, gives TWRC_CHECKSTATUS.
TEST_F(Capabilities, SetOfEachKind) {
  struct Case {
    const char* name;
    TW_UINT16 cap;
    CapContainer value;
    TW_UINT16 rc;
    double current;  // GETCURRENT afterwards
  };
  // The rows run in order on one open source and build on each other: both rows with pixel type 7
  // expect the gray set just before them. Steps count from the minimum, so scaling 60 in the range
  // from 1 by 25 becomes 1 + 2 * 25 = 51. The transfer mechanism by range asks for 9, beyond the
  // last item, and ends at TWSX_MEMORY, the highest one offered.
  const std::vector<Case> cases = {
      {"resolution 150.04 snaps to the step", ICAP_XRESOLUTION,
       CapContainer::OneValue(TWTY_FIX32, 150.04), TWRC_SUCCESS, 150.0},
      {"resolution below the range", ICAP_YRESOLUTION, CapContainer::OneValue(TWTY_FIX32, 0.01),
       TWRC_SUCCESS, 0.1},
      {"resolution given as an integer", ICAP_YRESOLUTION, CapContainer::OneValue(TWTY_INT32, 600),
       TWRC_SUCCESS, 600},
      {"pixel type gray by enumeration", ICAP_PIXELTYPE,
       CapContainer::Enumeration(TWTY_UINT16, {TWPT_RGB, TWPT_GRAY}, 1, 0), TWRC_SUCCESS,
       TWPT_GRAY},
      {"pixel type 7 by enumeration", ICAP_PIXELTYPE,
       CapContainer::Enumeration(TWTY_UINT16, {7}, 0, 0), TWRC_CHECKSTATUS, TWPT_GRAY},
      {"pixel type 7 by one value", ICAP_PIXELTYPE, CapContainer::OneValue(TWTY_UINT16, 7),
       TWRC_CHECKSTATUS, TWPT_GRAY},
      {"transfer mechanism by array", ICAP_XFERMECH, CapContainer::Array(TWTY_UINT16, {TWSX_FILE}),
       TWRC_CHECKSTATUS, TWSX_NATIVE},
      {"transfer mechanism by range", ICAP_XFERMECH,
       CapContainer::Range(TWTY_UINT16, 0, 9, 1, 0, 9), TWRC_CHECKSTATUS, TWSX_MEMORY},
      {"brightness 5000", ICAP_BRIGHTNESS, CapContainer::OneValue(TWTY_FIX32, 5000), TWRC_SUCCESS,
       1000},
      {"contrast by enumeration", ICAP_CONTRAST,
       CapContainer::Enumeration(TWTY_FIX32, {-3000}, 0, 0), TWRC_CHECKSTATUS, -1000},
      {"scaling 60", ICAP_XSCALING, CapContainer::OneValue(TWTY_FIX32, 60), TWRC_SUCCESS, 51},
      {"transfer count", CAP_XFERCOUNT, CapContainer::OneValue(TWTY_INT16, -1), TWRC_SUCCESS, -1},
      {"indicators", CAP_INDICATORS, CapContainer::OneValue(TWTY_BOOL, 1), TWRC_SUCCESS, 1},
      {"bit order by range", ICAP_BITORDER, CapContainer::Range(TWTY_UINT16, 0, 1, 1, 0, 0),
       TWRC_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set(c.cap, c.value), c.rc);
    // TWRC_CHECKSTATUS is not a failure, so the condition stays TWCC_SUCCESS in those rows too.
    EXPECT_EQ(app.sourceCondition(), TWCC_SUCCESS);
    EXPECT_NEAR(current(c.cap), c.current, 1e-4);
  }
  // The source's own range stays when only the current value was out of it.
  const CapContainer bright = get(ICAP_BRIGHTNESS);
  EXPECT_EQ(bright.minValue, -1000);
  EXPECT_EQ(bright.maxValue, 1000);
}

TEST_F(Capabilities, RangeAgainstRange) {
  // The last two arguments are default and current value. Both limits lie outside the source's
  // -1000 to 1000 and are cut to it, and the current value 1500 becomes 1000. The cut is what
  // TWRC_CHECKSTATUS reports.
  EXPECT_EQ(set(ICAP_BRIGHTNESS, CapContainer::Range(TWTY_FIX32, -2000, 2000, 1, 0, 1500)),
            TWRC_CHECKSTATUS);
  CapContainer c = get(ICAP_BRIGHTNESS);
  EXPECT_EQ(c.currentValue, 1000);
  EXPECT_EQ(c.minValue, -1000);
  EXPECT_EQ(c.maxValue, 1000);

  // A range whose maximum lies below its minimum shrinks to the single point 0 instead of being
  // stored upside down.
  EXPECT_EQ(set(ICAP_BRIGHTNESS, CapContainer::Range(TWTY_FIX32, 0, -2000, 1, 0, 0)),
            TWRC_CHECKSTATUS);
  c = get(ICAP_BRIGHTNESS);
  EXPECT_EQ(c.minValue, 0);
  EXPECT_EQ(c.maxValue, 0);
  EXPECT_EQ(c.currentValue, 0);

  // Contrast is used from here on because brightness has just been narrowed to 0. This range lies
  // wholly inside the source's own, so it is taken as it is and stays in force until a reset.
  EXPECT_EQ(set(ICAP_CONTRAST, CapContainer::Range(TWTY_FIX32, -10, 20, 1, 0, 5)), TWRC_SUCCESS);
  c = get(ICAP_CONTRAST);
  EXPECT_EQ(c.minValue, -10);
  EXPECT_EQ(c.maxValue, 20);
  EXPECT_EQ(c.currentValue, 5);
  // A reset brings the table's range back.
  CapContainer reset;
  ASSERT_EQ(app.getCapability(ICAP_CONTRAST, MSG_RESET, &reset), TWRC_SUCCESS);
  EXPECT_EQ(reset.minValue, -1000);
  EXPECT_EQ(reset.maxValue, 1000);
}

TEST_F(Capabilities, ArrayCapabilities) {
  // The container type decides the answer for the get-only list: one value is refused as
  // unsupported, while an array is accepted in form with TWRC_CHECKSTATUS but leaves the list
  // unchanged.
  EXPECT_EQ(set(CAP_SUPPORTEDCAPS, CapContainer::OneValue(TWTY_UINT16, 1)), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_CAPUNSUPPORTED);
  EXPECT_EQ(set(CAP_SUPPORTEDCAPS, CapContainer::Array(TWTY_UINT16, {1})), TWRC_CHECKSTATUS);
  EXPECT_EQ(get(CAP_SUPPORTEDCAPS).numbers(), kSupported);

  // CAP_DEVICEEVENT takes the application's list.
  EXPECT_EQ(set(CAP_DEVICEEVENT, CapContainer::Array(TWTY_UINT16, {TWDE_DEVICEREADY, 9})),
            TWRC_SUCCESS);
  EXPECT_EQ(get(CAP_DEVICEEVENT).numbers(), (std::vector<double>{TWDE_DEVICEREADY, 9}));
  CapContainer reset;
  ASSERT_EQ(app.getCapability(CAP_DEVICEEVENT, MSG_RESET, &reset), TWRC_SUCCESS);
  // The reset goes back to the initial list, which is empty.
  EXPECT_TRUE(reset.items.empty());
}

TEST_F(Capabilities, PixelTypeDrivesBitDepth) {
  const struct {
    TW_UINT16 type;
    double depth;
  } cases[] = {{TWPT_GRAY, 8}, {TWPT_BW, 1}, {TWPT_PALETTE, 8}, {TWPT_RGB, 24}};
  // TWPT_RGB with 24 bits is the initial state, so it comes last: tested first, it would pass even
  // if the pixel type had no effect on the depth.
  for (const auto& k : cases) {
    ASSERT_EQ(set(ICAP_PIXELTYPE, CapContainer::OneValue(TWTY_UINT16, k.type)), TWRC_SUCCESS);
    const CapContainer depth = get(ICAP_BITDEPTH);
    // The depth is replaced by an enumeration of one item, so its default moves along with its
    // current value.
    EXPECT_EQ(depth.numbers(), std::vector<double>{k.depth}) << k.type;
    EXPECT_EQ(current(ICAP_BITDEPTH), k.depth);
    EXPECT_EQ(deflt(ICAP_BITDEPTH), k.depth);
  }
}

TEST_F(Capabilities, TransferMechanismDrivesFileFormats) {
  ASSERT_EQ(set(ICAP_XFERMECH, CapContainer::OneValue(TWTY_UINT16, TWSX_FILE)), TWRC_SUCCESS);
  // JFIF is offered only while the file transfer is chosen.
  EXPECT_EQ(get(ICAP_IMAGEFILEFORMAT).numbers(), (std::vector<double>{TWFF_BMP, TWFF_JFIF}));
  ASSERT_EQ(set(ICAP_IMAGEFILEFORMAT, CapContainer::OneValue(TWTY_UINT16, TWFF_JFIF)),
            TWRC_SUCCESS);
  EXPECT_EQ(current(ICAP_IMAGEFILEFORMAT), TWFF_JFIF);
  // Going back to the native transfer removes JFIF while it is the current format, so the current
  // value has to fall back to BMP and not point at an item that is gone.
  ASSERT_EQ(set(ICAP_XFERMECH, CapContainer::OneValue(TWTY_UINT16, TWSX_NATIVE)), TWRC_SUCCESS);
  EXPECT_EQ(get(ICAP_IMAGEFILEFORMAT).numbers(), std::vector<double>{TWFF_BMP});
  EXPECT_EQ(current(ICAP_IMAGEFILEFORMAT), TWFF_BMP);
}

TEST_F(Capabilities, UnitsConvertTheResolutions) {
  ASSERT_EQ(set(ICAP_UNITS, CapContainer::OneValue(TWTY_UINT16, TWUN_CENTIMETERS)), TWRC_SUCCESS);
  for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) {
    const CapContainer r = get(cap);
    // Dots per inch are divided by 2.54 and cut to the 0.1 step: 300 / 2.54 = 118.11 becomes
    // 118.1, and the maximum 32767 / 2.54 = 12900.39 becomes 12900.3. The minimum stays at one
    // step.
    EXPECT_NEAR(r.currentValue, 118.1, 1e-4);
    EXPECT_NEAR(r.defaultValue, 118.1, 1e-4);
    EXPECT_NEAR(r.maxValue, 12900.3, 1e-4);
    EXPECT_NEAR(r.minValue, 0.1, 1e-4);
  }
  const double width = current(ICAP_PHYSICALWIDTH);
  // The size is rebuilt from the cut resolution, 32767 / 118.1 or about 277.45 cm, not from the
  // exact quotient.
  EXPECT_NEAR(width, 32767.0 / 118.1, 1e-4);
  EXPECT_NEAR(current(ICAP_PHYSICALHEIGHT), width, 1e-9);
  EXPECT_EQ(current(ICAP_UNITS), TWUN_CENTIMETERS);
  // The default unit is inches, but asking for it must not switch the unit or convert the
  // resolutions, which is why the current unit is read again afterwards.
  EXPECT_EQ(deflt(ICAP_UNITS), TWUN_INCHES);
  EXPECT_EQ(current(ICAP_UNITS), TWUN_CENTIMETERS) << "reading the default changes nothing";

  // Setting the unit in force changes nothing.
  ASSERT_EQ(set(ICAP_UNITS, CapContainer::OneValue(TWTY_UINT16, TWUN_CENTIMETERS)), TWRC_SUCCESS);
  // Converted a second time, the resolution would drop to about 46.5.
  EXPECT_NEAR(current(ICAP_XRESOLUTION), 118.1, 1e-4);
}

TEST_F(Capabilities, LeavingPixelsStartsTheResolutionsAfresh) {
  // Pixels have no fixed length, so there is no factor to convert a resolution back with. After
  // pixels the resolutions take their initial values again, 300 with a maximum of 32767.
  ASSERT_EQ(set(ICAP_UNITS, CapContainer::OneValue(TWTY_UINT16, TWUN_PIXELS)), TWRC_SUCCESS);
  EXPECT_NEAR(current(ICAP_PHYSICALWIDTH), 32767.0, 1e-4);
  ASSERT_EQ(set(ICAP_UNITS, CapContainer::OneValue(TWTY_UINT16, TWUN_INCHES)), TWRC_SUCCESS);
  const CapContainer r = get(ICAP_XRESOLUTION);
  EXPECT_NEAR(r.currentValue, 300, 1e-4);
  EXPECT_NEAR(r.maxValue, 32767, 1e-4);
  EXPECT_NEAR(current(ICAP_YRESOLUTION), 300, 1e-4);
  // Rebuilt while the previous unit (pixels) was in force.
  EXPECT_NEAR(current(ICAP_PHYSICALWIDTH), 32767.0, 1e-4);
  EXPECT_NEAR(current(ICAP_PHYSICALHEIGHT), 32767.0, 1e-4);
  // A new resolution rebuilds it under inches.
  ASSERT_EQ(set(ICAP_XRESOLUTION, CapContainer::OneValue(TWTY_FIX32, 200)), TWRC_SUCCESS);
  // 32767 / 200 is 163.835 inches. Until a resolution is set, the size keeps the value it had in
  // pixels.
  EXPECT_NEAR(current(ICAP_PHYSICALWIDTH), 32767.0 / 200, 1e-4);
}

// Changed behaviour: a reset of the units converts the resolutions back.
TEST_F(Capabilities, ResetOfUnitsConvertsTheResolutionsBack) {
  // The reset has to do the same work as setting inches: were only the unit put back, 118.1 would
  // be left standing as dots per inch.
  ASSERT_EQ(set(ICAP_UNITS, CapContainer::OneValue(TWTY_UINT16, TWUN_CENTIMETERS)), TWRC_SUCCESS);
  CapContainer reset;
  ASSERT_EQ(app.getCapability(ICAP_UNITS, MSG_RESET, &reset), TWRC_SUCCESS);
  EXPECT_EQ(reset.conType, TWON_ENUMERATION);
  EXPECT_EQ(current(ICAP_UNITS), TWUN_INCHES);
  // 118.1 dots per centimetre are 299.97 dots per inch, cut to the 0.1 step.
  EXPECT_NEAR(current(ICAP_XRESOLUTION), 299.9, 1e-4);
  EXPECT_NEAR(current(ICAP_YRESOLUTION), 299.9, 1e-4);
  // Both ways cut downwards, so the round trip loses a step and the size grows from about 109.22
  // to about 109.26 inches.
  EXPECT_NEAR(current(ICAP_PHYSICALWIDTH), 32767.0f / 299.9f, 1e-3);
}

// Changed behaviour: a resolution never becomes 0.
TEST_F(Capabilities, ResolutionNeverBecomesZero) {
  // The smallest resolution is the hard case: 0.1 / 2.54 is about 0.04, less than one step, and
  // cutting it to the step would give 0. The physical size divides by the resolution, so a 0 would
  // make it infinite.
  ASSERT_EQ(set(ICAP_XRESOLUTION, CapContainer::OneValue(TWTY_FIX32, 0.1)), TWRC_SUCCESS);
  // The units follow one another without a reset, so each conversion starts from the result of the
  // one before, and the chain ends in inches again.
  for (TW_UINT16 unit : {TWUN_CENTIMETERS, TWUN_TWIPS, TWUN_POINTS, TWUN_PICAS, TWUN_INCHES}) {
    SCOPED_TRACE(unit);
    ASSERT_EQ(set(ICAP_UNITS, CapContainer::OneValue(TWTY_UINT16, unit)), TWRC_SUCCESS);
    const CapContainer r = get(ICAP_XRESOLUTION);
    // The limit is lowered by one TW_FIX32 step because 0.1 itself may arrive slightly smaller.
    EXPECT_GE(r.currentValue, 0.1 - kFix);
    EXPECT_GE(r.defaultValue, 0.1 - kFix);
    EXPECT_GE(r.maxValue, r.currentValue);
    const double width = current(ICAP_PHYSICALWIDTH);
    EXPECT_TRUE(std::isfinite(width));
    EXPECT_GT(width, 0);
  }
}

TEST_F(Capabilities, QueriesOfUnknownCapabilities) {
  // The condition depends on the message and not only on the capability: MSG_GET and MSG_SET of an
  // unknown one give TWCC_CAPUNSUPPORTED, while MSG_QUERYSUPPORT and MSG_RESET give TWCC_BADCAP.
  CapContainer c;
  EXPECT_EQ(app.getCapability(ICAP_FRAMES, MSG_GET, &c), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_CAPUNSUPPORTED);
  TW_INT32 mask = 0;
  EXPECT_EQ(app.querySupport(ICAP_FRAMES, &mask), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADCAP);
  EXPECT_EQ(set(ICAP_FRAMES, CapContainer::OneValue(TWTY_UINT16, 1)), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_CAPUNSUPPORTED);
  EXPECT_EQ(app.getCapability(ICAP_FRAMES, MSG_RESET, &c), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADCAP);
  // Here the capability is known and the message is not one the source answers, hence
  // TWCC_BADPROTOCOL.
  EXPECT_EQ(app.getCapability(ICAP_UNITS, MSG_GETFIRST, &c), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADPROTOCOL);
  EXPECT_EQ(app.getCapability(CAP_SUPPORTEDCAPS, MSG_RESET, &c), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADCAP);
}

TEST_F(Capabilities, AfterEnableOnlyExtendedCapabilitiesCanBeSet) {
  // Enabling leaves state 4. From then on the list of CAP_EXTENDEDCAPS decides what may be set:
  // the author and the physical width are not on it and give TWCC_SEQERROR, while ICAP_UNITS is.
  ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
  EXPECT_EQ(set(CAP_AUTHOR, CapContainer::OneText(TWTY_STR128, "x")), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_SEQERROR);
  EXPECT_EQ(set(ICAP_PHYSICALWIDTH, CapContainer::OneValue(TWTY_FIX32, 3)), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_SEQERROR);
  EXPECT_EQ(set(ICAP_UNITS, CapContainer::OneValue(TWTY_UINT16, TWUN_CENTIMETERS)), TWRC_SUCCESS);
  EXPECT_EQ(current(ICAP_UNITS), TWUN_CENTIMETERS);
  EXPECT_EQ(get(CAP_AUTHOR).items[0].text, "BELVAN") << "reading is never refused";
}

// Changed behaviour: the application's container is read only within its
// block, and unknown item types are refused.
TEST_F(Capabilities, MalformedContainersChangeNothing) {
  // Each block breaks one rule. The enumeration counts 0x3E8 = 1000 items, which need 14 + 2000
  // bytes, but has 18 bytes with two items. The array counts 0x9C40 = 40000 items and ends after
  // its 6-byte header. The text needs 2 + 130 bytes and has 6, and the range needs 22 and has 20.
  const struct {
    const char* name;
    TW_UINT16 cap;
    TW_UINT16 conType;
    std::vector<std::uint8_t> block;
    TW_UINT16 condition;
  } cases[] = {
      {"enumeration claiming 1000 items",
       ICAP_PIXELTYPE,
       TWON_ENUMERATION,
       {4, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0},
       TWCC_BADVALUE},
      {"array of 40000 items", CAP_DEVICEEVENT, TWON_ARRAY,
       std::vector<std::uint8_t>{4, 0, 0x40, 0x9C, 0, 0}, TWCC_BADVALUE},
      {"array header cut short", CAP_DEVICEEVENT, TWON_ARRAY, {4, 0, 1}, TWCC_BADVALUE},
      {"text one value in 6 bytes",
       CAP_AUTHOR,
       TWON_ONEVALUE,
       {11, 0, 'a', 'b', 'c', 0},
       TWCC_BADVALUE},
      {"range in 20 bytes", ICAP_BRIGHTNESS, TWON_RANGE, std::vector<std::uint8_t>(20, 0),
       TWCC_BADVALUE},
      {"unknown item type", ICAP_PIXELTYPE, TWON_ONEVALUE, {42, 0, 1, 0, 0, 0}, TWCC_BADVALUE},
      {"item type 99", ICAP_XRESOLUTION, TWON_ONEVALUE, {99, 0, 1, 0, 0, 0}, TWCC_BADVALUE},
      {"text for a number", ICAP_UNITS, TWON_ONEVALUE,
       [] {
         // The block has the full size of a TW_STR32 value and holds a readable digit, so the only
         // reason to refuse it is that a text is given for a number.
         std::vector<std::uint8_t> b(2 + 34, 0);
         b[0] = TWTY_STR32;
         b[2] = '1';
         return b;
       }(),
       TWCC_BADVALUE},
      {"number for a text", ICAP_HALFTONES, TWON_ONEVALUE, {4, 0, 1, 0, 0, 0}, TWCC_BADVALUE},
      {"empty block", ICAP_PIXELTYPE, TWON_ONEVALUE, {}, TWCC_LOWMEMORY},
      {"unknown container type", ICAP_PIXELTYPE, 9, {4, 0, 1, 0, 0, 0}, TWCC_BUMMER},
  };
  // Read before the malformed blocks are sent, so the checks after the loop can show that a
  // refused set left no part of itself behind.
  const double pixelType = current(ICAP_PIXELTYPE);
  const CapContainer bright = get(ICAP_BRIGHTNESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL h = bytes(c.block);
    EXPECT_EQ(setRaw(c.cap, c.conType, h), TWRC_FAILURE);
    EXPECT_EQ(app.sourceCondition(), c.condition);
    // The source does not take over the block of a MSG_SET, refused or not, so the test frees it.
    GlobalFree(h);
  }
  // A missing block gives the same condition as an empty one.
  EXPECT_EQ(setRaw(ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_LOWMEMORY);
  EXPECT_EQ(current(ICAP_PIXELTYPE), pixelType);
  EXPECT_EQ(get(ICAP_BRIGHTNESS).maxValue, bright.maxValue);
  EXPECT_EQ(get(CAP_AUTHOR).items[0].text, "BELVAN");
  // Two of the refused blocks were arrays for this list, so it must still be empty.
  EXPECT_TRUE(get(CAP_DEVICEEVENT).items.empty());

  // The largest array the containers count is read whole.
  std::vector<double> many(32767, TWDE_DEVICEREADY);
  // 32767 is the largest signed 16-bit number; the 40000 items refused above lie beyond it.
  EXPECT_EQ(set(CAP_DEVICEEVENT, CapContainer::Array(TWTY_UINT16, many)), TWRC_SUCCESS);
  EXPECT_EQ(get(CAP_DEVICEEVENT).items.size(), 32767u);
}

}  // namespace
