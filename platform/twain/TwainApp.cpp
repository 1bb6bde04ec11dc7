/*
 * Translates capability values between C++ numbers or texts and the packed blocks of global memory
 * that TWAIN passes around, and runs one application session on top of that. Setting a capability
 * encodes a CapContainer, sends it and frees the block; getting one sends an empty request,
 * decodes the block that comes back and frees it. Every triplet leaves through toManager or
 * toSource, which share identity_ and source_. The manager has to be opened before a source, and
 * the two are closed in the reverse order.
 */
#include "platform/twain/Bytes.h"
#include "platform/twain/TwainApp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/twain/SourceManager.h"

namespace platform::twain {

namespace {


bool isText(TW_UINT16 type) {
  return type >= TWTY_STR32 && type <= TWTY_STR255;
}

// The 32-bit word of a number (two's complement for negative values).
TW_UINT32 toWord(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, double(std::numeric_limits<TW_INT32>::min()),
                 double(std::numeric_limits<TW_UINT32>::max()));
  return TW_UINT32(std::int64_t(std::llround(v)));
}

// One item at its TWAIN size.
void writeItem(std::uint8_t* p, TW_UINT16 type, const CapItem& item) {
  // The size must not be 0, or size - 1 below would wrap; EncodeContainer rejects such types
  // before it gets here.
  const std::size_t size = TwainItemSize(type);
  if (isText(type)) {
    // A text too long for its field is cut so that the terminator still fits.
    const std::size_t n = std::min(item.text.size(), size - 1);
    std::memcpy(p, item.text.data(), n);
    p[n] = 0;
    return;
  }
  switch (type) {
    case TWTY_FIX32: {
      const TW_FIX32 f = DoubleToFix32(item.number);
      std::memcpy(p, &f, 4);
      return;
    }
    case TWTY_FRAME:
      std::memset(p, 0, size);
      return;
    default: {
      const TW_UINT32 v = toWord(item.number);
      // A value too wide for the type loses its high bytes rather than saturating: 300 as
      // TWTY_UINT8 is 0x12C and is stored as 0x2C, or 44.
      std::memcpy(p, &v, size);  // little-endian: the low bytes
    }
  }
}

// Does no bounds check of its own; DecodeContainer has already made sure that a whole item lies at
// p.
CapItem readItem(const std::uint8_t* p, TW_UINT16 type) {
  CapItem item;
  switch (type) {
    case TWTY_INT8:
      item.number = TW_INT8(p[0]);
      break;
    case TWTY_UINT8:
      item.number = p[0];
      break;
    case TWTY_INT16:
      item.number = TW_INT16(rd16(p));
      break;
    case TWTY_UINT16:
    case TWTY_BOOL:
      item.number = rd16(p);
      break;
    case TWTY_INT32:
      item.number = TW_INT32(rd32(p));
      break;
    case TWTY_UINT32:
      item.number = rd32(p);
      break;
    case TWTY_FIX32: {
      TW_FIX32 f;
      std::memcpy(&f, p, 4);
      item.number = Fix32ToDouble(f);
      break;
    }
    case TWTY_FRAME:
      break;
    default: {
      const std::size_t size = TwainItemSize(type);
      const char* s = reinterpret_cast<const char*>(p);
      // strnlen stops at the field's end, so a text that fills its field without a terminator does
      // not run into the next item.
      item.text.assign(s, strnlen(s, size));
    }
  }
  return item;
}

// A 32-bit range value.
TW_UINT32 rangeWord(TW_UINT16 type, double v) {
  if (type == TWTY_FIX32) {
    // The bits are copied, not converted: 1.5 is Whole 1 and Frac 0x8000, which makes the
    // little-endian word 0x80000001.
    const TW_FIX32 f = DoubleToFix32(v);
    TW_UINT32 w;
    std::memcpy(&w, &f, 4);
    return w;
  }
  return toWord(v);
}

double rangeValue(TW_UINT16 type, TW_UINT32 w) {
  switch (type) {
    case TWTY_FIX32: {
      TW_FIX32 f;
      std::memcpy(&f, &w, 4);
      return Fix32ToDouble(f);
    }
    // Range fields are 32 bits wide even for the small types, and toWord stored negatives
    // sign-extended, so one signed cast fits all three: 0xFFFFFFFF reads as -1 here, but as
    // 4294967295 for an unsigned type.
    case TWTY_INT8:
    case TWTY_INT16:
    case TWTY_INT32:
      return TW_INT32(w);
    default:
      return w;
  }
}

}  // namespace

double Fix32ToDouble(TW_FIX32 f) {
  // Only Whole carries a sign and Frac always adds to it, so -1.5 is held as Whole -2 and Frac
  // 32768.
  return double(f.Whole) + double(f.Frac) / 65536.0;
}

TW_FIX32 DoubleToFix32(double v) {
  double scaled = std::nearbyint(v * 65536.0);
  if (std::isnan(scaled)) scaled = 0;
  // The clamp keeps the cast below defined: 40000 ends as Whole 32767 and Frac 65535. NaN has to
  // be replaced before this, since clamp returns it unchanged.
  scaled = std::clamp(scaled, double(std::numeric_limits<TW_INT32>::min()),
                      double(std::numeric_limits<TW_INT32>::max()));
  const TW_INT32 i = TW_INT32(scaled);
  TW_FIX32 f;
  // The shift rounds down, which pairs with the non-negative Frac: -1.5 scales to -98304, giving
  // -2 and 32768.
  f.Whole = TW_INT16(i >> 16);
  f.Frac = TW_UINT16(i & 0xFFFF);
  return f;
}

CapContainer CapContainer::OneValue(TW_UINT16 itemType, double value) {
  CapContainer c;
  c.conType = TWON_ONEVALUE;
  c.itemType = itemType;
  c.items.push_back({value, {}});
  return c;
}

CapContainer CapContainer::OneText(TW_UINT16 itemType, std::string text) {
  CapContainer c;
  c.conType = TWON_ONEVALUE;
  c.itemType = itemType;
  c.items.push_back({0, std::move(text)});
  return c;
}

CapContainer CapContainer::Array(TW_UINT16 itemType, std::vector<double> values) {
  CapContainer c;
  c.conType = TWON_ARRAY;
  c.itemType = itemType;
  for (double v : values) c.items.push_back({v, {}});
  return c;
}

// current and deflt are zero-based positions in values, not values themselves, and are stored
// without a check against the count.
CapContainer CapContainer::Enumeration(TW_UINT16 itemType, std::vector<double> values,
                                       TW_UINT32 current, TW_UINT32 deflt) {
  CapContainer c = Array(itemType, std::move(values));
  c.conType = TWON_ENUMERATION;
  c.currentIndex = current;
  c.defaultIndex = deflt;
  return c;
}

CapContainer CapContainer::Range(TW_UINT16 itemType, double min, double max, double step,
                                 double deflt, double current) {
  CapContainer c;
  c.conType = TWON_RANGE;
  c.itemType = itemType;
  c.minValue = min;
  c.maxValue = max;
  c.stepSize = step;
  c.defaultValue = deflt;
  c.currentValue = current;
  return c;
}

// For an enumeration the default argument gives the first item, not the current one; pass
// currentIndex for that. A range has no items, so i is ignored and its current value returned.
double CapContainer::number(std::size_t i) const {
  if (conType == TWON_RANGE) return currentValue;
  return i < items.size() ? items[i].number : 0;
}

std::vector<double> CapContainer::numbers() const {
  std::vector<double> v;
  for (const auto& item : items) v.push_back(item.number);
  return v;
}

HGLOBAL EncodeContainer(const CapContainer& c) {
  const std::size_t size = TwainItemSize(c.itemType);
  if (size == 0) return nullptr;
  std::size_t bytes = 0;
  switch (c.conType) {
    case TWON_ONEVALUE:
      // A small item still gets the full TW_ONEVALUE structure; a text longer than its item field
      // makes the block grow.
      bytes = std::max<std::size_t>(sizeof(TW_ONEVALUE), 2 + size);
      break;
    case TWON_ARRAY:
      bytes = 6 + c.items.size() * size;
      break;
    case TWON_ENUMERATION:
      // The header is the 2-byte item type, the 4-byte count and two 4-byte indexes; an array has
      // no indexes, hence its 6. Three TWTY_UINT16 items take 14 + 3 * 2 = 20 bytes.
      bytes = 14 + c.items.size() * size;
      break;
    case TWON_RANGE:
      bytes = sizeof(TW_RANGE);
      break;
    default:
      return nullptr;
  }
  // GHND also zeroes the block, so the bytes after a short text's terminator are defined.
  HGLOBAL h = GlobalAlloc(GHND, bytes);
  if (!h) return nullptr;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  if (!p) {
    GlobalFree(h);
    return nullptr;
  }
  wr16(p, c.itemType);
  switch (c.conType) {
    case TWON_ONEVALUE:
      // A one value without items is sent as 0 or as an empty text.
      writeItem(p + 2, c.itemType, c.items.empty() ? CapItem{} : c.items[0]);
      break;
    case TWON_ARRAY:
      wr32(p + 2, TW_UINT32(c.items.size()));
      for (std::size_t i = 0; i < c.items.size(); ++i)
        writeItem(p + 6 + i * size, c.itemType, c.items[i]);
      break;
    case TWON_ENUMERATION:
      wr32(p + 2, TW_UINT32(c.items.size()));
      wr32(p + 6, c.currentIndex);
      wr32(p + 10, c.defaultIndex);
      for (std::size_t i = 0; i < c.items.size(); ++i)
        writeItem(p + 14 + i * size, c.itemType, c.items[i]);
      break;
    case TWON_RANGE:
      wr32(p + 2, rangeWord(c.itemType, c.minValue));
      wr32(p + 6, rangeWord(c.itemType, c.maxValue));
      wr32(p + 10, rangeWord(c.itemType, c.stepSize));
      wr32(p + 14, rangeWord(c.itemType, c.defaultValue));
      wr32(p + 18, rangeWord(c.itemType, c.currentValue));
      break;
  }
  GlobalUnlock(h);
  return h;
}

// Fills a local container and moves it to *out only at the end, so a failure leaves *out as it
// was. A null out just checks the block.
bool DecodeContainer(TW_UINT16 conType, HGLOBAL block, CapContainer* out) {
  const std::size_t total = GlobalSize(block);
  if (total < 2) return false;
  auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  if (!p) return false;
  CapContainer c;
  c.conType = conType;
  c.itemType = rd16(p);
  c.blockSize = total;
  const std::size_t size = TwainItemSize(c.itemType);
  bool ok = size != 0;
  if (ok) {
    switch (conType) {
      case TWON_ONEVALUE:
        ok = total >= 2 + size;
        if (ok) c.items.push_back(readItem(p + 2, c.itemType));
        break;
      case TWON_ARRAY:
      case TWON_ENUMERATION: {
        const std::size_t header = conType == TWON_ARRAY ? 6 : 14;
        // Must come before the subtraction below, which would wrap for a block shorter than its
        // header.
        ok = total >= header;
        if (!ok) break;
        // Held in 64 bits so that a huge count cannot wrap the product. With 20 bytes and a
        // 14-byte header, 6 remain: three 2-byte items pass, a count of four is refused. Spare
        // bytes at the end are accepted.
        const std::uint64_t n = rd32(p + 2);
        ok = n * size <= total - header;
        if (!ok) break;
        if (conType == TWON_ENUMERATION) {
          // The indexes are taken as they come, not compared with the count; number() answers 0
          // for one beyond the items.
          c.currentIndex = rd32(p + 6);
          c.defaultIndex = rd32(p + 10);
        }
        for (std::uint64_t i = 0; i < n; ++i)
          c.items.push_back(readItem(p + header + i * size, c.itemType));
        break;
      }
      case TWON_RANGE:
        ok = total >= sizeof(TW_RANGE);
        if (!ok) break;
        c.minValue = rangeValue(c.itemType, rd32(p + 2));
        c.maxValue = rangeValue(c.itemType, rd32(p + 6));
        c.stepSize = rangeValue(c.itemType, rd32(p + 10));
        c.defaultValue = rangeValue(c.itemType, rd32(p + 14));
        c.currentValue = rangeValue(c.itemType, rd32(p + 18));
        break;
      default:
        ok = false;
    }
  }
  // Failures above only clear ok and break, so that every path after the lock reaches this unlock.
  GlobalUnlock(block);
  if (ok && out) *out = std::move(c);
  return ok;
}

Application::Application(const char* productName) {
  identity_.Version.MajorNum = 1;
  identity_.Version.MinorNum = 0;
  identity_.Version.Language = TWLG_ENGLISH;
  identity_.Version.Country = TWCY_UNITEDKINGDOM;
  // identity_ starts zeroed and each copy stops one byte short of the field, so the strings stay
  // terminated even when cut.
  std::strncpy(identity_.Version.Info, "1.0", sizeof(TW_STR32) - 1);
  identity_.ProtocolMajor = TWON_PROTOCOLMAJOR;
  identity_.ProtocolMinor = TWON_PROTOCOLMINOR;
  identity_.SupportedGroups = DG_CONTROL | DG_IMAGE;
  std::strncpy(identity_.Manufacturer, "Quenfor", sizeof(TW_STR32) - 1);
  std::strncpy(identity_.ProductFamily, "Tools", sizeof(TW_STR32) - 1);
  std::strncpy(identity_.ProductName, productName ? productName : "", sizeof(TW_STR32) - 1);
}

// Steps back through the TWAIN states in order: disable, close the source, close the manager.
// Return codes are ignored, so the manager is asked to close even if the source refused.
Application::~Application() {
  if (sourceOpen_) {
    disable();
    closeSource();
  }
  if (managerOpen_) closeManager();
}

TW_UINT16 Application::openManager() {
  const TW_UINT16 rc = toManager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr);
  if (rc == TWRC_SUCCESS) managerOpen_ = true;
  return rc;
}

TW_UINT16 Application::closeManager() {
  const TW_UINT16 rc = toManager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
  if (rc == TWRC_SUCCESS) managerOpen_ = false;
  return rc;
}

TW_UINT16 Application::openSource(const std::string& productName) {
  // The manager works on this copy, so a failed open leaves source_ alone. On success the
  // filled-in identity becomes the destination of every toSource call.
  TW_IDENTITY wanted{};
  std::strncpy(wanted.ProductName, productName.c_str(), sizeof(TW_STR32) - 1);
  const TW_UINT16 rc = toManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &wanted);
  if (rc == TWRC_SUCCESS) {
    source_ = wanted;
    sourceOpen_ = true;
  }
  return rc;
}

TW_UINT16 Application::closeSource() {
  const TW_UINT16 rc = toManager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
  if (rc == TWRC_SUCCESS) sourceOpen_ = false;
  return rc;
}

TW_UINT16 Application::toManager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return DSM_Entry(&identity_, nullptr, dg, dat, msg, data);
}

TW_UINT16 Application::toSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return DSM_Entry(&identity_, &source_, dg, dat, msg, data);
}

TW_UINT16 Application::sourceCondition() {
  TW_STATUS status{};
  // The condition belongs to the latest failure, so ask for it before sending another triplet.
  if (toSource(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return TWCC_BUMMER;
  return status.ConditionCode;
}

TW_UINT16 Application::managerCondition() {
  TW_STATUS status{};
  if (toManager(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return TWCC_BUMMER;
  return status.ConditionCode;
}

TW_UINT16 Application::getCapability(TW_UINT16 cap, TW_UINT16 msg, CapContainer* out,
                                     TW_UINT16 conType) {
  TW_CAPABILITY c{};
  c.Cap = cap;
  c.ConType = conType;
  c.hContainer = nullptr;
  TW_UINT16 rc = toSource(DG_CONTROL, DAT_CAPABILITY, msg, &c);
  // The application owns the returned container whatever the return code, so it is freed even when
  // it is not decoded. Success without a container leaves *out untouched.
  if (c.hContainer) {
    // Decodes by the type the source actually answered with, which may differ from the one asked
    // for. A malformed block turns success into TWRC_FAILURE, a failure the source itself knows
    // nothing of.
    if (rc == TWRC_SUCCESS && !DecodeContainer(c.ConType, c.hContainer, out)) rc = TWRC_FAILURE;
    GlobalFree(c.hContainer);
  }
  return rc;
}

TW_UINT16 Application::setCapability(TW_UINT16 cap, const CapContainer& value) {
  TW_CAPABILITY c{};
  c.Cap = cap;
  c.ConType = value.conType;
  c.hContainer = EncodeContainer(value);
  if (!c.hContainer) return TWRC_FAILURE;
  // Remembered apart from c, which the source can write to, so the block freed is the one
  // allocated here.
  HGLOBAL mine = c.hContainer;
  const TW_UINT16 rc = toSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  GlobalFree(mine);
  return rc;
}

TW_UINT16 Application::querySupport(TW_UINT16 cap, TW_INT32* mask) {
  CapContainer answer;
  const TW_UINT16 rc = getCapability(cap, MSG_QUERYSUPPORT, &answer, TWON_ONEVALUE);
  // On failure *mask keeps its old value.
  if (rc == TWRC_SUCCESS && mask) *mask = TW_INT32(answer.number());
  return rc;
}

TW_UINT16 Application::enable(bool showUI) {
  TW_USERINTERFACE ui{};
  ui.ShowUI = showUI ? TW_TRUE : TW_FALSE;
  ui.ModalUI = TW_FALSE;
  ui.hParent = nullptr;
  return toSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

TW_UINT16 Application::disable() {
  TW_USERINTERFACE ui{};
  return toSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

TW_UINT16 Application::processEvent(TW_WINDOWMSG* msg, TW_UINT16* twMessage) {
  TW_WINDOWMSG none{};
  TW_EVENT event{};
  // The source gets a valid message to look at even when the caller has none.
  event.pEvent = msg ? msg : &none;
  // Preset so that a source which leaves the field alone reports no message. The return code tells
  // whether the event was the source's, so it is not a plain success or failure.
  event.TWMessage = MSG_NULL;
  const TW_UINT16 rc = toSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
  if (twMessage) *twMessage = event.TWMessage;
  return rc;
}

bool Application::takeNotification(TW_UINT16* message) {
  Notification n;
  // The queue is looked up by the application's Id in identity_. The entry is consumed even when
  // message is null.
  if (!SourceManager::instance().takeNotification(identity_.Id, &n)) return false;
  if (message) *message = n.message;
  return true;
}

// Blocks the calling thread. Each round asks the source, then the queue, and only then the clock,
// so a zero timeout still makes one full check. The sleep is not shortened to the deadline: with
// 50 ms and a poll of 20 ms, it gives up at about 60 ms.
bool Application::waitForNotification(TW_UINT16* message, std::chrono::milliseconds timeout,
                                      std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    TW_UINT16 fromEvent = MSG_NULL;
    if (sourceOpen_) processEvent(nullptr, &fromEvent);
    if (fromEvent != MSG_NULL) {
      if (message) *message = fromEvent;
      return true;
    }
    if (takeNotification(message)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace platform::twain
