/*
 * Stores capability values in the byte layout of TWAIN's array, enumeration, one-value and range
 * containers, and keeps the containers in a list looked up by capability number. A container has
 * one block per form: conType_ selects the block in use, itemType_ the width and meaning of its
 * slots, and TwnValue carries single values in and out. Set the capability first, then the
 * container type, then the items, because a change of either of the first two clears the blocks.
 * The one-value block also receives the current value of an enumeration or range when the
 * container is handed out. Frame objects hold no edges of their own; they are views by index that
 * must be kept in step with the item count.
 */
#include "twain_source/Twncontainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/twain/Bytes.h"
#include "platform/win/GlobalMemory.h"

namespace {

constexpr std::size_t kOneValueSlot = 256;  // a TWTY_STR255 item
// Two bytes of item type and four of item count. An enumeration adds two 4-byte indexes, current
// and default, which makes 14.
constexpr std::size_t kArrayHeader = 6;
constexpr std::size_t kEnumHeader = 14;
// Two bytes of item type and five 4-byte values: 2 + 5 * 4 = 22.
constexpr std::size_t kRangeBlock = 22;
constexpr int kMaxItems = 32767;  // counts are handled as 16-bit signed numbers

// Offsets in the range block.
constexpr std::size_t kRangeMin = 2;
constexpr std::size_t kRangeMax = 6;
constexpr std::size_t kRangeStep = 10;
constexpr std::size_t kRangeDefault = 14;
constexpr std::size_t kRangeCurrent = 18;

using platform::twain::rd16;
using platform::twain::rd32;
using platform::twain::wr16;
using platform::twain::wr32;

// Relies on the string type codes being consecutive.
bool isStringType(TW_UINT16 t) {
  return t >= TWTY_STR32 && t <= TWTY_STR255;
}
bool isKnownType(TW_UINT16 t) {
  return t <= TWTY_STR255;
}

// A value read from a slot of `cap` bytes.
TwnValue readSlot(const std::uint8_t* p, std::size_t cap, TW_UINT16 type) {
  // At most four bytes are copied into a zeroed buffer, so a numeric read neither leaves a short
  // slot nor picks up stray bytes.
  std::uint8_t raw[4] = {0, 0, 0, 0};
  std::memcpy(raw, p, std::min<std::size_t>(cap, 4));
  switch (type) {
    case TWTY_INT8:
      return TwnValue(int(TW_INT8(raw[0])));
    case TWTY_INT16:
      return TwnValue(int(TW_INT16(rd16(raw))));
    case TWTY_INT32:
    case TWTY_UINT32:  // read back as a signed 32-bit value
      return TwnValue(int(TW_INT32(rd32(raw))));
    case TWTY_UINT8:
      return TwnValue(int(raw[0]));
    case TWTY_UINT16:
      return TwnValue(int(rd16(raw)));
    // Looks at all four bytes, matching writeSlot, which stores a Boolean as a 32-bit 1 or 0.
    case TWTY_BOOL:
      return TwnValue::Bool(rd32(raw) != 0);
    case TWTY_FIX32: {
      TW_FIX32 f;
      std::memcpy(&f, raw, 4);
      return TwnValue(FIX32ToFloat(f));
    }
    // A frame has no single value; its edges are reached through TTwnFrame.
    case TWTY_FRAME:
      return TwnValue(0);
    default: {
      const char* s = reinterpret_cast<const char*>(p);
      // The length is bounded by the slot, because text that fills it may lack a terminator.
      return TwnValue(std::string(s, strnlen(s, cap)));
    }
  }
}

// The low 32 bits of an integer value.
TW_UINT32 word32(const TwnValue& v) {
  // Negative numbers keep their two's complement bits, so -1 becomes 0xFFFFFFFF.
  return TW_UINT32(static_cast<unsigned long long>(v.asInteger()));
}

void writeSlot(std::uint8_t* p, std::size_t cap, TW_UINT16 type, const TwnValue& v) {
  if (isStringType(type)) {
    const std::string text = v.asText();
    // Clears what a longer earlier text left behind, and the copy stops one byte short so that a
    // terminator remains: a 34-byte slot takes 33 characters.
    std::memset(p, 0, cap);
    std::memcpy(p, text.data(), std::min(text.size(), cap - 1));
    return;
  }
  std::uint8_t raw[4];
  switch (type) {
    case TWTY_BOOL:
      wr32(raw, v.asBool() ? 1 : 0);
      break;
    case TWTY_FIX32: {
      const TW_FIX32 f = FloatToFIX32(v.asReal());
      std::memcpy(raw, &f, 4);
      break;
    }
    case TWTY_FRAME:
      // A plain value cannot describe a frame, so writing one zeroes all four edges.
      std::memset(p, 0, cap);
      return;
    default:
      // Narrow integers are stored as a full word and readSlot takes the low part back, without a
      // range check: 70000 written as TWTY_UINT16 reads back as 4464.
      wr32(raw, word32(v));
  }
  std::memcpy(p, raw, std::min<std::size_t>(cap, 4));
}

}  // namespace

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Infinities and NaN
// pass through, so callers must handle them before converting to an integer.
double RoundHalfEven(double x) {
  if (!std::isfinite(x)) return x;
  double r = std::floor(x);
  const double d = x - r;
  if (d > 0.5 || (d == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

// Changed: saturates at the ends of the type instead of overflowing.
TW_FIX32 FloatToFIX32(double x) {
  // Works on the number as one signed 16.16 integer: 1.5 becomes 98304, that is Whole 1 and Frac
  // 32768.
  double v = RoundHalfEven(x * 65536.0);
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, double(std::numeric_limits<TW_INT32>::min()),
                 double(std::numeric_limits<TW_INT32>::max()));
  const TW_INT32 i = TW_INT32(v);
  TW_FIX32 f;
  // The shift rounds down, so for negative numbers the fraction counts upwards from Whole: -0.25
  // is stored as Whole -1 and Frac 49152.
  f.Whole = TW_INT16(i >> 16);
  f.Frac = TW_UINT16(TW_UINT32(i) & 0xFFFF);
  return f;
}

// Rounds the fraction to four decimals to hide the 1/65536 grid. 0.1 is stored as Frac 6554, about
// 0.100006, and reads back as 0.1, which lets list lookups match the number originally set.
double FIX32ToFloat(TW_FIX32 f) {
  return double(f.Whole) + RoundHalfEven((double(f.Frac) / 65536.0 + 0.000005) * 10000.0) / 10000.0;
}

// --- TwnValue ---------------------------------------------------------------

TwnValue TwnValue::Bool(bool b) {
  TwnValue v;
  v.kind_ = Kind::Boolean;
  v.i_ = b ? 1 : 0;
  return v;
}

// Reals are rounded half to even rather than cut, and saturate at the ends of the type. Text and
// empty values give 0.
long long TwnValue::asInteger() const {
  switch (kind_) {
    case Kind::Integer:
    case Kind::Boolean:
      return i_;
    case Kind::Real: {
      const double r = RoundHalfEven(r_);
      if (std::isnan(r)) return 0;
      if (r <= double(std::numeric_limits<long long>::min()))
        return std::numeric_limits<long long>::min();
      // The largest long long is not exact as a double and rounds up to 2^63, so the test must be
      // >= to catch a value that the cast could not hold.
      if (r >= double(std::numeric_limits<long long>::max()))
        return std::numeric_limits<long long>::max();
      return static_cast<long long>(r);
    }
    default:
      return 0;
  }
}

double TwnValue::asReal() const {
  switch (kind_) {
    case Kind::Integer:
    case Kind::Boolean:
      return double(i_);
    case Kind::Real:
      return r_;
    default:
      return 0;
  }
}

bool TwnValue::asBool() const {
  // Text is true as soon as it is not empty, so "0" counts as true.
  if (kind_ == Kind::Text) return !s_.empty();
  return asReal() != 0;
}

std::string TwnValue::asText() const {
  switch (kind_) {
    case Kind::Text:
      return s_;
    case Kind::Integer:
    case Kind::Boolean:
      return std::to_string(i_);
    case Kind::Real: {
      char buf[64];
      // Six significant digits are kept: 1234567.0 turns into 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", r_);
      return buf;
    }
    default:
      return {};
  }
}

bool operator==(const TwnValue& a, const TwnValue& b) {
  // Numbers compare by value across their kinds, so integer 2 equals real 2.0, but a number never
  // equals its text form.
  if (a.isNumber() && b.isNumber()) return a.asReal() == b.asReal();
  if (a.isText() && b.isText()) return a.s_ == b.s_;
  return a.isEmpty() && b.isEmpty();
}

bool operator<(const TwnValue& a, const TwnValue& b) {
  if (a.isNumber() && b.isNumber()) return a.asReal() < b.asReal();
  if (a.isText() && b.isText()) return a.s_ < b.s_;
  // Values of different kinds are unordered: neither is less than the other.
  return false;
}

// --- TTwnFrame --------------------------------------------------------------

TTwnFrame::TTwnFrame(TTwnContainer* owner, int item) : owner_(owner), item_(item) {}

// The slot is looked up on each access instead of being remembered, since the owner's block may be
// reallocated or replaced. The edges lie four bytes apart in the order left, top, right, bottom; a
// vanished slot reads as 0.
double TTwnFrame::edge(int which) const {
  const std::uint8_t* slot = owner_->frameSlot(item_);
  if (!slot) return 0;
  TW_FIX32 f;
  std::memcpy(&f, slot + 4 * which, 4);
  return FIX32ToFloat(f);
}

void TTwnFrame::setEdge(int which, double v) {
  std::uint8_t* slot = owner_->frameSlot(item_);
  // Without a slot the write is dropped silently.
  if (!slot) return;
  const TW_FIX32 f = FloatToFIX32(v);
  std::memcpy(slot + 4 * which, &f, 4);
}

double TTwnFrame::GetLeft() const {
  return edge(0);
}
double TTwnFrame::GetTop() const {
  return edge(1);
}
double TTwnFrame::GetRight() const {
  return edge(2);
}
double TTwnFrame::GetBottom() const {
  return edge(3);
}
void TTwnFrame::SetLeft(double v) {
  setEdge(0, v);
}
void TTwnFrame::SetTop(double v) {
  setEdge(1, v);
}
void TTwnFrame::SetRight(double v) {
  setEdge(2, v);
}
void TTwnFrame::SetBottom(double v) {
  setEdge(3, v);
}

// --- TTwnContainer ----------------------------------------------------------

TTwnContainer::TTwnContainer(TTwnContainerList* owner)
    : owner_(owner), oneValueBlock_(2 + kOneValueSlot, 0) {
  wr16(oneValueBlock_.data(), itemType_);
}

TTwnContainer::~TTwnContainer() {
  Clear();
}

TW_UINT16 TTwnContainer::GetCapDataType(TW_UINT16 cap) {
  // Ranges include both ends. They serve runs of codes, the switch single ones; the two do not
  // overlap, so their order does not matter.
  auto in = [cap](unsigned lo, unsigned hi) { return cap >= lo && cap <= hi; };
  switch (cap) {
    case 0x0001:
    case 0x1033:
    case 0x113E:
    case 0x1153:
      return TWTY_INT16;
    case 0x1032:
      return TWTY_INT32;
    case 0x1104:
      return TWTY_UINT8;
    case 0x1005:
    case 0x1006:
    case 0x1012:
    case 0x1017:
    case 0x1018:
    case 0x101D:
    case 0x1020:
    case 0x1022:
    case 0x1026:
    case 0x1029:
    case 0x1106:
    case 0x110C:
    case 0x110E:
    case 0x1110:
    case 0x111A:
    case 0x1122:
    case 0x1136:
    case 0x1138:
    case 0x113A:
    case 0x113B:
    case 0x1140:
    case 0x1142:
    case 0x1143:
    case 0x1201:
    case 0x1202:
      return TWTY_UINT16;
    case 0x1016:
    case 0x101E:
    case 0x1028:
    case 0x112E:
    case 0x1139:
    case 0x113C:
    case 0x113D:
    case 0x1141:
    case 0x1144:
    case 0x1145:
      return TWTY_UINT32;
    case 0x1002:
    case 0x1003:
    case 0x1021:
    case 0x1027:
    case 0x1030:
    case 0x1100:
    case 0x1107:
    case 0x110D:
    case 0x111B:
    case 0x112D:
    case 0x112F:
    case 0x1137:
    case 0x113F:
      return TWTY_BOOL;
    case 0x1101:
    case 0x1103:
    case 0x1105:
    case 0x1108:
    case 0x110A:
    case 0x1121:
    case 0x1130:
    case 0x1131:
      return TWTY_FIX32;
    case 0x1114:
      return TWTY_FRAME;
    case 0x1004:
    case 0x101F:
    case 0x1109:
      return TWTY_STR32;
    case 0x1000:
      return TWTY_STR128;
    case 0x1001:
    case 0x1024:
    case 0x102A:
    case 0x102B:
      return TWTY_STR255;
    default:
      break;
  }
  if (in(0x1019, 0x101C)) return TWTY_INT32;
  if (in(0x0100, 0x0103) || in(0x102C, 0x102E) || in(0x111C, 0x1120) || in(0x1126, 0x1128) ||
      in(0x112A, 0x112C) || in(0x1146, 0x1149))
    return TWTY_UINT16;
  if (in(0x1007, 0x100B) || in(0x100D, 0x1011) || in(0x1013, 0x1015) || in(0x1150, 0x1152))
    return TWTY_BOOL;
  if (in(0x1111, 0x1113) || in(0x1116, 0x1119) || in(0x1123, 0x1125)) return TWTY_FIX32;
  return TWTY_NONE;
}

int TTwnContainer::GetItemSize(TW_UINT16 type) {
  // A slot is at least four bytes wide, so 1 and 2-byte types also step by 4 in the list blocks.
  // Slot reads and writes of four bytes depend on this.
  return int(std::max<std::size_t>(TwainItemSize(type), 4));
}

void TTwnContainer::SetCapability(TW_UINT16 cap) {
  // Setting the same capability again keeps the stored values; only the item type is put back to
  // the one in the table.
  if (cap != capability_) Clear();
  capability_ = cap;
  SetItemType(GetCapDataType(cap));
}

void TTwnContainer::SetConType(TW_UINT16 type) {
  if (type != conType_) Clear();
  conType_ = type;
  // Runs even when the type stays the same. A list comes out with a count of 10, so AddItem would
  // append an eleventh; call SetNumItems(0) first to build one from empty.
  SetNumItems(10);
}

void TTwnContainer::SetItemType(TW_UINT16 type) {
  // Changed: every code that is not an item type is ignored, not only 99.
  if (!isKnownType(type)) return;
  // Re-fit the list blocks: a new slot size must not leave items pointing
  // beyond their block. Only the items the block really holds are kept.
  const std::size_t oldStride = std::size_t(GetItemSize(itemType_));
  const std::size_t newStride = std::size_t(GetItemSize(type));
  auto refit = [&](std::vector<std::uint8_t>& b, std::size_t header) {
    if (b.empty()) return;
    if (b.size() < header) b.resize(header, 0);
    // Whole items present at the old width. Ten 4-byte items in an enumeration occupy 54 bytes; at
    // a new width of 16 the block grows to 14 + 160 = 174. The bytes are not converted, so the
    // items must be written again.
    const std::size_t held = (b.size() - header) / oldStride;
    const std::size_t items =
        std::min<std::size_t>({std::size_t(rd32(b.data() + 2)), held, std::size_t(kMaxItems)});
    b.resize(header + items * newStride, 0);
  };
  refit(arrayBlock_, kArrayHeader);
  refit(enumBlock_, kEnumHeader);
  itemType_ = type;
  // Each block carries the item type in its first two bytes and has to agree with itemType_, as
  // the blocks are handed out as they are.
  for (auto* b : {&arrayBlock_, &enumBlock_, &oneValueBlock_, &rangeBlock_})
    if (b->size() >= 2) wr16(b->data(), type);
}

void TTwnContainer::resetOneValueItem() {
  oneValueBlock_.assign(2 + kOneValueSlot, 0);
  wr16(oneValueBlock_.data(), itemType_);
  // Marks a number as not set: signed integers read back as -1, TWTY_UINT16 as 65535. Frames and
  // texts stay zeroed.
  if (itemType_ <= TWTY_FIX32) wr32(oneValueBlock_.data() + 2, 0xFFFFFFFFu);
}

// Capability, container type and item type survive. Lists and ranges have no block afterwards, so
// GetNumItems returns -1 until SetNumItems creates one. Frame pointers given out earlier become
// invalid.
void TTwnContainer::Clear() {
  arrayBlock_.clear();
  enumBlock_.clear();
  rangeBlock_.clear();
  frames_.clear();
  resetOneValueItem();
}

// Null for one-value and range containers, which have no item list.
std::vector<std::uint8_t>* TTwnContainer::listBlock() {
  if (conType_ == TWON_ARRAY) return &arrayBlock_;
  if (conType_ == TWON_ENUMERATION) return &enumBlock_;
  return nullptr;
}

const std::vector<std::uint8_t>* TTwnContainer::listBlock() const {
  // Shares the lookup above; the block itself is not changed.
  return const_cast<TTwnContainer*>(this)->listBlock();
}

std::size_t TTwnContainer::listHeader() const {
  return conType_ == TWON_ENUMERATION ? kEnumHeader : kArrayHeader;
}

int TTwnContainer::listCapacity() const {
  const auto* b = listBlock();
  if (!b || b->size() < listHeader()) return 0;
  // Counts whole slots only, so a trailing part of an item is never addressed.
  return int(std::min<std::size_t>((b->size() - listHeader()) / std::size_t(GetItemSize(itemType_)),
                                   kMaxItems));
}

// Null for an index outside the list and for a container that is not a list. The pointer holds
// only until the block is resized or replaced.
std::uint8_t* TTwnContainer::itemSlot(int i) {
  auto* b = listBlock();
  if (!b || i < 0 || i >= GetNumItems()) return nullptr;
  return b->data() + listHeader() + std::size_t(i) * std::size_t(GetItemSize(itemType_));
}

const std::uint8_t* TTwnContainer::itemSlot(int i) const {
  return const_cast<TTwnContainer*>(this)->itemSlot(i);
}

void TTwnContainer::fitListBlock(int items) {
  auto* b = listBlock();
  if (!b) return;
  const std::size_t needed =
      listHeader() + std::size_t(items) * std::size_t(GetItemSize(itemType_));
  // Only grows the block. Lowering the count leaves the old bytes in place, and they reappear if
  // the count is raised again without writing the items.
  if (b->size() < needed) {
    try {
      b->resize(needed, 0);
    } catch (const std::length_error&) {
      // Callers then have one exception type to expect when memory for the list cannot be had.
      throw std::bad_alloc();
    }
  }
}

void TTwnContainer::SetNumItems(int n) {
  // A count outside 0 to 32767 is ignored and the list stays as it was.
  if (n < 0 || n > kMaxItems) return;
  if (conType_ == TWON_ARRAY || conType_ == TWON_ENUMERATION) {
    fitListBlock(n);
    auto* b = listBlock();
    // Written after the block has grown, so the count never promises more items than there is room
    // for.
    wr32(b->data() + 2, TW_UINT32(n));
    wr16(b->data(), itemType_);
  } else if (conType_ == TWON_RANGE) {
    if (rangeBlock_.empty()) rangeBlock_.assign(kRangeBlock, 0);
    wr16(rangeBlock_.data(), itemType_);
  }
  syncFrames();
}

int TTwnContainer::GetNumItems() const {
  if (conType_ == TWON_ARRAY || conType_ == TWON_ENUMERATION) {
    const auto* b = listBlock();
    if (!b || b->size() < listHeader()) return -1;
    // The stored count may come from a block made elsewhere, so it is held to what fits: a count
    // of 100 in a 54-byte enumeration with 4-byte slots gives 10.
    return int(std::min<TW_UINT32>(rd32(b->data() + 2), TW_UINT32(listCapacity())));
  }
  if (conType_ == TWON_ONEVALUE) return 1;
  if (conType_ == TWON_RANGE) return rangeBlock_.empty() ? -1 : 1;
  return -1;
}

TwnValue TTwnContainer::MissingValue() const {
  return isStringType(itemType_) ? TwnValue("") : TwnValue(-1);
}

TwnValue TTwnContainer::GetItem(int i) const {
  switch (conType_) {
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
      const std::uint8_t* slot = itemSlot(i);
      // An index outside the list gives an empty value, which differs from the -1 of an absent
      // range or unknown container type.
      return slot ? readSlot(slot, std::size_t(GetItemSize(itemType_)), itemType_) : TwnValue();
    }
    case TWON_ONEVALUE:
      return readSlot(oneValueBlock_.data() + 2, std::size_t(GetItemSize(itemType_)), itemType_);
    case TWON_RANGE:
      if (rangeBlock_.size() < kRangeBlock) return TwnValue(-1);
      return readSlot(rangeBlock_.data() + kRangeCurrent, 4, itemType_);
    default:
      return TwnValue(-1);
  }
}

void TTwnContainer::SetItem(int i, const TwnValue& v) {
  switch (conType_) {
    case TWON_ARRAY:
    case TWON_ENUMERATION:
      if (std::uint8_t* slot = itemSlot(i))
        writeSlot(slot, std::size_t(GetItemSize(itemType_)), itemType_, v);
      break;
    case TWON_ONEVALUE:
      writeSlot(oneValueBlock_.data() + 2, std::size_t(GetItemSize(itemType_)), itemType_, v);
      break;
    case TWON_RANGE:
      // Stores the current value as given; fitting it to bounds and step is left to
      // SetCurrentValue.
      if (rangeBlock_.size() >= kRangeBlock)
        writeSlot(rangeBlock_.data() + kRangeCurrent, 4, itemType_, v);
      break;
    default:
      break;
  }
}

// The stored index is returned unchecked, so callers compare it with GetNumItems before using it,
// as GetCurrentValue does.
int TTwnContainer::GetCurrentIndex() const {
  if (conType_ == TWON_ENUMERATION)
    return enumBlock_.size() >= kEnumHeader ? TW_INT32(rd32(enumBlock_.data() + 6)) : -1;
  return conType_ == TWON_ONEVALUE ? 0 : -1;
}

int TTwnContainer::GetDefaultIndex() const {
  if (conType_ == TWON_ENUMERATION)
    return enumBlock_.size() >= kEnumHeader ? TW_INT32(rd32(enumBlock_.data() + 10)) : -1;
  return conType_ == TWON_ONEVALUE ? 0 : -1;
}

void TTwnContainer::SetCurrentIndex(int i) {
  // An index outside the list is ignored and the earlier choice stays.
  if (conType_ == TWON_ENUMERATION && i >= 0 && i < GetNumItems())
    wr32(enumBlock_.data() + 6, TW_UINT32(i));
}

void TTwnContainer::SetDefaultIndex(int i) {
  if (conType_ == TWON_ENUMERATION && i >= 0 && i < GetNumItems())
    wr32(enumBlock_.data() + 10, TW_UINT32(i));
}

TwnValue TTwnContainer::GetCurrentValue() const {
  switch (conType_) {
    case TWON_ENUMERATION: {
      const int i = GetCurrentIndex();
      return i >= 0 && i < GetNumItems() ? GetItem(i) : MissingValue();
    }
    case TWON_ONEVALUE:
    case TWON_RANGE:
      return GetItem(0);
    default:
      return MissingValue();
  }
}

TwnValue TTwnContainer::GetDefaultValue() const {
  switch (conType_) {
    case TWON_ENUMERATION: {
      const int i = GetDefaultIndex();
      return i >= 0 && i < GetNumItems() ? GetItem(i) : MissingValue();
    }
    case TWON_ONEVALUE:
      // A one-value container has a single slot, which serves as current and default value alike;
      // setting either one changes both.
      return GetItem(0);
    case TWON_RANGE:
      if (rangeBlock_.size() < kRangeBlock) return MissingValue();
      return readSlot(rangeBlock_.data() + kRangeDefault, 4, itemType_);
    default:
      return MissingValue();
  }
}

// Fits a value to the range before storing it at the given offset. Bounds and step must already be
// set, since they are read from the block here.
void TTwnContainer::rangeRule(std::size_t offset, const TwnValue& value) {
  if (rangeBlock_.size() < kRangeBlock) return;
  const double min = GetMinValue().asReal();
  const double max = GetMaxValue().asReal();
  const double step = GetStepValue().asReal();
  double v = value.asReal();
  if (std::isnan(v)) return;
  if (v < min) v = min;
  if (v > max) v = max;
  if (step != 0) {
    // Steps count from the minimum. With 50 to 600 in steps of 100, 370 lies 3.2 steps up and
    // becomes 350. 600 lies 5.5 steps up, rounds to 6 and gives 650, which the next line brings
    // back to 600.
    v = min + RoundHalfEven((v - min) / step) * step;
    if (v > max) v = max;
  }
  writeSlot(rangeBlock_.data() + offset, 4, itemType_, TwnValue(v));
}

void TTwnContainer::SetCurrentValue(const TwnValue& v) {
  switch (conType_) {
    case TWON_ONEVALUE:
      SetItem(0, v);
      break;
    case TWON_RANGE:
      rangeRule(kRangeCurrent, v);
      break;
    case TWON_ENUMERATION:
      // Only a value already in the list can be chosen; another one leaves the index alone.
      if (const int i = GetItemListIndexFrom(v); i >= 0) SetCurrentIndex(i);
      break;
    default:
      break;
  }
}

void TTwnContainer::SetDefaultValue(const TwnValue& v) {
  switch (conType_) {
    case TWON_ONEVALUE:
      SetItem(0, v);
      break;
    case TWON_RANGE:
      rangeRule(kRangeDefault, v);
      break;
    case TWON_ENUMERATION:
      if (const int i = GetItemListIndexFrom(v); i >= 0) SetDefaultIndex(i);
      break;
    default:
      break;
  }
}

namespace {
// The smallest (or largest) value a container offers; -1 for text and frames.
TwnValue ExtremeValue(const TTwnContainer& c, TW_UINT16 conType, TW_UINT16 itemType,
                      const std::vector<std::uint8_t>& rangeBlock, bool largest) {
  if (itemType == TWTY_FRAME || isStringType(itemType)) return TwnValue(-1);
  switch (conType) {
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
      const int n = c.GetNumItems();
      if (n <= 0) return TwnValue(-1);
      // Starting from the first item and comparing strictly means that the earliest of equal
      // values is returned.
      TwnValue best = c.GetItem(0);
      for (int i = 1; i < n; ++i)
        if (TwnValue v = c.GetItem(i); largest ? best < v : v < best) best = v;
      return best;
    }
    case TWON_ONEVALUE:
      return c.GetItem(0);
    case TWON_RANGE:
      if (rangeBlock.size() < kRangeBlock) return TwnValue(-1);
      return readSlot(rangeBlock.data() + (largest ? kRangeMax : kRangeMin), 4, itemType);
    default:
      return TwnValue(-1);
  }
}
}  // namespace

TwnValue TTwnContainer::GetMinValue() const {
  return ExtremeValue(*this, conType_, itemType_, rangeBlock_, false);
}

TwnValue TTwnContainer::GetMaxValue() const {
  return ExtremeValue(*this, conType_, itemType_, rangeBlock_, true);
}

void TTwnContainer::SetMinValue(const TwnValue& v) {
  // Current and default value are not refitted when a bound changes; that happens when they are
  // next set.
  if (conType_ == TWON_RANGE && rangeBlock_.size() >= kRangeBlock)
    writeSlot(rangeBlock_.data() + kRangeMin, 4, itemType_, v);
}

void TTwnContainer::SetMaxValue(const TwnValue& v) {
  if (conType_ == TWON_RANGE && rangeBlock_.size() >= kRangeBlock)
    writeSlot(rangeBlock_.data() + kRangeMax, 4, itemType_, v);
}

TwnValue TTwnContainer::GetStepValue() const {
  if (conType_ != TWON_RANGE || rangeBlock_.size() < kRangeBlock) return TwnValue(-1);
  return readSlot(rangeBlock_.data() + kRangeStep, 4, itemType_);
}

void TTwnContainer::SetStepValue(const TwnValue& v) {
  if (conType_ == TWON_RANGE && rangeBlock_.size() >= kRangeBlock)
    writeSlot(rangeBlock_.data() + kRangeStep, 4, itemType_, v);
}

// Writes a field without clamping or stepping, so the fields can be filled in whatever order suits
// the caller.
void TTwnContainer::WriteRangeValue(RangeField field, const TwnValue& v) {
  if (conType_ != TWON_RANGE || rangeBlock_.size() < kRangeBlock) return;
  // Indexed by the numeric value of RangeField, so the order here must follow that of its
  // enumerators.
  static constexpr std::size_t offsets[] = {kRangeMin, kRangeMax, kRangeStep, kRangeDefault,
                                            kRangeCurrent};
  writeSlot(rangeBlock_.data() + offsets[int(field)], 4, itemType_, v);
}

// Compares values as read back from their slots and returns the first match, so duplicates further
// on are not found.
int TTwnContainer::GetItemListIndexFrom(const TwnValue& v) const {
  if (conType_ != TWON_ARRAY && conType_ != TWON_ENUMERATION) return -1;
  const int n = GetNumItems();
  for (int i = 0; i < n; ++i)
    if (GetItem(i) == v) return i;
  return -1;
}

void TTwnContainer::AddItem(const TwnValue& v) {
  if (conType_ != TWON_ARRAY && conType_ != TWON_ENUMERATION) return;
  const int n = std::max(GetNumItems(), 0);
  // At 32767 items this call is ignored; SetItem then finds no slot for the index and the new
  // value is dropped.
  SetNumItems(n + 1);
  SetItem(n, v);
}

int TTwnContainer::DeleteItem(const TwnValue& v) {
  const int i = GetItemListIndexFrom(v);
  if (i < 0) return -1;
  auto* b = listBlock();
  const int n = GetNumItems();
  const std::size_t stride = std::size_t(GetItemSize(itemType_));
  std::uint8_t* first = b->data() + listHeader();
  // The later items move down by one slot. Source and target overlap, which is why memmove is
  // needed; for the last item the length is 0.
  std::memmove(first + std::size_t(i) * stride, first + std::size_t(i + 1) * stride,
               std::size_t(n - i - 1) * stride);
  wr32(b->data() + 2, TW_UINT32(n - 1));
  syncFrames();
  // The position counts from 1, so a removed first item gives 1, while -1 means that nothing was
  // found.
  return i + 1;
}

void TTwnContainer::AddFrame(double left, double top, double right, double bottom) {
  if (conType_ != TWON_ENUMERATION) return;
  const int n = std::max(GetNumItems(), 0);
  SetNumItems(n + 1);
  std::uint8_t* slot = itemSlot(n);
  if (!slot || GetItemSize(itemType_) < 16) return;
  // Same order as the edge numbers 0 to 3 that TTwnFrame uses.
  const TW_FIX32 edges[4] = {FloatToFIX32(left), FloatToFIX32(top), FloatToFIX32(right),
                             FloatToFIX32(bottom)};
  std::memcpy(slot, edges, 16);
  syncFrames();
}

int TTwnContainer::DeleteFrame(int i) {
  if (conType_ != TWON_ENUMERATION || capability_ != ICAP_FRAMES) return -1;
  if (i < 0 || i >= int(frames_.size()) || i >= GetNumItems()) return -1;
  auto* b = listBlock();
  const int n = GetNumItems();
  const std::size_t stride = std::size_t(GetItemSize(itemType_));
  std::uint8_t* first = b->data() + listHeader();
  std::memmove(first + std::size_t(i) * stride, first + std::size_t(i + 1) * stride,
               std::size_t(n - i - 1) * stride);
  wr32(b->data() + 2, TW_UINT32(n - 1));
  // Removes the wrapper of this very frame, so pointers to the other wrappers stay valid and keep
  // showing the same edges. Leaving it to syncFrames would drop the last wrapper instead.
  frames_.erase(frames_.begin() + i);
  // Wrappers refer to items by index: those after the removed one move down.
  for (std::size_t k = std::size_t(i); k < frames_.size(); ++k) frames_[k]->item_ = int(k);
  syncFrames();
  return i + 1;
}

TTwnFrame* TTwnContainer::GetFrame(int i) {
  if (capability_ != ICAP_FRAMES || i < 0 || i >= int(frames_.size())) return nullptr;
  // The container keeps ownership; the pointer lasts until the frame is removed or the container
  // is cleared.
  return frames_[std::size_t(i)].get();
}

std::uint8_t* TTwnContainer::frameSlot(int item) {
  if (GetItemSize(itemType_) < 16) return nullptr;
  // An item number of -1 stands for the single frame of a one-value container, which has no list
  // index.
  if (item < 0) return conType_ == TWON_ONEVALUE ? oneValueBlock_.data() + 2 : nullptr;
  return conType_ == TWON_ENUMERATION ? itemSlot(item) : nullptr;
}

// Brings the number of wrappers in line with the items, and to none for a capability other than
// ICAP_FRAMES. It adds and removes only at the end, so wrappers that remain keep their address and
// index.
void TTwnContainer::syncFrames() {
  std::size_t wanted = 0;
  if (capability_ == ICAP_FRAMES) {
    if (conType_ == TWON_ENUMERATION)
      wanted = std::size_t(std::max(GetNumItems(), 0));
    else if (conType_ == TWON_ONEVALUE)
      wanted = 1;
  }
  if (frames_.size() > wanted) frames_.resize(wanted);
  while (frames_.size() < wanted) {
    const int item = conType_ == TWON_ONEVALUE ? -1 : int(frames_.size());
    frames_.push_back(std::make_unique<TTwnFrame>(this, item));
  }
}

void TTwnContainer::setOneValueFromSlot(const std::uint8_t* slot, std::size_t size) {
  // Clearing the full slot first keeps the tail of a longer earlier value from showing behind a
  // shorter one.
  std::memset(oneValueBlock_.data() + 2, 0, kOneValueSlot);
  std::memcpy(oneValueBlock_.data() + 2, slot, std::min(size, kOneValueSlot));
}

// The span points into the container's own blocks, so it must be used or copied before the
// container changes. An array ignores oneValue.
std::span<const std::uint8_t> TTwnContainer::GetContainerPtr(bool oneValue) {
  switch (conType_) {
    case TWON_ARRAY:
      return arrayBlock_;
    case TWON_ENUMERATION: {
      wr16(oneValueBlock_.data(), itemType_);
      const int i = GetCurrentIndex();
      // The one-value copy is refreshed on every call, even when the full enumeration is returned.
      // Without a valid current item it goes back to its unset form.
      if (const std::uint8_t* slot = itemSlot(i))
        setOneValueFromSlot(slot, std::size_t(GetItemSize(itemType_)));
      else
        resetOneValueItem();
      if (oneValue) return oneValueBlock_;
      return enumBlock_;
    }
    case TWON_ONEVALUE:
      return oneValueBlock_;
    case TWON_RANGE:
      wr16(oneValueBlock_.data(), itemType_);
      if (rangeBlock_.size() >= kRangeBlock)
        setOneValueFromSlot(rangeBlock_.data() + kRangeCurrent, 4);
      if (oneValue) return oneValueBlock_;
      return rangeBlock_;
    default:
      return {};
  }
}

void TTwnContainer::AssignContainerPtr(TW_UINT16 cap, TW_UINT16 type,
                                       std::vector<std::uint8_t> block) {
  if (block.empty()) return;
  if (type != TWON_ARRAY && type != TWON_ENUMERATION && type != TWON_ONEVALUE && type != TWON_RANGE)
    return;
  // Clearing precedes the new types, so nothing from the former capability is left if the new
  // block is shorter or of another form.
  Clear();
  capability_ = cap;
  conType_ = type;
  const TW_UINT16 blockType = block.size() >= 2 ? rd16(block.data()) : itemType_;
  switch (type) {
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
      // A block cut short is extended with zeros, so that count and indexes can be read; missing
      // ones then read as 0.
      if (block.size() < listHeader()) block.resize(listHeader(), 0);
      (type == TWON_ARRAY ? arrayBlock_ : enumBlock_) = std::move(block);
      if (isKnownType(blockType)) itemType_ = blockType;
      wr16(oneValueBlock_.data(), itemType_);
      // An array has no current index, so its first item stands in as the one value.
      const int i = type == TWON_ARRAY ? 0 : GetCurrentIndex();
      if (const std::uint8_t* slot = itemSlot(i))
        setOneValueFromSlot(slot, std::size_t(GetItemSize(itemType_)));
      else
        resetOneValueItem();
      break;
    }
    case TWON_ONEVALUE:
      // Brought to the full 258 bytes, so that reads and writes of the longest text stay inside
      // whatever length came in.
      block.resize(2 + kOneValueSlot, 0);
      oneValueBlock_ = std::move(block);
      break;
    case TWON_RANGE:
      block.resize(kRangeBlock, 0);
      rangeBlock_ = std::move(block);
      wr16(oneValueBlock_.data(), blockType);
      setOneValueFromSlot(rangeBlock_.data() + kRangeCurrent, 4);
      break;
  }
  const TW_UINT16 oneType = rd16(oneValueBlock_.data());
  // A block with an unknown type code leaves the former item type in force, and the call below
  // writes that type into the blocks again.
  if (isKnownType(oneType)) itemType_ = oneType;
  SetItemType(itemType_);
  syncFrames();
}

bool TTwnContainer::ExtractOneValue(const TW_CAPABILITY& capability, void* out,
                                    std::size_t outSize) const {
  HGLOBAL h = capability.hContainer;
  const SIZE_T total = GlobalSize(h);
  if (total < 2 || !out) return false;
  auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
  if (!p) return false;
  const std::size_t size = TwainItemSize(rd16(p));
  // Uses the exact item size, not the slot width of at least four bytes: a 2-byte item needs a
  // block of 4 bytes and 2 bytes of room in out. A type without a size is refused.
  const bool ok = size != 0 && total >= 2 + size && outSize >= size;
  if (ok) std::memcpy(out, p + 2, size);
  GlobalUnlock(h);
  return ok;
}

void TTwnContainer::Assign(const TTwnContainer& other) {
  if (&other == this) return;
  Clear();
  capability_ = other.capability_;
  conType_ = other.conType_;
  itemType_ = other.itemType_;
  arrayBlock_ = other.arrayBlock_;
  enumBlock_ = other.enumBlock_;
  oneValueBlock_ = other.oneValueBlock_;
  rangeBlock_ = other.rangeBlock_;
  // Frames are built anew rather than copied, since each wrapper refers to the container that owns
  // it. The list owner is not taken over either.
  syncFrames();
}

// --- TTwnContainerList ------------------------------------------------------

TTwnContainerList::TTwnContainerList(void*) {}

TTwnContainerList::~TTwnContainerList() {
  Clear();
}

// The list keeps ownership; the pointer lasts until the entry is deleted or replaced by AddItem.
TTwnContainer* TTwnContainerList::GetItem(TW_UINT16 cap) const {
  for (const auto& c : items_)
    if (c->Capability() == cap) return c.get();
  return nullptr;
}

void TTwnContainerList::AddItem(TW_UINT16 cap, std::unique_ptr<TTwnContainer> container) {
  if (!container) return;
  // A container filled under a different capability loses its contents here, so give it its number
  // before filling it.
  container->SetCapability(cap);
  // Removing the old entry first keeps one container per capability, and makes earlier pointers to
  // that entry invalid.
  DeleteItem(cap);
  items_.push_back(std::move(container));
}

TTwnContainer* TTwnContainerList::CreateItem(TW_UINT16 cap) {
  try {
    auto container = std::make_unique<TTwnContainer>(this);
    // Taken before ownership moves into the list. Moving the unique_ptr does not move the
    // container, so the pointer stays good.
    TTwnContainer* raw = container.get();
    container->SetCapability(cap);
    AddItem(cap, std::move(container));
    return raw;
  } catch (...) {
    // A failure while building or adding, such as lack of memory, shows as null instead of an
    // exception, so callers must test the result.
    return nullptr;
  }
}

void TTwnContainerList::DeleteItem(TW_UINT16 cap) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if ((*it)->Capability() == cap) {
      items_.erase(it);
      // Erasing invalidates the iterator, so the loop must end here; with one entry per capability
      // there is nothing more to find.
      return;
    }
}

void TTwnContainerList::Clear() {
  while (!items_.empty()) items_.pop_back();
}

TTwnContainer* TTwnContainerList::Item(int index) const {
  // Positions follow the order of adding and shift when an entry is deleted, so an index should
  // not be kept across changes.
  return index >= 0 && index < int(items_.size()) ? items_[std::size_t(index)].get() : nullptr;
}
