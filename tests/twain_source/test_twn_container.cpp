// Capability containers and the FIX32 conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/win/GlobalMemory.h"
#include "twain_source/Twncontainer.h"

namespace {

// A FIX32 is Whole + Frac / 65536 with Frac unsigned, so a negative number is stored as the next
// lower whole plus a positive fraction: -2.5 is -3 + 0x8000 / 65536. Rounding is done on the count
// of 65536ths: 0.1 gives 6553.6, hence 6554 or 0x199A, and -1.5 / 65536 goes to -2 units, stored
// as -1 and 0xFFFE. NaN becomes zero rather than a limit.
TEST(Fix32, ConvertsWithHalvesToEvenAndSaturates) {
  struct Case {
    double x;
    TW_INT16 whole;
    TW_UINT16 frac;
  } cases[] = {
      {-2.5, -3, 0x8000},
      {300.0, 300, 0},
      {0.1, 0, 0x199A},
      {0.5 / 65536, 0, 0},  // half: to the even 0
      {1.5 / 65536, 0, 2},  // half: to the even 2
      {-0.5 / 65536, 0, 0},
      {-1.5 / 65536, -1, 0xFFFE},
      {32767.999995, 32767, 0xFFFF},  // rounds up past the top: saturates
      {40000.0, 32767, 0xFFFF},
      {-40000.0, -32768, 0},
      {std::numeric_limits<double>::infinity(), 32767, 0xFFFF},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
  };
  for (const auto& c : cases) {
    const TW_FIX32 f = FloatToFIX32(c.x);
    EXPECT_EQ(f.Whole, c.whole) << c.x;
    EXPECT_EQ(f.Frac, c.frac) << c.x;
  }
}

TEST(Fix32, ToRealRoundsTheFractionToFourPlaces) {
  EXPECT_DOUBLE_EQ(FIX32ToFloat({0, 0x8000}), 0.5);
  EXPECT_DOUBLE_EQ(FIX32ToFloat({0, 0x1999}), 0.1);
  EXPECT_DOUBLE_EQ(FIX32ToFloat({-3, 0x8000}), -2.5);
  EXPECT_DOUBLE_EQ(FIX32ToFloat(FloatToFIX32(150.04)), 150.04);
  EXPECT_DOUBLE_EQ(FIX32ToFloat(FloatToFIX32(118.1)), 118.1);
}

TEST(TwnContainer, NewEnumerationHasTenZeroItems) {
  TTwnContainer c;
  c.SetCapability(ICAP_PIXELTYPE);
  c.SetConType(TWON_ENUMERATION);
  ASSERT_EQ(c.GetNumItems(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(c.GetItem(i), TwnValue(0));
  // Shrinking drops the tail: index 3 now reads as an empty value, which is distinct from the zero
  // it held before.
  c.SetNumItems(3);
  EXPECT_EQ(c.GetNumItems(), 3);
  EXPECT_TRUE(c.GetItem(3).isEmpty());
  EXPECT_EQ(c.GetCurrentIndex(), 0);
}

TEST(TwnContainer, RangeClampsAndSnapsToTheStep) {
  TTwnContainerSrc c;
  c.SetCapability(ICAP_BRIGHTNESS);  // FIX32
  c.SetConType(TWON_RANGE);
  c.SetMinValue(1);
  c.SetMaxValue(100);
  c.SetStepValue(25);
  // Steps count from the minimum, not from zero: 1, 26, 51, 76, 101. For 60, (60 - 1) / 25 = 2.36
  // goes to step 2, so 51. Halves go to the even step: 63.5 is 2.5 steps and drops to 51, while
  // 88.5 is 3.5 steps and rises to 4. That lands on 101, so the limit has to be applied after the
  // snap as well, giving 100.
  const struct {
    double in, out;
  } cases[] = {{60, 51}, {0, 1}, {150, 100}, {63.5, 51}, {88.5, 100}, {100, 100}, {-5, 1}};
  for (const auto& k : cases) {
    c.SetCurrentValue(k.in);
    EXPECT_DOUBLE_EQ(c.GetCurrentValue().asReal(), k.out) << k.in;
  }
  c.SetDefaultValue(60);
  EXPECT_DOUBLE_EQ(c.GetDefaultValue().asReal(), 51);

  // A zero step has to bypass the snapping, which would otherwise divide by it.
  c.SetStepValue(0);
  c.SetCurrentValue(37.25);
  EXPECT_DOUBLE_EQ(c.GetCurrentValue().asReal(), 37.25) << "step 0 keeps any value in range";
}

TEST(TwnContainer, EnumerationCurrentValueMustBeAnItem) {
  TTwnContainer c;
  c.SetCapability(ICAP_UNITS);
  c.SetConType(TWON_ENUMERATION);
  c.SetNumItems(3);
  c.SetItem(0, 0);
  c.SetItem(1, 1);
  c.SetItem(2, 5);
  c.SetCurrentValue(5);
  EXPECT_EQ(c.GetCurrentIndex(), 2);
  // A value that matches no item leaves the selection where it was; nothing is added and no
  // nearest item is chosen.
  c.SetCurrentValue(7);
  EXPECT_EQ(c.GetCurrentIndex(), 2);
  EXPECT_EQ(c.GetCurrentValue(), TwnValue(5));
  EXPECT_EQ(c.GetMinValue(), TwnValue(0));
  EXPECT_EQ(c.GetMaxValue(), TwnValue(5));
  c.SetCurrentIndex(3);  // beyond the items: ignored
  EXPECT_EQ(c.GetCurrentIndex(), 2);
  // Later items close the gap, so the 5 moves from index 2 to index 1.
  EXPECT_EQ(c.DeleteItem(1), 2);
  EXPECT_EQ(c.GetNumItems(), 2);
  EXPECT_EQ(c.GetItem(1), TwnValue(5));
  EXPECT_EQ(c.DeleteItem(9), -1);
}

// The answer for a missing current value depends on the item type: -1 for numbers, a text for text
// items. The minimum does not make that distinction and is -1 even for texts.
TEST(TwnContainer, ArrayHasNoCurrentValue) {
  TTwnContainer numbers;
  numbers.SetCapability(CAP_SUPPORTEDCAPS);
  numbers.SetConType(TWON_ARRAY);
  EXPECT_EQ(numbers.GetCurrentValue(), TwnValue(-1));
  TTwnContainer texts;
  texts.SetCapability(ICAP_HALFTONES);
  texts.SetConType(TWON_ARRAY);
  EXPECT_EQ(texts.GetCurrentValue(), TwnValue(""));
  EXPECT_EQ(texts.GetMinValue(), TwnValue(-1));
}

TEST(TwnContainer, CapabilityDataTypes) {
  EXPECT_EQ(TTwnContainer::GetCapDataType(0x1114), TWTY_FRAME);
  EXPECT_EQ(TTwnContainer::GetCapDataType(0x0104), TWTY_NONE);
  EXPECT_EQ(TTwnContainer::GetCapDataType(CAP_XFERCOUNT), TWTY_INT16);
  EXPECT_EQ(TTwnContainer::GetCapDataType(0x101B), TWTY_INT32);
  EXPECT_EQ(TTwnContainer::GetCapDataType(0x1104), TWTY_UINT8);
  EXPECT_EQ(TTwnContainer::GetCapDataType(ICAP_BITDEPTH), TWTY_UINT16);
  EXPECT_EQ(TTwnContainer::GetCapDataType(0x1147), TWTY_UINT16);
  EXPECT_EQ(TTwnContainer::GetCapDataType(0x1139), TWTY_UINT32);
  EXPECT_EQ(TTwnContainer::GetCapDataType(CAP_INDICATORS), TWTY_BOOL);
  EXPECT_EQ(TTwnContainer::GetCapDataType(0x1012), TWTY_UINT16);
  EXPECT_EQ(TTwnContainer::GetCapDataType(ICAP_XRESOLUTION), TWTY_FIX32);
  EXPECT_EQ(TTwnContainer::GetCapDataType(ICAP_HALFTONES), TWTY_STR32);
  EXPECT_EQ(TTwnContainer::GetCapDataType(CAP_AUTHOR), TWTY_STR128);
  EXPECT_EQ(TTwnContainer::GetCapDataType(CAP_CAPTION), TWTY_STR255);

  // The number is stored even when no data type is known for it, so Capability and ItemType can
  // disagree afterwards.
  TTwnContainer c;
  c.SetCapability(ICAP_XRESOLUTION);
  c.SetCapability(0x0104);
  EXPECT_EQ(c.Capability(), 0x0104);
  EXPECT_EQ(c.ItemType(), TWTY_FIX32) << "an unknown number keeps the item type";
}

TEST(TwnContainer, ItemsReadAtTheirTypesWidth) {
  TTwnContainer c;
  c.SetConType(TWON_ONEVALUE);
  // Each input is cut to the width of the type set just before it and then read with that type's
  // sign: 200 as INT8 is 200 - 256 = -56, 300 as UINT8 is 300 - 256 = 44. UINT32 is the exception,
  // since its top value reads back as the signed -1. A number written to a frame item reads as 0.
  const struct {
    TW_UINT16 type;
    TwnValue in, out;
  } cases[] = {
      {TWTY_INT8, 200, -56},
      {TWTY_UINT8, 300, 44},
      {TWTY_INT16, 40000, -25536},
      {TWTY_UINT16, -1, 65535},
      {TWTY_UINT32, 4294967295LL, -1},
      {TWTY_BOOL, 7, TwnValue::Bool(true)},
      {TWTY_FIX32, 2.5, 2.5},
      {TWTY_FRAME, 9, 0},
      {TWTY_STR32, "Half tone 1", "Half tone 1"},
  };
  for (const auto& k : cases) {
    c.SetItemType(k.type);
    c.SetCurrentValue(k.in);
    EXPECT_EQ(c.GetCurrentValue(), k.out) << k.type;
  }
  c.SetItemType(TWTY_STR32);
  c.SetCurrentValue(std::string(50, 'y'));
  // The STR32 field is 34 bytes wide, which leaves 33 characters before the terminator.
  EXPECT_EQ(c.GetCurrentValue().asText().size(), 33u) << "texts are cut to their field";
}

TEST(TwnContainer, ContainerBlocksFollowTheProtocolLayouts) {
  TTwnContainerSrc c;
  c.SetCapability(ICAP_PIXELTYPE);
  c.SetConType(TWON_ENUMERATION);
  c.SetNumItems(2);
  c.SetItem(0, 2);
  c.SetItem(1, 1);
  c.SetCurrentIndex(1);
  auto block = c.GetContainerPtr(false);
  // Packed little-endian fields: item type in 2 bytes, then item count, current index and default
  // index in 4 bytes each, so the items start at offset 14.
  const std::uint8_t expect[] = {4, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0,
                                 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};  // slots of 4 bytes
  ASSERT_GE(block.size(), sizeof expect);
  EXPECT_EQ(std::memcmp(block.data(), expect, sizeof expect), 0);
  auto one = c.GetContainerPtr(true);
  ASSERT_GE(one.size(), 4u);
  EXPECT_EQ(one[0], 4);
  EXPECT_EQ(one[2], 1) << "the one value mirrors the current item";

  c.SetConType(TWON_RANGE);
  c.SetMinValue(1);
  c.SetMaxValue(9);
  c.SetStepValue(2);
  c.SetCurrentValue(5);
  auto range = c.GetContainerPtr(false);
  // The type takes 2 bytes and is followed by five 4-byte fields: minimum, maximum, step, default
  // and current. That makes 22 bytes with the maximum at offset 6, which is not 4-byte aligned,
  // hence the memcpy.
  ASSERT_EQ(range.size(), 22u);
  TW_INT32 max;
  std::memcpy(&max, range.data() + 6, 4);
  EXPECT_EQ(max, 9);
  EXPECT_EQ(c.GetContainerPtr(true)[2], 5);
}

TEST(TwnContainer, AssignedBlockBecomesTheStorage) {
  TTwnContainerSrc c;
  std::vector<std::uint8_t> block = {4, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0,
                                     0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  c.AssignContainerPtr(ICAP_UNITS, TWON_ENUMERATION, block);
  EXPECT_EQ(c.Capability(), ICAP_UNITS);
  EXPECT_EQ(c.ConType(), TWON_ENUMERATION);
  EXPECT_EQ(c.ItemType(), TWTY_UINT16);
  EXPECT_EQ(c.GetNumItems(), 3);
  // The header holds indexes, not values: current index 2 selects the 5 and default index 1
  // selects the 1.
  EXPECT_EQ(c.GetCurrentValue(), TwnValue(5));
  EXPECT_EQ(c.GetDefaultValue(), TwnValue(1));

  // A header that promises more items than the block holds reads no further.
  std::vector<std::uint8_t> lying = {4, 0, 0xFF, 0x7F, 0, 0, 1, 0, 0, 0};
  // The header claims 0x7FFF items, but after the 6 header bytes only 4 remain, room for a single
  // slot.
  c.AssignContainerPtr(ICAP_UNITS, TWON_ARRAY, lying);
  EXPECT_EQ(c.GetNumItems(), 1);
  EXPECT_EQ(c.GetItem(0), TwnValue(1));
  EXPECT_TRUE(c.GetItem(1).isEmpty());
}

TEST(TwnContainer, WiderItemTypeRefitsTheBlock) {
  TTwnContainer c;
  c.SetConType(TWON_ENUMERATION);  // ten 4-byte slots
  c.SetItemType(TWTY_STR255);
  EXPECT_EQ(c.GetNumItems(), 10);
  // The last slot is the telling one: with the old 4-byte slots the whole block was 14 + 40 bytes,
  // far too short for this text.
  c.SetItem(9, std::string(300, 'z'));
  EXPECT_EQ(c.GetItem(9).asText().size(), 255u);
}

TEST(TwnContainer, FrameWrappersSurviveGrowthAndDeletion) {
  TTwnContainer c;
  c.SetCapability(ICAP_FRAMES);
  c.SetConType(TWON_ENUMERATION);
  // Removes the ten items a new enumeration starts with, so that the added frames begin at index
  // 0.
  c.SetNumItems(0);
  c.AddFrame(0, 0, 8.5, 11);
  c.AddFrame(1, 2, 3, 4);
  ASSERT_EQ(c.GetFrameCount(), 2);
  TTwnFrame* second = c.GetFrame(1);
  ASSERT_NE(second, nullptr);
  // A wrapper holding the address of its frame data would dangle after this growth; second must
  // still reach its own frame.
  for (int i = 0; i < 200; ++i) c.AddFrame(i, i, i, i);  // the storage moves
  EXPECT_DOUBLE_EQ(c.GetFrame(0)->GetRight(), 8.5);
  EXPECT_DOUBLE_EQ(second->GetBottom(), 4);
  // The result is not the number of frames left, which is 201 here; -1 reports an index that does
  // not exist.
  EXPECT_EQ(c.DeleteFrame(0), 1);
  EXPECT_EQ(c.GetFrame(0), second) << "the wrapper follows its item";
  EXPECT_DOUBLE_EQ(second->GetLeft(), 1);
  // Writing through the wrapper changes the container's own item, not a private copy.
  second->SetTop(2.25);
  EXPECT_DOUBLE_EQ(c.GetFrame(0)->GetTop(), 2.25);
  EXPECT_EQ(c.DeleteFrame(500), -1);

  TTwnContainer other;
  other.SetCapability(ICAP_UNITS);
  other.SetConType(TWON_ENUMERATION);
  EXPECT_EQ(other.GetFrame(0), nullptr);
  EXPECT_EQ(other.DeleteFrame(0), -1);
}

TEST(TwnContainer, ExtractOneValueStaysInsideTheBlock) {
  // GHND memory is movable and zeroed: it needs a lock for each access, and the bytes not set
  // below stay 0. The test keeps ownership of the handle and frees it at the end.
  HGLOBAL h = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  p[0] = TWTY_UINT16;
  p[2] = 0x34;
  p[3] = 0x12;
  GlobalUnlock(h);
  TW_CAPABILITY cap{ICAP_UNITS, TWON_ONEVALUE, h};
  TTwnContainer c;
  TW_UINT16 out = 0;
  EXPECT_TRUE(c.ExtractOneValue(cap, &out, sizeof out));
  EXPECT_EQ(out, 0x1234);
  std::uint8_t small = 0;
  // A destination smaller than the item is refused outright instead of receiving a truncated
  // value.
  EXPECT_FALSE(c.ExtractOneValue(cap, &small, 1));
  p = static_cast<std::uint8_t*>(GlobalLock(h));
  p[0] = TWTY_STR255;  // a text item that cannot fit in 6 bytes
  GlobalUnlock(h);
  char text[256];
  EXPECT_FALSE(c.ExtractOneValue(cap, text, sizeof text));
  GlobalFree(h);
}

TEST(TwnContainerList, AddingAnExistingNumberReplacesAndFreesTheOld) {
  static int destroyed = 0;
  // The list holds its entries as TTwnContainer, so this destructor is reached only because the
  // base destructor is virtual.
  struct Counted : TTwnContainer {
    ~Counted() override { ++destroyed; }
  };
  TTwnContainerList list;
  TTwnContainer* first = list.CreateItem(ICAP_UNITS);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ItemType(), TWTY_UINT16);
  list.AddItem(ICAP_PIXELTYPE, std::make_unique<Counted>());
  EXPECT_EQ(list.GetCount(), 2);
  list.AddItem(ICAP_PIXELTYPE, std::make_unique<TTwnContainer>());
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list.GetCount(), 2);
  // Pointers handed out by CreateItem stay valid while other numbers are added or replaced.
  EXPECT_EQ(list.GetItem(ICAP_UNITS), first);
  list.DeleteItem(ICAP_UNITS);
  EXPECT_EQ(list.GetItem(ICAP_UNITS), nullptr);
  // A null container adds no entry: the count stays at the one left after the deletion above.
  list.AddItem(CAP_AUTHOR, nullptr);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(TwnContainer, AssignCopiesEveryBlock) {
  TTwnContainer a;
  a.SetCapability(ICAP_XRESOLUTION);
  a.SetConType(TWON_RANGE);
  a.SetMinValue(0.1);
  a.SetMaxValue(100);
  a.SetCurrentValue(50);
  a.QuerySupport = 3;
  TTwnContainer b;
  b.Assign(a);
  // Changing the source after the copy shows that the two share no storage.
  a.SetCurrentValue(20);
  EXPECT_EQ(b.Capability(), ICAP_XRESOLUTION);
  EXPECT_EQ(b.ConType(), TWON_RANGE);
  EXPECT_DOUBLE_EQ(b.GetCurrentValue().asReal(), 50);
  EXPECT_DOUBLE_EQ(b.GetMinValue().asReal(), 0.1);
  // QuerySupport is left out of the copy: b keeps its -1 although a holds 3.
  EXPECT_EQ(b.QuerySupport, -1);
}

}  // namespace
