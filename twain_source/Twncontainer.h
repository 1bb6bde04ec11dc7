// Capability containers of the data source: one capability's container with
// typed item access (TTwnContainer), the variant that reads an application's
// container (TTwnContainerSrc), the capability list (TTwnContainerList), the
// frame item wrapper (TTwnFrame) and the conversions between reals and
// TW_FIX32.
//
// The containers keep their items in memory blocks in the TWAIN container
// layouts, except that every item takes a slot of GetItemSize(ItemType)
// bytes (at least 4):
//   array        ItemType u16, NumItems u32, slots
//   enumeration  ItemType u16, NumItems u32, CurrentIndex u32, DefaultIndex u32, slots
//   range        ItemType u16, MinValue, MaxValue, StepSize, DefaultValue, CurrentValue (u32 each)
//   one value    ItemType u16, one slot of 256 bytes
// Item access never reaches beyond a block, whatever its header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/twain/Twain.h"

// TW_FIX32 of a real, rounded to the nearest 1/65536 with halves to even.
// Values beyond the type saturate at its ends; NaN gives 0.
TW_FIX32 FloatToFIX32(double x);
// The real of a TW_FIX32, its fraction rounded to four decimal places.
double FIX32ToFloat(TW_FIX32 f);

// Rounds to the nearest integer, halves to the even neighbour.
double RoundHalfEven(double x);

inline constexpr TW_UINT16 TWTY_NONE = 99;  // no item type

// The value through which all item access goes.
class TwnValue {
 public:
  enum class Kind : std::uint8_t { Empty, Integer, Real, Boolean, Text };

  TwnValue() = default;
  TwnValue(int v) : kind_(Kind::Integer), i_(v) {}
  TwnValue(long v) : kind_(Kind::Integer), i_(v) {}
  TwnValue(long long v) : kind_(Kind::Integer), i_(v) {}
  TwnValue(unsigned v) : kind_(Kind::Integer), i_(v) {}
  TwnValue(double v) : kind_(Kind::Real), r_(v) {}
  TwnValue(float v) : kind_(Kind::Real), r_(v) {}
  TwnValue(const char* s) : kind_(Kind::Text), s_(s ? s : "") {}
  TwnValue(std::string s) : kind_(Kind::Text), s_(std::move(s)) {}
  static TwnValue Bool(bool b);

  Kind kind() const { return kind_; }
  bool isEmpty() const { return kind_ == Kind::Empty; }
  bool isText() const { return kind_ == Kind::Text; }
  bool isNumber() const {
    return kind_ == Kind::Integer || kind_ == Kind::Real || kind_ == Kind::Boolean;
  }

  // Reals round to the nearest integer (halves to even); booleans are 0 and
  // 1; texts and empty give 0.
  long long asInteger() const;
  double asReal() const;
  bool asBool() const;  // a number other than 0, or a text that is not empty
  std::string asText() const;

  // Numbers compare by value, texts as texts; a number and a text, or empty
  // and anything else, are neither equal nor ordered.
  friend bool operator==(const TwnValue& a, const TwnValue& b);
  friend bool operator<(const TwnValue& a, const TwnValue& b);

 private:
  Kind kind_ = Kind::Empty;
  long long i_ = 0;
  double r_ = 0;
  std::string s_;
};

class TTwnContainer;
class TTwnContainerList;
class TTWAINSource;
class TSourceCaps;

// One TW_FRAME item of an ICAP_FRAMES container, referred to by its index so
// that it stays valid when the container's storage grows or moves.
class TTwnFrame {
 public:
  TTwnFrame(TTwnContainer* owner, int item);  // item -1: the one-value item

  double GetLeft() const;
  double GetTop() const;
  double GetRight() const;
  double GetBottom() const;
  void SetLeft(double v);
  void SetTop(double v);
  void SetRight(double v);
  void SetBottom(double v);

 private:
  friend class TTwnContainer;
  double edge(int which) const;
  void setEdge(int which, double v);
  TTwnContainer* owner_;
  int item_;
};

class TTwnContainer {
 public:
  explicit TTwnContainer(TTwnContainerList* owner = nullptr);
  virtual ~TTwnContainer();
  TTwnContainer(const TTwnContainer&) = delete;
  TTwnContainer& operator=(const TTwnContainer&) = delete;

  TW_UINT16 Capability() const { return capability_; }
  TW_UINT16 ConType() const { return conType_; }
  TW_UINT16 ItemType() const { return itemType_; }
  // The MSG_QUERYSUPPORT mask; -1 means every operation.
  TW_INT32 QuerySupport = -1;

  void SetCapability(TW_UINT16 cap);
  void SetConType(TW_UINT16 type);
  void SetItemType(TW_UINT16 type);
  static TW_UINT16 GetCapDataType(TW_UINT16 cap);
  static int GetItemSize(TW_UINT16 type);

  void Clear();
  void SetNumItems(int n);
  int GetNumItems() const;
  TwnValue GetItem(int i) const;
  void SetItem(int i, const TwnValue& v);
  int GetCurrentIndex() const;
  int GetDefaultIndex() const;
  void SetCurrentIndex(int i);
  void SetDefaultIndex(int i);
  TwnValue GetCurrentValue() const;
  void SetCurrentValue(const TwnValue& v);
  TwnValue GetDefaultValue() const;
  void SetDefaultValue(const TwnValue& v);
  TwnValue GetMinValue() const;
  TwnValue GetMaxValue() const;
  void SetMinValue(const TwnValue& v);
  void SetMaxValue(const TwnValue& v);
  int GetItemListIndexFrom(const TwnValue& v) const;
  void AddItem(const TwnValue& v);
  int DeleteItem(const TwnValue& v);
  void AddFrame(double left, double top, double right, double bottom);
  int DeleteFrame(int i);
  TTwnFrame* GetFrame(int i);
  int GetFrameCount() const { return int(frames_.size()); }
  // Copies the item of the one value that capability.hContainer holds into
  // out, at the item type's TWAIN size. Changed: the caller gives the size of
  // out, and the block is read only within its GlobalSize; false when the
  // item does not fit or the block cannot be read.
  bool ExtractOneValue(const TW_CAPABILITY& capability, void* out, std::size_t outSize) const;
  virtual void Assign(const TTwnContainer& other);

  // The value a container answers when it has none for the item type.
  TwnValue MissingValue() const;

 protected:
  // The block of the container type; for an enumeration or a range the one
  // value is refreshed from the current item first, and returned instead
  // when oneValue is set. An array always gives its array block.
  std::span<const std::uint8_t> GetContainerPtr(bool oneValue);
  TwnValue GetStepValue() const;
  void SetStepValue(const TwnValue& v);
  // Takes a block in the layout of `type` as the container's storage.
  virtual void AssignContainerPtr(TW_UINT16 cap, TW_UINT16 type, std::vector<std::uint8_t> block);

 private:
  friend class TTwnFrame;
  friend class TTWAINSource;
  friend class TSourceCaps;

  enum class RangeField { Min, Max, Step, Default, Current };
  // Writes one value of a range as it is, without the range rule.
  void WriteRangeValue(RangeField field, const TwnValue& v);

  std::vector<std::uint8_t>* listBlock();
  const std::vector<std::uint8_t>* listBlock() const;
  std::size_t listHeader() const;
  int listCapacity() const;  // items that fit in the list block
  std::uint8_t* itemSlot(int i);
  const std::uint8_t* itemSlot(int i) const;
  void fitListBlock(int items);
  void setOneValueFromSlot(const std::uint8_t* slot, std::size_t size);
  void resetOneValueItem();
  void syncFrames();
  void rangeRule(std::size_t offset, const TwnValue& v);
  std::uint8_t* frameSlot(int item);

  TTwnContainerList* owner_;
  TW_UINT16 capability_ = 0;
  TW_UINT16 conType_ = TWON_ONEVALUE;
  TW_UINT16 itemType_ = TWTY_UINT16;
  std::vector<std::uint8_t> arrayBlock_;
  std::vector<std::uint8_t> enumBlock_;
  std::vector<std::uint8_t> oneValueBlock_;
  std::vector<std::uint8_t> rangeBlock_;
  std::vector<std::unique_ptr<TTwnFrame>> frames_;
};

// A container read from an application's TW_CAPABILITY.
class TTwnContainerSrc : public TTwnContainer {
 public:
  using TTwnContainer::AssignContainerPtr;
  using TTwnContainer::GetContainerPtr;
  using TTwnContainer::GetStepValue;
  using TTwnContainer::TTwnContainer;
  void SetStepValue(const TwnValue& v) { TTwnContainer::SetStepValue(v); }
};

// The source's capabilities, keyed by capability number.
class TTwnContainerList {
 public:
  explicit TTwnContainerList(void* owner = nullptr);
  ~TTwnContainerList();
  TTwnContainerList(const TTwnContainerList&) = delete;
  TTwnContainerList& operator=(const TTwnContainerList&) = delete;

  // The first container with that capability number, or null.
  TTwnContainer* GetItem(TW_UINT16 cap) const;
  void AddItem(TW_UINT16 cap, std::unique_ptr<TTwnContainer> container);
  // A new container owned by the list; null when it cannot be made.
  TTwnContainer* CreateItem(TW_UINT16 cap);
  void DeleteItem(TW_UINT16 cap);
  void Clear();
  int GetCount() const { return int(items_.size()); }
  TTwnContainer* Item(int index) const;

 private:
  std::vector<std::unique_ptr<TTwnContainer>> items_;
};
