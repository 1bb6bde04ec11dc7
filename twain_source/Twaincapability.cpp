// Capability negotiation of the TWAIN layer (DG_CONTROL / DAT_CAPABILITY).
#include <cstring>
#include <new>
#include <vector>

#include "platform/twain/Bytes.h"
#include "platform/win/GlobalMemory.h"
#include "twain_source/Twainsource.h"

namespace {

using platform::twain::rd16;
using platform::twain::rd32;
using platform::twain::wr16;
using platform::twain::wr32;

// Largest item count SetCapability takes from an application's array or enumeration: 32767 passes,
// 32768 is refused before any memory is allocated for it.
constexpr int kMaxItems = 32767;

// Relies on the text type codes being consecutive. Numbers and TWTY_FRAME fall outside the range.
bool isStringType(TW_UINT16 t) {
  return t >= TWTY_STR32 && t <= TWTY_STR255;
}

// A global block for an answer; unlocked by the caller.
struct AnswerBlock {
  HGLOBAL handle = nullptr;
  std::uint8_t* data = nullptr;

  // GHND memory is zero-filled, so bytes an answer does not write read as zero. The lock is held
  // until release() or the destructor. Call this once per block, since a second call would lose
  // the first handle.
  bool allocate(std::size_t bytes) {
    handle = GlobalAlloc(GHND, bytes);
    if (!handle) return false;
    data = static_cast<std::uint8_t*>(GlobalLock(handle));
    if (!data) {
      GlobalFree(handle);
      handle = nullptr;
      return false;
    }
    return true;
  }
  // Hands ownership to the caller. Clearing the handle keeps the destructor from freeing a block
  // the application is about to receive; data must not be used afterwards.
  HGLOBAL release() {
    GlobalUnlock(handle);
    HGLOBAL h = handle;
    handle = nullptr;
    return h;
  }
  // Covers the returns between allocate() and release(), such as GetCapability finding an
  // enumeration block that is too short.
  ~AnswerBlock() {
    if (handle) {
      GlobalUnlock(handle);
      GlobalFree(handle);
    }
  }
};

// Unlocks an application's block when the reading ends.
struct Locked {
  HGLOBAL handle;
  ~Locked() {
    if (handle) GlobalUnlock(handle);
  }
};

}  // namespace

// Distance between items in the containers' own blocks. TwainItemSize is the packed distance in
// the application's blocks, and the two must not be mixed: SetCapability reads at i * size and
// writes at i * stride.
int TTWAINSource::ItemStride(TW_UINT16 itemType) {
  return TTwnContainer::GetItemSize(itemType);
}

void TTWAINSource::ReadOneValueItem(const std::uint8_t* item, TW_UINT16 itemType,
                                    std::uint8_t* slot) {
  ReadListItem(item, itemType, slot);
}

// Widens a number to a 32-bit slot, keeping its sign: byte 0xFF becomes -1 as TWTY_INT8 but 255 as
// TWTY_UINT8. A frame is not read and yields -1. Texts are copied at their packed size, and an
// unknown type leaves the slot untouched.
void TTWAINSource::ReadListItem(const std::uint8_t* item, TW_UINT16 itemType, std::uint8_t* slot) {
  TW_INT32 v = 0;
  switch (itemType) {
    case TWTY_INT8:
      v = TW_INT8(item[0]);
      break;
    case TWTY_INT16:
    case TWTY_BOOL:
      v = TW_INT16(rd16(item));
      break;
    case TWTY_UINT8:
      v = item[0];
      break;
    case TWTY_UINT16:
      v = rd16(item);
      break;
    case TWTY_INT32:
    case TWTY_UINT32:
    // The 32 bits of a TWTY_FIX32 are kept raw; whole part and fraction are not converted.
    case TWTY_FIX32:
      v = TW_INT32(rd32(item));
      break;
    case TWTY_FRAME:
      v = -1;
      break;
    default:
      if (isStringType(itemType)) std::memcpy(slot, item, TwainItemSize(itemType));
      return;
  }
  wr32(slot, TW_UINT32(v));
}

// Narrows a slot by copying its first bytes, two for a TWTY_UINT16, so slots must hold their low
// bytes first. A frame writes nothing and leaves the zeros of the fresh block.
void TTWAINSource::WriteItem(std::uint8_t* item, TW_UINT16 itemType, const std::uint8_t* slot) {
  if (itemType == TWTY_FRAME) return;
  std::memcpy(item, slot, TwainItemSize(itemType));
}

// The capability is changed only once the block exists, so on TWCC_LOWMEMORY the application's
// fields stay as they were.
TW_UINT16 TTWAINSource::BuildOneValue(TW_CAPABILITY* capability, TW_UINT16 itemType,
                                      TW_INT32 value) {
  AnswerBlock block;
  if (!block.allocate(sizeof(TW_ONEVALUE))) return TWCC_LOWMEMORY;
  wr16(block.data, itemType);
  wr32(block.data + 2, TW_UINT32(value));
  capability->ConType = TWON_ONEVALUE;
  capability->hContainer = block.release();
  return TWCC_SUCCESS;
}

// The window names the supported capabilities first, and that list decides which containers are
// made. A failed creation throws; OpenDS then undoes the open and DS_Entry reports TWCC_BUMMER.
void TTWAINSource::BuildCapabilities() {
  TTwnContainer* supported = Capabilities.CreateItem(CAP_SUPPORTEDCAPS);
  if (!supported) throw std::bad_alloc();
  supported->SetItemType(TWTY_UINT16);
  supported->SetConType(TWON_ARRAY);
  supported->QuerySupport = TWQC_GET;
  FormSource->FillSupportedCaps(supported);
  std::vector<TW_UINT16> caps;
  for (int i = 0; i < supported->GetNumItems(); ++i) {
    const auto cap = TW_UINT16(supported->GetItem(i).asInteger());
    // The two list capabilities get their containers and contents by hand in this method, so the
    // general loops skip them.
    if (cap != CAP_SUPPORTEDCAPS && cap != CAP_EXTENDEDCAPS) caps.push_back(cap);
  }
  // Every container is created before the first is initialised, because InitCapability receives
  // the whole list and can then reach any other supported capability.
  for (TW_UINT16 cap : caps)
    if (!Capabilities.CreateItem(cap)) throw std::bad_alloc();
  for (TW_UINT16 cap : caps) FormSource->InitCapability(&Capabilities, cap);
  TTwnContainer* extended = Capabilities.CreateItem(CAP_EXTENDEDCAPS);
  if (!extended) throw std::bad_alloc();
  extended->SetItemType(TWTY_UINT16);
  extended->SetConType(TWON_ARRAY);
  extended->QuerySupport = TWQC_GET;
  FormSource->FillExtendedCaps(extended);
}

// False as well while CAP_EXTENDEDCAPS has no container, that is, before BuildCapabilities has
// run.
bool TTWAINSource::IsExtendedCap(TW_UINT16 cap) const {
  const TTwnContainer* extended = Capabilities.GetItem(CAP_EXTENDEDCAPS);
  return extended && extended->GetItemListIndexFrom(TwnValue(int(cap))) >= 0;
}

TW_UINT16 TTWAINSource::CapabilityMsg(const TTriplet& t) {
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  auto* capability = static_cast<TW_CAPABILITY*>(t.data);
  switch (t.MSG) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT: {
      ConditionCode = GetCapability(t);
      return ConditionCode == TWCC_SUCCESS ? TWRC_SUCCESS : TWRC_FAILURE;
    }
    case MSG_SET: {
      int result;
      // Before the source is enabled any capability may be negotiated. From 500 on only those
      // listed in CAP_EXTENDEDCAPS may, and the rest answer TWCC_SEQERROR.
      if (State < 500)
        result = SetCapability(t);
      else
        result = IsExtendedCap(capability->Cap) ? SetCapability(t) : TWCC_SEQERROR;
      // SetCapability returns 0, Adjusted (-1) or a positive condition code. Adjusted is no
      // failure: the application gets TWRC_CHECKSTATUS and should read back what is in force.
      if (result == 0 || result == Adjusted) {
        ConditionCode = TWCC_SUCCESS;
        return result == 0 ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
      }
      ConditionCode = TW_UINT16(result);
      return TWRC_FAILURE;
    }
    case MSG_RESET: {
      // This result stands when no window exists to supply the initial values.
      TW_UINT16 result = TWCC_BADCAP;
      if (FormSource) {
        FormSource->InitCapability(&Capabilities, capability->Cap);
        result = FormSource->CapabilityChanged(&Capabilities, capability->Cap);
      }
      // The reset value is answered like a MSG_GET. The triplet is rebuilt with that message
      // because GetCapability chooses the container by t.MSG.
      if (result == TWCC_SUCCESS)
        result = GetCapability(TTriplet{t.origin, t.DG, t.DAT, MSG_GET, t.data});
      ConditionCode = result;
      return result == TWCC_SUCCESS ? TWRC_SUCCESS : TWRC_FAILURE;
    }
    // The answer is the capability's TWQC_ flags in a single TWTY_INT32; the container type the
    // application asked for is ignored.
    case MSG_QUERYSUPPORT: {
      const TTwnContainer* c = Capabilities.GetItem(capability->Cap);
      ConditionCode = c ? BuildOneValue(capability, TWTY_INT32, c->QuerySupport) : TWCC_BADCAP;
      return ConditionCode == TWCC_SUCCESS ? TWRC_SUCCESS : TWRC_FAILURE;
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

// Chooses the answer's container type, fills a new block from the stored container and passes it
// to the application, which then has to free it.
TW_UINT16 TTWAINSource::GetCapability(const TTriplet& t) {
  auto* capability = static_cast<TW_CAPABILITY*>(t.data);
  TTwnContainer* c = Capabilities.GetItem(capability->Cap);
  if (!c) return TWCC_CAPUNSUPPORTED;
  const TW_UINT16 own = c->ConType();
  const TW_UINT16 asked = capability->ConType;
  TW_UINT16 type = own;
  if (asked >= TWON_ARRAY && asked <= TWON_RANGE) {
    // A request is met only for the container's own type or a single value. A range asked for as
    // an enumeration is still answered as a range; a type outside the four known ones also gets
    // the own type.
    type = (asked == own || asked == TWON_ONEVALUE) ? asked : own;
    if (capability->Cap == CAP_SUPPORTEDCAPS || capability->Cap == CAP_EXTENDEDCAPS)
      type = TWON_ARRAY;
  }
  // Comes after the choice above so that it wins: even the two list capabilities answer one value
  // to MSG_GETCURRENT and MSG_GETDEFAULT.
  if (t.MSG == MSG_GETCURRENT || t.MSG == MSG_GETDEFAULT) type = TWON_ONEVALUE;
  if (own < TWON_ARRAY || own > TWON_RANGE) return TWCC_BUMMER;
  // Catches a list capability whose container is not an array, since TWON_ARRAY was forced on it
  // above.
  if (type != TWON_ONEVALUE && type != own) return TWCC_BUMMER;

  const TW_UINT16 itemType = c->ItemType();
  const std::size_t size = TwainItemSize(itemType);
  if (size == 0) return TWCC_BUMMER;
  // A negative count would become a huge size when cast to size_t below.
  const int n = std::max(c->GetNumItems(), 0);
  AnswerBlock block;
  switch (type) {
    case TWON_ARRAY: {
      if (!block.allocate(10 + std::size_t(n) * size)) return TWCC_LOWMEMORY;
      wr16(block.data, itemType);
      wr32(block.data + 2, TW_UINT32(n));
      // Items start after the 2-byte type and 4-byte count: three TWTY_UINT16 items lie at offsets
      // 6, 8 and 10.
      for (int i = 0; i < n; ++i)
        WriteItem(block.data + 6 + std::size_t(i) * size, itemType, c->itemSlot(i));
      break;
    }
    case TWON_ENUMERATION: {
      if (!block.allocate(18 + std::size_t(n) * size)) return TWCC_LOWMEMORY;
      // Only the current and default index, at offsets 6 and 10, come from the container's own
      // block. Its items are spaced by stride, so they are repacked one by one from their slots.
      const auto enumBlock = c->GetContainerPtr(false);
      if (enumBlock.size() < 14) return TWCC_BUMMER;
      wr16(block.data, itemType);
      wr32(block.data + 2, TW_UINT32(n));
      wr32(block.data + 6, rd32(enumBlock.data() + 6));
      wr32(block.data + 10, rd32(enumBlock.data() + 10));
      for (int i = 0; i < n; ++i)
        WriteItem(block.data + 14 + std::size_t(i) * size, itemType, c->itemSlot(i));
      break;
    }
    case TWON_RANGE: {
      if (!block.allocate(sizeof(TW_RANGE))) return TWCC_LOWMEMORY;
      const auto range = c->GetContainerPtr(false);
      if (range.size() < sizeof(TW_RANGE)) return TWCC_BUMMER;
      wr16(block.data, itemType);
      // Five 32-bit fields follow the type. They have this width for every item type, so they are
      // copied whole: 2 + 20 = 22 bytes.
      std::memcpy(block.data + 2, range.data() + 2, 20);
      break;
    }
    case TWON_ONEVALUE: {
      if (!block.allocate(6 + size)) return TWCC_LOWMEMORY;
      wr16(block.data, itemType);
      if (own == TWON_ARRAY) {
        // An array has no current item: its one value is the first item, or
        // the missing value of an empty array.
        std::uint8_t slot[256] = {};
        // The buffer must hold the widest stride. Type codes up to TWTY_FIX32 are the numbers; a
        // missing text stays empty.
        if (const std::uint8_t* first = c->itemSlot(0))
          std::memcpy(slot, first, std::size_t(ItemStride(itemType)));
        else if (itemType <= TWTY_FIX32)
          wr32(slot, 0xFFFFFFFFu);
        WriteItem(block.data + 2, itemType, slot);
      } else if (t.MSG == MSG_GETDEFAULT) {
        // The default is answered through the current value, which is put
        // back exactly as it was afterwards.
        TTwnContainer saved;
        saved.Assign(*c);
        c->SetCurrentValue(c->GetDefaultValue());
        const auto one = c->GetContainerPtr(true);
        WriteItem(block.data + 2, itemType, one.data() + 2);
        c->Assign(saved);
      } else {
        // With true the container gives its one-value form, type first, so the value starts at
        // offset 2 whatever the container's own type is.
        const auto one = c->GetContainerPtr(true);
        WriteItem(block.data + 2, itemType, one.data() + 2);
      }
      break;
    }
  }
  // Reached only on success, so a failed request leaves the application's container type and
  // handle alone.
  capability->ConType = type;
  capability->hContainer = block.release();
  return TWCC_SUCCESS;
}

// Copies the application's block into a temporary container with widened slots, then negotiates
// that against the stored one. Returns 0, Adjusted or a condition code.
int TTWAINSource::SetCapability(const TTriplet& t) {
  auto* capability = static_cast<TW_CAPABILITY*>(t.data);
  TTwnContainer* source = Capabilities.GetItem(capability->Cap);
  if (!source) return TWCC_CAPUNSUPPORTED;
  if (source->QuerySupport == 0) return TWCC_CAPBADOPERATION;
  std::unique_ptr<TTwnContainerSrc> app(new (std::nothrow) TTwnContainerSrc(nullptr));
  if (!app) return TWCC_LOWMEMORY;
  app->SetCapability(source->Capability());
  app->SetConType(capability->ConType);

  // Changed: the application's block is read only within its GlobalSize, and
  // unknown item types are refused.
  HGLOBAL handle = capability->hContainer;
  // Every length check below is measured against this size, never against a count the application
  // wrote.
  const std::size_t total = GlobalSize(handle);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(handle));
  if (!p) return TWCC_LOWMEMORY;
  // Unlocks on each return from here on. The block still belongs to the application and is not
  // freed.
  Locked locked{handle};
  const TW_UINT16 conType = capability->ConType;
  if (conType != TWON_ARRAY && conType != TWON_ENUMERATION && conType != TWON_ONEVALUE &&
      conType != TWON_RANGE)
    return TWCC_BUMMER;
  if (total < 2) return TWCC_BADVALUE;
  const TW_UINT16 itemType = rd16(p);
  const std::size_t size = TwainItemSize(itemType);
  if (size == 0) return TWCC_BADVALUE;
  // Texts are not taken for numbers nor numbers for texts.
  if (isStringType(itemType) != isStringType(source->ItemType())) return TWCC_BADVALUE;
  const std::size_t stride = std::size_t(ItemStride(itemType));

  std::vector<std::uint8_t> block;
  try {
    switch (conType) {
      case TWON_ONEVALUE:
        // Only the packed item must be present: 4 bytes are enough for a TWTY_UINT16. The copy
        // gets a full 256-byte slot so that the longest text fits.
        if (total < 2 + size) return TWCC_BADVALUE;
        block.assign(2 + 256, 0);
        wr16(block.data(), itemType);
        ReadOneValueItem(p + 2, itemType, block.data() + 2);
        break;
      case TWON_ARRAY:
      case TWON_ENUMERATION: {
        const std::size_t header = conType == TWON_ARRAY ? 6 : 14;
        if (total < header) return TWCC_BADVALUE;
        // Held in 64 bits so that n * size cannot overflow. In a 100-byte array block 94 bytes
        // remain for items, so 47 of TWTY_UINT16 pass and 48 do not.
        const std::uint64_t n = rd32(p + 2);
        // More items than the containers count, or than the block holds.
        if (n > kMaxItems || n * size > total - header) return TWCC_BADVALUE;
        block.assign(header + n * stride, 0);
        // An enumeration's current and default index count items, not bytes, so they stay valid
        // when the items are spread to the wider stride.
        std::memcpy(block.data(), p, header);
        for (std::uint64_t i = 0; i < n; ++i)
          ReadListItem(p + header + i * size, itemType, block.data() + header + i * stride);
        break;
      }
      case TWON_RANGE:
        if (total < sizeof(TW_RANGE)) return TWCC_BADVALUE;
        // Range fields are already 32 bits wide and need no widening.
        block.assign(p, p + sizeof(TW_RANGE));
        break;
    }
  } catch (const std::bad_alloc&) {
    return TWCC_LOWMEMORY;
  }
  app->AssignContainerPtr(capability->Cap, conType, std::move(block));

  const int outcome = NegotiateContainer(source, app.get());
  // The window is told after Adjusted too, because the stored container may have changed then as
  // well. Its answer is not used here, unlike in MSG_RESET.
  if ((outcome == 0 || outcome == Adjusted) && FormSource)
    FormSource->CapabilityChanged(&Capabilities, capability->Cap);
  return outcome;
}

// The outer switch goes by the stored container, the inner ones by what the application sent.
// Adjusted can mean that nothing was taken.
int TTWAINSource::NegotiateContainer(TTwnContainer* source, TTwnContainerSrc* app) {
  const TW_UINT16 a = app->ConType();
  switch (source->ConType()) {
    case TWON_ARRAY:
      if (a != TWON_ARRAY) return TWCC_CAPUNSUPPORTED;
      // CAP_DEVICEEVENT is the one array an application can replace; others keep their contents.
      if (source->Capability() != CAP_DEVICEEVENT) return Adjusted;
      source->SetNumItems(app->GetNumItems());
      for (int i = 0; i < app->GetNumItems(); ++i) source->SetItem(i, app->GetItem(i));
      return 0;
    case TWON_ENUMERATION:
      switch (a) {
        case TWON_ARRAY:
          return Adjusted;
        case TWON_ENUMERATION: {
          const int r = MergeEnumCurrent(source, app);
          // The default is looked at only after the current value was accepted. If the default is
          // not listed, the new current value stays and the answer is Adjusted.
          return r == 0 ? MergeEnumDefault(source, app) : r;
        }
        case TWON_ONEVALUE: {
          // changed: a value the enumeration does not list is not taken, and the
          // application hears so (it was answered as success)
          const int r = FindInItemList(source, app->GetCurrentValue());
          if (r == 0) source->SetCurrentValue(app->GetCurrentValue());
          return r;
        }
        default:
          return ClampCurrentToRange(source, app);
      }
    case TWON_ONEVALUE:
      if (a == TWON_ARRAY) return Adjusted;
      // A single value has no list or limits to compare with, so the application's current value
      // is taken as it is.
      source->SetCurrentValue(app->GetCurrentValue());
      return 0;
    case TWON_RANGE:
      switch (a) {
        case TWON_ARRAY:
          return Adjusted;
        case TWON_ENUMERATION:
          return ClampCurrentToRange(source, app);
        case TWON_ONEVALUE:
          source->SetCurrentValue(app->GetCurrentValue());
          return 0;
        default: {
          // The current value is clamped to the old limits before these move. The first Adjusted
          // ends the merge: with a stored 0 to 100, an application minimum of -5 leaves 0 and its
          // maximum is not considered.
          int r = ClampCurrentToRange(source, app);
          if (r == 0) r = MergeRangeMin(source, app);
          if (r == 0) r = MergeRangeMax(source, app);
          return r;
        }
      }
    default:
      return 0;
  }
}

// The clamped value is written into app first and then copied to source. With limits 0 to 100, 120
// becomes 100 and the result is Adjusted.
int TTWAINSource::ClampCurrentToRange(TTwnContainer* source, TTwnContainerSrc* app) {
  int r = 0;
  const TwnValue current = app->GetCurrentValue();
  if (current < source->GetMinValue()) {
    app->SetCurrentValue(source->GetMinValue());
    r = Adjusted;
  } else if (source->GetMaxValue() < current) {
    app->SetCurrentValue(source->GetMaxValue());
    r = Adjusted;
  }
  source->SetCurrentValue(app->GetCurrentValue());
  return r;
}

int TTWAINSource::FindInItemList(TTwnContainer* source, const TwnValue& value) {
  return source->GetItemListIndexFrom(value) >= 0 ? 0 : Adjusted;
}

// An unlisted value changes nothing, so the stored current value is replaced only by an item of
// the list.
int TTWAINSource::MergeEnumCurrent(TTwnContainer* source, TTwnContainerSrc* app) {
  const TwnValue current = app->GetCurrentValue();
  const int r = FindInItemList(source, current);
  if (r == 0) source->SetCurrentValue(current);
  return r;
}

int TTWAINSource::MergeEnumDefault(TTwnContainer* source, TTwnContainerSrc* app) {
  const TwnValue deflt = app->GetDefaultValue();
  const int r = FindInItemList(source, deflt);
  if (r == 0) source->SetDefaultValue(deflt);
  return r;
}

// The new minimum is held within the stored limits, so negotiation can narrow a range but not
// widen it: with 0 to 100, -5 gives 0 and 150 gives 100.
int TTWAINSource::MergeRangeMin(TTwnContainer* source, TTwnContainerSrc* app) {
  int r = 0;
  const TwnValue min = app->GetMinValue();
  if (min < source->GetMinValue()) {
    app->SetMinValue(source->GetMinValue());
    r = Adjusted;
  } else if (source->GetMaxValue() < min) {
    app->SetMinValue(source->GetMaxValue());
    r = Adjusted;
  }
  source->SetMinValue(app->GetMinValue());
  return r;
}

// Must follow MergeRangeMin, as it compares with the minimum just stored. From 0 to 100, an
// application range of 40 to 20 first sets the minimum to 40 and then raises the maximum to 40.
int TTWAINSource::MergeRangeMax(TTwnContainer* source, TTwnContainerSrc* app) {
  int r = 0;
  const TwnValue max = app->GetMaxValue();
  if (source->GetMaxValue() < max) {
    app->SetMaxValue(source->GetMaxValue());
    r = Adjusted;
  } else if (max < source->GetMinValue()) {
    app->SetMaxValue(source->GetMinValue());
    r = Adjusted;
  }
  source->SetMaxValue(app->GetMaxValue());
  return r;
}
