// Property and event sets: the camera's parameter block as VideoProcAmp,
// CameraControl and the private camera set, VideoControl (frame rates and the
// still trigger), the vendor-request set, the device events and the interrupt
// transfer that brings the camera's own events.
#include "driver/Brcam1.h"

namespace {

// Ids 0 to 5 and 9 are the ones tried when the tables are built. ParameterIndex has an entry for
// each of them; BuildPropertyTables indexes the block with its result unchecked, so an id added
// here needs an entry there too.
constexpr ULONG kProcAmpIds[] = {0, 1, 2, 3, 4, 5, 9};
constexpr ULONG kCameraControlIds[] = {0, 1, 2, 3, 4, 5, 6};
constexpr ULONG kGainId = 9;      // VideoProcAmp
constexpr ULONG kExposureId = 4;  // CameraControl
// The exposure has one entry reached by two ways: CameraControl id 4 gives 6 + 4 = 10, and the
// private exposure id is sent here directly. The first carries a power of two, the second the raw
// number.
constexpr LONG kExposureEntry = 10;
// Entry of the first KSPROPERTY_BRCAM_PARAMETER id.
constexpr LONG kFirstCameraParameterEntry = 13;
// Answers both the capabilities and the mode get on the VideoControl set.
constexpr ULONG kVideoControlCaps =
    KS_VideoControlFlag_ExternalTriggerEnable | KS_VideoControlFlag_Trigger;
// A longer set of the memory block is cut to this many bytes, for the camera and for the kept copy
// alike: a buffer of 300 bytes writes 256.
constexpr ULONG kMemoryBlockLimit = 256;

// When a private item is offered.
enum class Offered { Entry, Always, TwoPins, MemoryWindow, InterruptPipe };
// One row of the private set. The condition decides whether BuildPropertyTables makes an item of
// it; get and set are then copied into that item as its supported directions.
struct PrivateItem {
  ULONG id;
  Offered offered;
  BOOLEAN get, set;
};
// In the order of the table.
constexpr PrivateItem kPrivateItems[] = {
    {31, Offered::Entry, TRUE, TRUE},          {0, Offered::Entry, TRUE, TRUE},
    {1, Offered::Entry, TRUE, TRUE},           {2, Offered::Entry, TRUE, TRUE},
    {3, Offered::Entry, TRUE, TRUE},           {4, Offered::Entry, TRUE, TRUE},
    {5, Offered::Entry, TRUE, TRUE},           {6, Offered::Entry, TRUE, TRUE},
    {7, Offered::Always, TRUE, TRUE},          {8, Offered::TwoPins, TRUE, TRUE},
    {9, Offered::Entry, TRUE, TRUE},           {10, Offered::Entry, TRUE, TRUE},
    {11, Offered::Entry, TRUE, TRUE},          {12, Offered::Entry, TRUE, TRUE},
    {13, Offered::Entry, TRUE, TRUE},          {14, Offered::Entry, TRUE, TRUE},
    {15, Offered::Entry, TRUE, TRUE},          {21, Offered::Entry, TRUE, TRUE},
    {22, Offered::Entry, TRUE, TRUE},          {23, Offered::Entry, TRUE, TRUE},
    {24, Offered::Entry, TRUE, TRUE},          {25, Offered::Entry, TRUE, TRUE},
    {26, Offered::Entry, TRUE, TRUE},          {27, Offered::Entry, TRUE, TRUE},
    {28, Offered::Entry, TRUE, TRUE},          {29, Offered::Entry, TRUE, TRUE},
    {30, Offered::Entry, TRUE, TRUE},          {16, Offered::Always, FALSE, TRUE},
    {17, Offered::Always, TRUE, FALSE},        {20, Offered::Always, TRUE, FALSE},
    {18, Offered::Always, TRUE, TRUE},         {19, Offered::TwoPins, TRUE, TRUE},
    {33, Offered::Entry, TRUE, TRUE},          {34, Offered::Entry, TRUE, TRUE},
    {35, Offered::Entry, TRUE, TRUE},          {36, Offered::Entry, TRUE, TRUE},
    {39, Offered::Entry, TRUE, TRUE},          {40, Offered::Entry, TRUE, TRUE},
    {41, Offered::Entry, TRUE, TRUE},          {42, Offered::Entry, TRUE, TRUE},
    {43, Offered::Entry, TRUE, TRUE},          {44, Offered::Entry, TRUE, TRUE},
    {32, Offered::MemoryWindow, TRUE, TRUE},   {38, Offered::InterruptPipe, TRUE, TRUE},
    {37, Offered::TwoPins, FALSE, TRUE},
};

// GetVideoControl uses the property id as index into this array, so the rows must stay in id order
// from 0 to 3. BuildPropertyTables gives the count as a literal 4, which has to follow any change
// here. The frame-rate list has a minimum data size of 0 because its length depends on the number
// of rates.
const KSPROPERTY_ITEM kVideoControlItems[] = {
    {KSPROPERTY_VIDEOCONTROL_CAPS, {.GetSupported = TRUE}, sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S),
     sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S), {.SetSupported = FALSE}, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, {.GetSupported = TRUE},
     sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S),
     sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S), {.SetSupported = FALSE}, nullptr, 0,
     nullptr, nullptr, 0},
    {KSPROPERTY_VIDEOCONTROL_FRAME_RATES, {.GetSupported = TRUE},
     sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S), 0, {.SetSupported = FALSE}, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_VIDEOCONTROL_MODE, {.GetSupported = TRUE}, sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S),
     sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S), {.SetSupported = TRUE}, nullptr, 0, nullptr, nullptr, 0},
};
// The minimum data size is 0 because the request itself carries the data length, which
// VendorRequestProperty compares with the buffer.
const KSPROPERTY_ITEM kVendorItems[] = {
    {KSPROPERTY_BRCAM_VENDOR_REQUEST, {.GetSupported = TRUE}, sizeof(BRCAM_VENDOR_REQUEST_S), 0,
     {.SetSupported = TRUE}, nullptr, 0, nullptr, nullptr, 0},
};

// The values record of a VideoProcAmp or CameraControl item: a stepping range and
// the default.
struct BRCAM_ITEM_VALUES {
  // Points at the lists below, which in turn point at the range and the default in the same
  // record. A filled record must therefore not be moved or copied.
  KSPROPERTY_VALUES values;
  KSPROPERTY_MEMBERSLIST lists[2];
  KSPROPERTY_STEPPING_LONG range;
  LONG defaultValue;
};

// An entry takes 16 bytes, with the control word at offset 0 and the value at offset 4. Entry 10
// starts 160 bytes into the parameter registers and its value is at 164.
USHORT EntryAddress(LONG entry) {
  return USHORT(BRCAM_REG_PARAMETERS + 16 * entry);
}

// A request without an IRP is refused, as there is no requestor mode to judge by. For a
// kernel-mode requestor SeSinglePrivilegeCheck grants the privilege without looking at a token.
BOOLEAN Privileged(HW_STREAM_REQUEST_BLOCK* srb) {
  return srb->Irp != nullptr && SeSinglePrivilegeCheck(SE_LOAD_DRIVER_PRIVILEGE, srb->Irp->RequestorMode);
}

// Value of a property from the entry's raw value, and back.
LONG ToProperty(BrcamPropertySet set, ULONG id, LONG raw) {
  // Gain and exposure are the two values whose property scale differs from the camera's; the rest
  // pass unchanged. The private set does not come through here and shows raw numbers.
  if (set == BrcamPropertySet::VideoProcAmp && id == kGainId) return GainToProperty(raw);
  if (set == BrcamPropertySet::CameraControl && id == kExposureId) return ExposureToLog2(ULONG(raw));
  return raw;
}
// The way back loses detail for the exposure: a raw 10000 reads as -7, and setting -7 writes 7812.
LONG FromProperty(BrcamPropertySet set, ULONG id, LONG value) {
  if (set == BrcamPropertySet::VideoProcAmp && id == kGainId) return GainFromProperty(value);
  if (set == BrcamPropertySet::CameraControl && id == kExposureId) return LONG(Log2ToExposure(value));
  return value;
}

// Whether the built tables offer the item.
BOOLEAN Offers(BRCAM_DEVICE_EXTENSION* device, const GUID& set, ULONG id) {
  // Searches the tables made by BuildPropertyTables, so what was not present in the camera at that
  // time is refused later as well. Before a successful build the count is 0 and nothing is
  // offered.
  for (ULONG i = 0; i < device->propertySetCount; ++i) {
    const KSPROPERTY_SET& s = device->propertySets[i];
    if (!(*s.Set == set)) continue;
    for (ULONG j = 0; j < s.PropertiesCount; ++j)
      if (s.PropertyItem[j].PropertyId == id) return TRUE;
  }
  return FALSE;
}

// Fills one item and the values record it points to. Both must lie in the zeroed table memory,
// since fields not set here are expected to be null or 0. The limits go through the same
// conversion as the value, so a gain entry of 4096 to 8192 is published as 0 to 256.
void FillParameterItem(KSPROPERTY_ITEM* item, BRCAM_ITEM_VALUES* v, BrcamPropertySet set, ULONG id,
                       const BRCAM_PARAMETER_ENTRY& entry) {
  item->PropertyId = id;
  item->GetSupported = TRUE;
  // The VideoProcAmp structure also serves the CameraControl items: both have the value, the flags
  // and the capabilities behind the property header, in the same order and with the same flag
  // values.
  item->MinProperty = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  item->MinData = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  item->SetSupported = TRUE;
  item->Values = &v->values;
  item->SerializedSize = 4;
  v->values.PropTypeSet = {KSPROPTYPESETID_General, VT_I4, 0};
  v->values.MembersListCount = 2;
  v->values.MembersList = v->lists;
  v->range.SteppingDelta = 1;
  v->range.Reserved = 0;
  v->range.Bounds.SignedMinimum = ToProperty(set, id, entry.minimum);
  v->range.Bounds.SignedMaximum = ToProperty(set, id, entry.maximum);
  // The default is the value the entry held when the block was read for the tables. Later sets do
  // not change it.
  v->defaultValue = ToProperty(set, id, entry.value);
  v->lists[0].MembersHeader = {KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0};
  v->lists[0].Members = &v->range;
  // One default value (a count of four would send readers past it).
  v->lists[1].MembersHeader = {KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1,
                               KSPROPERTY_MEMBER_FLAG_DEFAULT};
  v->lists[1].Members = &v->defaultValue;
}

// BuildPropertyTables calls this once to count and once to fill. Both calls must give the same
// answer for an item, or the fill would run past the memory sized by the count; hence it looks at
// the block already read and not at the camera.
BOOLEAN PrivateOffered(BRCAM_DEVICE_EXTENSION* device, const PrivateItem& item,
                       const BRCAM_PARAMETER_ENTRY* block, BOOLEAN memoryWindow) {
  switch (item.offered) {
    case Offered::Always:
      return TRUE;
    case Offered::TwoPins:
      return device->pinCount == 2;
    case Offered::MemoryWindow:
      return memoryWindow;
    case Offered::InterruptPipe:
      return device->eventPipe >= 0;
    case Offered::Entry: {
      // An id without an entry gives -1, which has to be ruled out before the block is indexed.
      const LONG k = ParameterIndex(BrcamPropertySet::Camera, item.id);
      return k >= 0 && (block[k].control & BRCAM_PARAMETER_PRESENT) != 0;
    }
  }
  return FALSE;
}

// ---- VideoProcAmp and CameraControl -------------------------------------------------------
NTSTATUS GetParameterProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb,
                              BrcamPropertySet set) {
  // Reads the entry from the camera on each get, so a value the camera changed by itself in auto
  // mode is seen. The table is consulted just for whether the item exists.
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  const ULONG id = p->Property->Id;
  const LONG k = ParameterIndex(set, id);
  if (k < 0 || !Offers(device, p->Property->Set, id)) return STATUS_NOT_SUPPORTED;
  if (p->PropertyOutputSize < sizeof(KSPROPERTY_VIDEOPROCAMP_S) || p->PropertyInfo == nullptr)
    return STATUS_BUFFER_TOO_SMALL;
  ULONG words[2];
  // Eight bytes cover the control word and the value; the limits were already published in the
  // tables.
  NTSTATUS status = ReadRegisterBlock(device, EntryAddress(k), words, sizeof words);
  if (!NT_SUCCESS(status)) return status;
  auto* s = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(p->PropertyInfo);
  s->Value = ToProperty(set, id, LONG(words[1]));
  s->Flags = (words[0] & BRCAM_PARAMETER_AUTO) ? KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO
                                               : KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  // Auto is reported as possible from the camera's own capability bit, apart from whether it is
  // switched on now.
  s->Capabilities = (words[0] & BRCAM_PARAMETER_AUTO_CAPABLE)
                        ? KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO | KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL
                        : KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  return STATUS_SUCCESS;
}

NTSTATUS SetParameterProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb,
                              BrcamPropertySet set) {
  // Writes the control word first and the value after it. If the first write fails, the value is
  // not sent; if the second fails, the new control word is already in the camera and the caller
  // gets the error.
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  const ULONG id = p->Property->Id;
  const LONG k = ParameterIndex(set, id);
  if (k < 0 || !Offers(device, p->Property->Set, id)) return STATUS_NOT_SUPPORTED;
  if (p->PropertyOutputSize < sizeof(KSPROPERTY_VIDEOPROCAMP_S) || p->PropertyInfo == nullptr)
    return STATUS_BUFFER_TOO_SMALL;
  auto* s = static_cast<const KSPROPERTY_VIDEOPROCAMP_S*>(p->PropertyInfo);
  // Anything without the auto flag counts as manual and sends 0. The value is written in both
  // cases.
  const ULONG control = (s->Flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO) ? BRCAM_PARAMETER_AUTO : 0;
  NTSTATUS status = WriteRegister(device, EntryAddress(k), control);
  if (NT_SUCCESS(status))
    status = WriteRegister(device, USHORT(EntryAddress(k) + 4), ULONG(FromProperty(set, id, s->Value)));
  if (NT_SUCCESS(status)) srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
  return status;
}

// ---- VideoControl -----------------------------------------------------------------------------
// 100 ns times the rate (1024 bytes a second) for a frame of the programmed capture.
LONGLONG RateTime(BRCAM_DEVICE_EXTENSION* device) {
  // Gives the numerator that a rate divides into a frame interval. For 16 bits a pixel, 640 by 480
  // and subsampling 1 it is 16 * 640 * 480 * 10000000 / 8192 = 6000000000; a rate of 18000 then
  // gives 333333, about 30 frames a second.
  const ULONG sx = device->captureSubsampleX & 0xFF, sy = device->captureSubsampleY & 0xFF;
  // The low byte of each subsampling word is the divisor, so 0 there, or no programmed format,
  // yields 0 and not a division by zero.
  if (device->captureFormat == nullptr || sx == 0 || sy == 0) return 0;
  // The first factor is widened so that the whole product is formed in 64 bits; the example's
  // 49152000000000 would not fit in 32.
  return LONGLONG(FormatBitsPerPixel(device->captureFormat->code)) *
         (device->captureWindowWidth / sx) * LONGLONG(device->captureWindowHeight / sy) *
         10'000'000 / 8192;
}

NTSTATUS GetVideoControl(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  const ULONG id = p->Property->Id;
  // A missing buffer is treated as one of size 0, so the size checks below also keep the null
  // pointer from being written.
  const ULONG s = p->PropertyInfo != nullptr ? p->PropertyOutputSize : 0;
  // Must come before the next check, which uses the id as an array index.
  if (id > KSPROPERTY_VIDEOCONTROL_MODE) return STATUS_NOT_SUPPORTED;
  if (p->PropertyInputSize < kVideoControlItems[id].MinProperty) return STATUS_BUFFER_TOO_SMALL;
  // The stream index follows the property header directly in all four VideoControl structures, so
  // reading it through the caps structure is right for each id.
  const ULONG stream = reinterpret_cast<const KSPROPERTY_VIDEOCONTROL_CAPS_S*>(p->Property)->StreamIndex;
  switch (id) {
    case KSPROPERTY_VIDEOCONTROL_CAPS: {
      // Stream 1 is the one SetVideoControl triggers stills on, so it alone reports trigger
      // capabilities. The actual frame rate below is refused for that same stream.
      if (stream != 1) return STATUS_NOT_SUPPORTED;
      if (s < sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S)) return STATUS_BUFFER_TOO_SMALL;
      static_cast<KSPROPERTY_VIDEOCONTROL_CAPS_S*>(p->PropertyInfo)->VideoControlCaps =
          kVideoControlCaps;
      srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE: {
      if (stream == 1) return STATUS_NOT_SUPPORTED;
      // An empty buffer asks for the size: the needed bytes go out with STATUS_BUFFER_OVERFLOW. A
      // buffer that is present but too short gets STATUS_BUFFER_TOO_SMALL instead.
      if (s == 0) {
        srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S);
        return STATUS_BUFFER_OVERFLOW;
      }
      if (s < sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S)) return STATUS_BUFFER_TOO_SMALL;
      // The rate table is built on first need. Setting the private exposure throws it away, so the
      // next question here builds it anew.
      if (device->rateTable == nullptr) {
        NTSTATUS status = BuildRateTable(device);
        if (!NT_SUCCESS(status)) return status;
      }
      const LONGLONG k = RateTime(device);
      // Checked after the table is there, because dropping the table also zeroes captureMaxRate.
      // Both rates are divisors below.
      if (k == 0 || device->captureWindowWidth == 0 || device->captureWindowHeight == 0 ||
          device->captureRate == 0 || device->captureMaxRate == 0)
        return STATUS_NOT_SUPPORTED;
      auto* r = static_cast<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S*>(p->PropertyInfo);
      // An interval in units of 100 ns, so a higher data rate gives a smaller number. The maximum
      // rate therefore yields the shortest interval.
      r->CurrentActualFrameRate = k / device->captureRate;
      r->CurrentMaxAvailableFrameRate = k / device->captureMaxRate;
      srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES: {
      if (device->rateTable == nullptr) {
        NTSTATUS status = BuildRateTable(device);
        if (!NT_SUCCESS(status)) return status;
      }
      if (device->captureFormat == nullptr || FormatBitsPerPixel(device->captureFormat->code) == 0)
        return STATUS_NOT_SUPPORTED;
      // The header takes 8 bytes and each interval 8 more: three rates need 8 + 3 * 8 = 32 bytes.
      const ULONG needed = sizeof(KSMULTIPLE_ITEM) + sizeof(LONGLONG) * device->rateCount;
      if (s == 0) {
        srb->ActualBytesTransferred = needed;
        return STATUS_BUFFER_OVERFLOW;
      }
      if (s < needed) return STATUS_BUFFER_TOO_SMALL;
      auto* list = static_cast<KSMULTIPLE_ITEM*>(p->PropertyInfo);
      list->Size = needed;
      list->Count = device->rateCount;
      // The intervals start right behind the header, as readers of a KSMULTIPLE_ITEM expect, and
      // keep the order of the rate table.
      auto* intervals = reinterpret_cast<LONGLONG*>(list + 1);
      const LONGLONG k = RateTime(device);
      for (ULONG i = 0; i < device->rateCount; ++i) intervals[i] = k / device->rateTable[i];
      srb->ActualBytesTransferred = needed;
      return STATUS_SUCCESS;
    }
    // Id 3 is all that can arrive here, since larger ids were refused at the top. The answer comes
    // from the capability constant, without a register read.
    default: {  // MODE
      if (s == 0) {
        srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S);
        return STATUS_BUFFER_OVERFLOW;
      }
      if (s < sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S)) return STATUS_BUFFER_TOO_SMALL;
      static_cast<KSPROPERTY_VIDEOCONTROL_MODE_S*>(p->PropertyInfo)->Mode = LONG(kVideoControlCaps);
      srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S);
      return STATUS_SUCCESS;
    }
  }
}

NTSTATUS SetVideoControl(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  // Mode is the one VideoControl property that can be set. A set on a stream other than 1 succeeds
  // without touching the camera.
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  if (p->Property->Id != KSPROPERTY_VIDEOCONTROL_MODE) return STATUS_NOT_SUPPORTED;
  if (p->PropertyOutputSize < sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) || p->PropertyInfo == nullptr)
    return STATUS_BUFFER_TOO_SMALL;
  auto* mode = static_cast<const KSPROPERTY_VIDEOCONTROL_MODE_S*>(p->PropertyInfo);
  NTSTATUS status = STATUS_SUCCESS;
  // The shift moves the two trigger flags down to bits 0 and 1: external trigger enable (4)
  // becomes 1, trigger (8) becomes 2, both together (12) become 3. The flip flags below them are
  // dropped.
  if (mode->StreamIndex == 1)
    status = WriteRegister(device, BRCAM_REG_STILL_CONTROL, (ULONG(mode->Mode) >> 2) & 3);
  if (NT_SUCCESS(status)) srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S);
  return status;
}

// ---- The private camera set ---------------------------------------------------------------------
NTSTATUS GetCameraProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  const ULONG id = p->Property->Id;
  // As in GetVideoControl, a missing buffer counts as size 0, which leads to a size answer before
  // the pointer is used.
  const ULONG s = p->PropertyInfo != nullptr ? p->PropertyOutputSize : 0;
  switch (id) {
    case KSPROPERTY_BRCAM_VIDEO_OFFSET:
    case KSPROPERTY_BRCAM_STILL_OFFSET:
    case KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING:
    case KSPROPERTY_BRCAM_STILL_SUBSAMPLING:
    case KSPROPERTY_BRCAM_USB_SPEED:
    case KSPROPERTY_BRCAM_EVENT_MASK: {
      // These six answers are all eight bytes long. The size comes before the pin and pipe checks,
      // so a size query gets its answer even where the property itself is then refused.
      if (s < 8) {
        srb->ActualBytesTransferred = 8;
        return STATUS_BUFFER_OVERFLOW;
      }
      if ((id == KSPROPERTY_BRCAM_STILL_OFFSET || id == KSPROPERTY_BRCAM_STILL_SUBSAMPLING) &&
          device->pinCount < 2)
        return STATUS_NOT_SUPPORTED;
      if (id == KSPROPERTY_BRCAM_EVENT_MASK && device->eventPipe < 0) return STATUS_NOT_SUPPORTED;
      auto* r = static_cast<BRCAM_REGION*>(p->PropertyInfo);
      // Cleared first, as the caller's buffer is answered whole and the offset cases fill just x
      // and y.
      r->word = 0;
      if (id == KSPROPERTY_BRCAM_VIDEO_OFFSET) {
        r->x = USHORT(device->captureOffsetX);
        r->y = USHORT(device->captureOffsetY);
      } else if (id == KSPROPERTY_BRCAM_STILL_OFFSET) {
        r->x = USHORT(device->stillOffsetX);
        r->y = USHORT(device->stillOffsetY);
      } else if (id == KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING) {
        // A failed read is reported as 0 and does not fail the get, since the factors come from
        // the driver's own state.
        if (!NT_SUCCESS(ReadRegister(device, BRCAM_REG_SUBSAMPLING_WORD, &r->word))) r->word = 0;
        r->x = USHORT(device->captureSubsampleX);
        r->y = USHORT(device->captureSubsampleY);
      } else if (id == KSPROPERTY_BRCAM_STILL_SUBSAMPLING) {
        r->x = USHORT(device->stillSubsampleX);
        r->y = USHORT(device->stillSubsampleY);
      } else if (id == KSPROPERTY_BRCAM_USB_SPEED) {
        // The same eight bytes seen through another structure; both its fields are written, so
        // nothing of the region view remains.
        auto* speed = static_cast<BRCAM_USB_SPEED*>(p->PropertyInfo);
        speed->reserved = 0;
        speed->speed = device->highSpeed ? 2 : 1;
      } else {
        auto* mask = static_cast<BRCAM_EVENT_MASK*>(p->PropertyInfo);
        mask->control = 0;
        // The driver's own record, kept by SetEventMask, and not a register read.
        mask->events = device->enabledEvents;
      }
      srb->ActualBytesTransferred = 8;
      return STATUS_SUCCESS;
    }
    // The status is that of the version read alone. The other fields are filled in either case,
    // but a failed read leaves the reported length at 0.
    case KSPROPERTY_BRCAM_CAMERA_INFO: {
      if (s < sizeof(BRCAM_CAMERA_INFO)) {
        srb->ActualBytesTransferred = sizeof(BRCAM_CAMERA_INFO);
        return STATUS_BUFFER_OVERFLOW;
      }
      auto* info = static_cast<BRCAM_CAMERA_INFO*>(p->PropertyInfo);
      NTSTATUS status = ReadRegister(device, BRCAM_REG_FPGA_VERSION, &info->fpgaVersion);
      info->interfaceVersion = BRCAM_INTERFACE_VERSION;
      info->serialNumber = ReadSerialNumber(device);
      // Done while the id is still 0, so once an id is known later gets use it without asking
      // again.
      if (device->cameraId == 0) ReadCameraIdOverride(device);
      info->cameraId = device->cameraId;
      if (NT_SUCCESS(status)) srb->ActualBytesTransferred = sizeof(BRCAM_CAMERA_INFO);
      return status;
    }
    case KSPROPERTY_BRCAM_MEMORY_BLOCK:
      // Answered from the copy in the driver; the camera is not read. With no copy the size is 0,
      // and the get succeeds with 0 bytes.
      if (!Offers(device, PROPSETID_BRCAM_CAMERA, id)) return STATUS_NOT_SUPPORTED;
      if (s < device->memoryBlockSize) {
        srb->ActualBytesTransferred = device->memoryBlockSize;
        return STATUS_BUFFER_OVERFLOW;
      }
      RtlCopyMemory(p->PropertyInfo, device->memoryBlock, device->memoryBlockSize);
      srb->ActualBytesTransferred = device->memoryBlockSize;
      return STATUS_SUCCESS;
    default: {
      const LONG k = ParameterIndex(BrcamPropertySet::Camera, id);
      if (k < 0 || !Offers(device, PROPSETID_BRCAM_CAMERA, id)) return STATUS_NOT_SUPPORTED;
      // A shorter buffer gets the front part of the entry: 4 bytes give the control word, 8 the
      // control word and the raw value, and a full entry the limits too.
      const ULONG n = s < sizeof(BRCAM_PARAMETER_ENTRY) ? s : sizeof(BRCAM_PARAMETER_ENTRY);
      NTSTATUS status = ReadRegisterBlock(device, EntryAddress(k), p->PropertyInfo, n);
      if (NT_SUCCESS(status)) srb->ActualBytesTransferred = n;
      return status;
    }
  }
}

// Enables or disables the event bits in the mask and keeps the interrupt transfer in step: it is
// started with the first enabled event and stopped when a disable covers the last. GET of the mask
// and this function share enabledEvents.
NTSTATUS SetEventMask(BRCAM_DEVICE_EXTENSION* device, const BRCAM_EVENT_MASK* mask) {
  const ULONG v = mask->events;
  const BOOLEAN enable = (mask->control & BRCAM_EVENT_MASK_ENABLE) != 0;
  NTSTATUS status = STATUS_SUCCESS;
  // With the transfer already running, or nothing to start it for, the register write is all that
  // is needed.
  if (!enable || v == 0 || device->eventTransferActive) {
    // Where the camera named no event sources, BuildDeviceEventTable sets fixedEventMask. The
    // registers are then left alone, while the transfer and enabledEvents work as usual.
    if (!device->fixedEventMask)
      status = WriteRegister(device, enable ? BRCAM_REG_EVENT_ENABLE : BRCAM_REG_EVENT_DISABLE, v);
  } else {
    // The mutex keeps allocating, starting, stopping and freeing of the one URB and IRP from
    // overlapping between callers. The buffers may be left from before, so they are allocated just
    // when absent.
    KeWaitForSingleObject(&device->eventMutex, Executive, KernelMode, FALSE, nullptr);
    status = device->eventUrb == nullptr ? AllocateEventTransfer(device) : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) {
      status = StartEventTransfer(device);
      if (!NT_SUCCESS(status)) FreeEventTransfer(device);
    }
    KeReleaseMutex(&device->eventMutex, FALSE);
    // Written after the transfer is under way, so that the first event finds a read waiting for
    // it.
    if (NT_SUCCESS(status) && !device->fixedEventMask)
      status = WriteRegister(device, BRCAM_REG_EVENT_ENABLE, v);
  }
  // Stops the transfer when no enabled event would remain. With events 0101 enabled, disabling
  // 0111 stops it, while disabling 0001 leaves 0100 and the transfer running. Stop has to precede
  // free, because FreeEventTransfer refuses an active transfer.
  if (!enable && device->enabledEvents != 0 && (v & device->enabledEvents) == device->enabledEvents) {
    KeWaitForSingleObject(&device->eventMutex, Executive, KernelMode, FALSE, nullptr);
    StopEventTransfer(device);
    FreeEventTransfer(device);
    KeReleaseMutex(&device->eventMutex, FALSE);
  }
  // The record changes only when the camera took the write. Enabling 0010 on top of 0101 gives
  // 0111; disabling 0001 then gives 0110.
  if (NT_SUCCESS(status)) device->enabledEvents = enable ? device->enabledEvents | v : device->enabledEvents & ~v;
  return status;
}

NTSTATUS SetCameraProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  const ULONG id = p->Property->Id;
  const ULONG n = p->PropertyInfo != nullptr ? p->PropertyOutputSize : 0;
  const void* data = p->PropertyInfo;
  // A view of the same buffer for the region cases. It may be null, so it is read after the size
  // check, which fails for a missing buffer.
  auto region = static_cast<const BRCAM_REGION*>(data);
  NTSTATUS status;
  switch (id) {
    case KSPROPERTY_BRCAM_VIDEO_OFFSET:
    case KSPROPERTY_BRCAM_STILL_OFFSET:
      if (id == KSPROPERTY_BRCAM_STILL_OFFSET && device->pinCount < 2) return STATUS_NOT_SUPPORTED;
      if (n < sizeof(BRCAM_REGION)) return STATUS_BUFFER_TOO_SMALL;
      // The offsets are just noted as requested. The offsets in use, which the get returns, are
      // separate fields and do not change here.
      if (id == KSPROPERTY_BRCAM_VIDEO_OFFSET) {
        device->requestedCaptureOffsetX = region->x;
        device->requestedCaptureOffsetY = region->y;
      } else {
        device->requestedStillOffsetX = region->x;
        device->requestedStillOffsetY = region->y;
      }
      status = STATUS_SUCCESS;
      break;
    case KSPROPERTY_BRCAM_RESET:
      if (!Privileged(srb)) return STATUS_PRIVILEGE_NOT_HELD;
      // The reset wipes the formats and windows that an open stream relies on, so it is refused
      // while either stream exists.
      if (device->captureStream != nullptr || device->stillStream != nullptr)
        return STATUS_UNSUCCESSFUL;
      status = WriteRegister(device, BRCAM_REG_RESET, 0xFFFFFFFF);
      // The driver's picture of the camera is cleared whether or not the write succeeded, so that
      // nothing programmed earlier is taken as still valid. Subsampling goes back to 1 and not 0,
      // as it is used as a divisor.
      device->captureFormat = device->stillFormat = nullptr;
      device->captureWindowWidth = device->captureWindowHeight = 0;
      device->stillWindowWidth = device->stillWindowHeight = 0;
      device->captureSubsampleX = device->captureSubsampleY = 1;
      device->stillSubsampleX = device->stillSubsampleY = 1;
      device->requestedCaptureSubsampleX = device->requestedCaptureSubsampleY = 1;
      device->requestedStillSubsampleX = device->requestedStillSubsampleY = 1;
      ForgetCaptureRates(device);
      break;
    case KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING:
    case KSPROPERTY_BRCAM_STILL_SUBSAMPLING: {
      const BOOLEAN still = id == KSPROPERTY_BRCAM_STILL_SUBSAMPLING;
      if (still && device->pinCount < 2) return STATUS_NOT_SUPPORTED;
      // Refused from the moment the stream exists, not just while it runs. Each pin is checked for
      // itself, so the still factors can change while capture is open.
      if ((still ? device->stillStream : device->captureStream) != nullptr) return STATUS_DEVICE_BUSY;
      if (n < sizeof(BRCAM_REGION)) return STATUS_BUFFER_TOO_SMALL;
      // The low byte is what sizes are divided by, so it decides alone: 0x0100 is refused although
      // the word is not 0.
      if ((region->x & 0xFF) == 0 || (region->y & 0xFF) == 0) return STATUS_INVALID_PARAMETER;
      (still ? device->requestedStillSubsampleX : device->requestedCaptureSubsampleX) = region->x;
      (still ? device->requestedStillSubsampleY : device->requestedCaptureSubsampleY) = region->y;
      status = STATUS_SUCCESS;
      break;
    }
    case KSPROPERTY_BRCAM_MEMORY_BLOCK: {
      if (!Offers(device, PROPSETID_BRCAM_CAMERA, id)) return STATUS_NOT_SUPPORTED;
      if (!Privileged(srb)) return STATUS_PRIVILEGE_NOT_HELD;
      const ULONG written = n < kMemoryBlockLimit ? n : kMemoryBlockLimit;
      status = WriteMemoryWindow(device, 0, data, written);
      // On a failed write the old copy is kept and the caller gets the error.
      if (!NT_SUCCESS(status)) break;
      // The copy holds what went to the camera.
      if (device->memoryBlock != nullptr && device->memoryBlockSize != written) {
        // A buffer of the right size is used again; one of another size is replaced. An empty set
        // frees the old copy and allocates none.
        ExFreePool(device->memoryBlock);
        device->memoryBlock = nullptr;
        device->memoryBlockSize = 0;
      }
      if (device->memoryBlock == nullptr && written != 0)
        device->memoryBlock = ExAllocatePoolWithTag(NonPagedPool, written, BRCAM_POOL_TAG);
      if (device->memoryBlock != nullptr) {
        RtlCopyMemory(device->memoryBlock, data, written);
        device->memoryBlockSize = written;
      } else {
        // Without memory for the copy the set still succeeds, since the camera has the data. The
        // size goes to 0 so that a get does not copy from a null pointer.
        device->memoryBlockSize = 0;
      }
      break;
    }
    case KSPROPERTY_BRCAM_EVENT_MASK:
      if (device->eventPipe < 0) return STATUS_NOT_SUPPORTED;
      if (n < sizeof(BRCAM_EVENT_MASK)) return STATUS_BUFFER_TOO_SMALL;
      status = SetEventMask(device, static_cast<const BRCAM_EVENT_MASK*>(data));
      break;
    default: {
      const LONG k = ParameterIndex(BrcamPropertySet::Camera, id);
      if (k < 0 || !Offers(device, PROPSETID_BRCAM_CAMERA, id)) return STATUS_NOT_SUPPORTED;
      if (n < 8) return STATUS_BUFFER_TOO_SMALL;  // the control word and the value
      // The frame-rate table does not outlive a change of these two. It is freed, and its limits
      // zeroed, before the write; GetVideoControl builds it again when next asked.
      if (id == 29 || id == KSPROPERTY_BRCAM_EXPOSURE) {
        if (device->rateTable != nullptr) ExFreePool(device->rateTable);
        device->rateTable = nullptr;
        device->rateCount = 0;
        device->captureMinRate = device->captureMaxRate = 0;
      }
      // Eight bytes replace the control word and the value, raw and without the conversion of the
      // standard sets. The limits behind them are not written.
      status = WriteRegisterBlock(device, EntryAddress(k), data, 8);
      break;
    }
  }
  // On failure the length stays at the 0 that SetDeviceProperty put there.
  if (NT_SUCCESS(status)) srb->ActualBytesTransferred = n;
  return status;
}

// ---- The vendor-request set ----------------------------------------------------------------------
NTSTATUS VendorRequestProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb,
                               BOOLEAN get) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  if (p->Property->Id != KSPROPERTY_BRCAM_VENDOR_REQUEST) return STATUS_NOT_SUPPORTED;
  if (p->PropertyInputSize < sizeof(BRCAM_VENDOR_REQUEST_S)) return STATUS_BUFFER_TOO_SMALL;
  // The request with its index, value and length comes in with the property header, while the data
  // goes through the separate property buffer.
  auto* r = reinterpret_cast<const BRCAM_VENDOR_REQUEST_S*>(p->Property);
  const ULONG n = p->PropertyInfo != nullptr ? p->PropertyOutputSize : 0;
  // Compared before the privilege, so a get with an empty buffer learns its size without it. For a
  // length of 64 and a buffer of 0, a get answers 64 with STATUS_BUFFER_OVERFLOW and a set fails.
  if (n < r->length) {
    if (!get) return STATUS_BUFFER_TOO_SMALL;
    srb->ActualBytesTransferred = r->length;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (!Privileged(srb)) return STATUS_PRIVILEGE_NOT_HELD;
  NTSTATUS status = get ? VendorRead(device, r->wIndex, r->wValue, r->length, p->PropertyInfo)
                        : VendorWrite(device, r->wIndex, r->wValue, r->length, p->PropertyInfo);
  // A get reports the asked length also when the read failed (the status says so).
  if (get)
    srb->ActualBytesTransferred = r->length;
  else if (NT_SUCCESS(status))
    srb->ActualBytesTransferred = n;
  return status;
}

// Runs when the interrupt transfer ends, passes the event bits on and submits the same URB and IRP
// again. The chain goes on until an error, removal, or the last listener leaving breaks it.
NTSTATUS InterruptCompletion(DEVICE_OBJECT*, IRP* irp, PVOID context) {
  auto* device = static_cast<BRCAM_DEVICE_EXTENSION*>(context);
  auto* urb = device->eventUrb;
  const USBD_STATUS usbd = urb->Hdr.Status;
  const NTSTATUS result = irp->IoStatus.Status;
  NTSTATUS status;
  if (!USBD_SUCCESS(usbd) || !NT_SUCCESS(result)) {
    status = usbd == USBD_STATUS_CANCELED || usbd == USBD_STATUS_DEVICE_GONE ||
                     result == STATUS_CANCELLED || result == STATUS_DEVICE_REMOVED
                 ? STATUS_CANCELLED
                 : STATUS_UNSUCCESSFUL;
  } else if (urb->TransferBufferLength == 0) {
    // An empty packet carries no event bits; it counts as an error and so ends the chain.
    status = STATUS_DATA_ERROR;
  } else {
    // The event bits are the first four bytes of what came.
    ULONG bits = 0;
    // Shorter packets leave the upper bits 0: the two bytes 34 12 give 0x00001234. The buffer lies
    // directly behind the URB.
    RtlCopyMemory(&bits, urb + 1, urb->TransferBufferLength < 4 ? urb->TransferBufferLength : 4);
    device->eventWord = bits;
    // Done before the transfer is started again, since the restart hands the same buffer back to
    // the bus driver.
    SignalCameraEvents(device, bits);
    status = STATUS_SUCCESS;
  }
  // The order matters: StartEventTransfer is the last operand, so it submits only when the device
  // is there, someone listens and the data was good. If any of it fails, the chain ends here.
  if (ReadAcquire(&device->removed) || device->cameraEventCount == 0 || !NT_SUCCESS(status) ||
      !NT_SUCCESS(StartEventTransfer(device))) {
    // The flag is cleared before the event is set, because StopEventTransfer looks at the flag
    // once it wakes.
    device->eventTransferActive = 0;
    KeSetEvent(&device->eventStopped, 0, FALSE);
  }
  // The driver owns this IRP and uses it again, so the I/O manager must not go on completing it;
  // it may already be in flight once more.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

USBD_PIPE_INFORMATION* EventPipe(BRCAM_DEVICE_EXTENSION* device) {
  // Looks in the streaming alternate whatever setting is selected now. Callers must know that
  // eventPipe is not negative; the existence of eventUrb shows that too, as AllocateEventTransfer
  // checks it.
  return &device->alternateTable[device->streamingAlternate]->Pipes[device->eventPipe];
}

}  // namespace

// Maps a property to its entry in the camera's parameter block, or to -1 when it has none. Entries
// 0 to 5 are VideoProcAmp, 6 to 12 CameraControl, and the private ids count on from 13. Callers
// must test for -1 before using it as an index or address.
LONG ParameterIndex(BrcamPropertySet set, ULONG id) {
  switch (set) {
    case BrcamPropertySet::VideoProcAmp:
      if (id <= 5) return LONG(id);
      // Gain lies apart from the other VideoProcAmp entries, inside the stretch counted for the
      // private ids. Ids 6 to 8 give -1.
      return id == kGainId ? 15 : -1;
    case BrcamPropertySet::CameraControl:
      return id <= 6 ? LONG(6 + id) : -1;
    case BrcamPropertySet::Camera: {
      if (id == KSPROPERTY_BRCAM_EXPOSURE) return kExposureEntry;
      LONG entry = kFirstCameraParameterEntry;
      // The entries of the ranges follow one another without gaps, even where the ids have some.
      // If the ranges were 1 to 3 and 7 to 8, id 8 would give 13 + 3 + 1 = 17. Reordering the
      // ranges would thus move ids to other entries.
      for (const KSPROPERTY_BRCAM_ID_RANGE& r : KSPROPERTY_BRCAM_PARAMETER) {
        if (id >= r.first && id <= r.last) return entry + LONG(id - r.first);
        entry += LONG(r.last - r.first + 1);
      }
      return -1;
    }
  }
  return -1;
}

LONG ExposureToLog2(ULONG raw) {
  // Zero has to leave here: doubling it would never reach the lower bound below.
  if (raw == 0) return -21;
  // In 64 bits the sum cannot overflow; the result stays in the property's range.
  ULONGLONG x = ULONGLONG(raw) + raw / 2;
  LONG n = 0;
  // Adding half first makes the result round to the nearer power: 10000 becomes 15000, needs seven
  // doublings to reach 1920000 and gives -7. A raw 1000000 becomes 1500000, already in the band,
  // and gives 0.
  while (x >= 2'000'000) {
    x /= 2;
    ++n;
  }
  while (x < 1'000'000) {
    x *= 2;
    --n;
  }
  return n < -21 ? -21 : n > 12 ? 12 : n;
}

ULONG Log2ToExposure(LONG n) {
  // The upper limit also keeps the result in 32 bits: 1000000 * 4096 = 4096000000 fits, one more
  // doubling would not.
  if (n < -21) n = -21;
  if (n > 12) n = 12;
  ULONG raw = 1'000'000;
  for (LONG i = 0; i < n; ++i) raw *= 2;
  // Halving drops the fraction: -7 gives 7812, -19 gives 1, and -20 and -21 both give 0.
  // ExposureToLog2 turns that 0 into -21.
  for (LONG i = 0; i > n; --i) raw /= 2;
  return raw;
}

LONG GainToProperty(LONG raw) {
  // Raw 4096 is gain 0 and 16 raw steps make one property step: 4112 gives 1. The division cuts
  // toward zero, so 4100 also gives 0.
  return (raw - 4096) / 16;
}

LONG GainFromProperty(LONG value) {
  // The inverse of GainToProperty: 10 gives 266 * 16 = 4256, which reads back as 10. It is
  // computed in 64 bits, so a large value is held at the limits of a LONG and does not wrap.
  const LONGLONG raw = (LONGLONG(value) + 256) * 16;
  return raw > 0x7FFFFFFF ? 0x7FFFFFFF : raw < -0x7FFFFFFF ? -0x7FFFFFFF : LONG(raw);
}

// Builds the tables in two passes over the same lists, first counting and then filling. One
// allocation holds the sets, then all items, then the values records of the standard items, so the
// conditions and the order of both passes must stay alike.
NTSTATUS BuildPropertyTables(BRCAM_DEVICE_EXTENSION* device) {
  // Cleared first, so that a failure below leaves an empty table and no stale pointers.
  device->propertySets = nullptr;
  device->propertySetCount = 0;
  device->exposureRange = nullptr;
  BRCAM_PARAMETER_ENTRY block[BRCAM_PARAMETER_COUNT];
  // A camera whose block cannot be read counts as having no entries. The build still succeeds,
  // with the private items that do not depend on an entry and the fixed sets.
  if (!NT_SUCCESS(ReadRegisterBlock(device, BRCAM_REG_PARAMETERS, block, sizeof block)))
    RtlZeroMemory(block, sizeof block);
  auto present = [&](LONG k) { return (block[k].control & BRCAM_PARAMETER_PRESENT) != 0; };
  ULONG window = 0;
  const BOOLEAN memoryWindow =
      NT_SUCCESS(ReadRegister(device, BRCAM_REG_WINDOW_PRESENT, &window)) && (window & 1) != 0;

  ULONG procAmp = 0, cameraControl = 0, camera = 0;
  for (ULONG id : kProcAmpIds) procAmp += present(ParameterIndex(BrcamPropertySet::VideoProcAmp, id));
  for (ULONG id : kCameraControlIds)
    cameraControl += present(ParameterIndex(BrcamPropertySet::CameraControl, id));
  for (const PrivateItem& item : kPrivateItems)
    camera += PrivateOffered(device, item, block, memoryWindow);
  // The private, VideoControl and vendor sets are there in any case; the two standard sets join
  // only with at least one item.
  const ULONG sets = 3 + (procAmp ? 1 : 0) + (cameraControl ? 1 : 0);
  const ULONG parameterItems = procAmp + cameraControl;
  const SIZE_T bytes = sets * sizeof(KSPROPERTY_SET) +
                       (parameterItems + camera) * sizeof(KSPROPERTY_ITEM) +
                       parameterItems * sizeof(BRCAM_ITEM_VALUES);
  auto* memory = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, BRCAM_POOL_TAG));
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // When DeferFree accepts the memory, this function no longer frees it. When it refuses, the
  // memory is still ours and must go here.
  NTSTATUS status = DeferFree(device, memory);
  if (!NT_SUCCESS(status)) {
    ExFreePool(memory);
    return status;
  }
  // Needed because the fill leaves fields out: the private items, for one, have no values record
  // and rely on a null pointer there.
  RtlZeroMemory(memory, bytes);
  auto* setTable = reinterpret_cast<KSPROPERTY_SET*>(memory);
  auto* items = reinterpret_cast<KSPROPERTY_ITEM*>(setTable + sets);
  auto* values = reinterpret_cast<BRCAM_ITEM_VALUES*>(items + parameterItems + camera);

  KSPROPERTY_ITEM* procAmpItems = items;
  KSPROPERTY_ITEM* next = items;
  for (ULONG id : kProcAmpIds) {
    const LONG k = ParameterIndex(BrcamPropertySet::VideoProcAmp, id);
    if (present(k)) FillParameterItem(next++, values++, BrcamPropertySet::VideoProcAmp, id, block[k]);
  }
  KSPROPERTY_ITEM* cameraControlItems = next;
  for (ULONG id : kCameraControlIds) {
    const LONG k = ParameterIndex(BrcamPropertySet::CameraControl, id);
    if (!present(k)) continue;
    // Taken before the fill, which moves on to the next record. The pointer leads into the table
    // memory and is valid for as long as that is.
    if (id == kExposureId) device->exposureRange = &values->range;
    FillParameterItem(next++, values++, BrcamPropertySet::CameraControl, id, block[k]);
  }
  KSPROPERTY_ITEM* cameraItems = next;
  for (const PrivateItem& item : kPrivateItems) {
    if (!PrivateOffered(device, item, block, memoryWindow)) continue;
    next->PropertyId = item.id;
    next->GetSupported = item.get;
    next->MinProperty = sizeof(KSPROPERTY);
    next->MinData = 0;
    next->SetSupported = item.set;
    next->SerializedSize = 4;
    ++next;
  }
  KSPROPERTY_SET* set = setTable;
  // The sets appended here must come to exactly the number counted above, as the memory was sized
  // by it and the same number is published.
  if (procAmp) *set++ = {&PROPSETID_VIDCAP_VIDEOPROCAMP, procAmp, procAmpItems, 0, nullptr};
  if (cameraControl)
    *set++ = {&PROPSETID_VIDCAP_CAMERACONTROL, cameraControl, cameraControlItems, 0, nullptr};
  *set++ = {&PROPSETID_BRCAM_CAMERA, camera, cameraItems, 0, nullptr};
  *set++ = {&PROPSETID_VIDCAP_VIDEOCONTROL, 4, kVideoControlItems, 0, nullptr};
  *set++ = {&PROPSETID_BRCAM_VENDOR_REQUEST, 1, kVendorItems, 0, nullptr};
  // Published last, when all pointers inside are in place.
  device->propertySets = setTable;
  device->propertySetCount = sets;
  return STATUS_SUCCESS;
}

// Checks the descriptor and passes the request to the handler of its set. The length starts at 0,
// so a handler that fails without setting it reports no data.
NTSTATUS GetDeviceProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  srb->ActualBytesTransferred = 0;
  if (p == nullptr || p->Property == nullptr || p->PropertyInputSize < sizeof(KSPROPERTY))
    return STATUS_INVALID_PARAMETER;
  const GUID& set = p->Property->Set;
  if (set == PROPSETID_VIDCAP_VIDEOCONTROL) return GetVideoControl(device, srb);
  if (set == PROPSETID_VIDCAP_VIDEOPROCAMP)
    return GetParameterProperty(device, srb, BrcamPropertySet::VideoProcAmp);
  if (set == PROPSETID_VIDCAP_CAMERACONTROL)
    return GetParameterProperty(device, srb, BrcamPropertySet::CameraControl);
  if (set == PROPSETID_BRCAM_CAMERA) return GetCameraProperty(device, srb);
  if (set == PROPSETID_BRCAM_VENDOR_REQUEST) return VendorRequestProperty(device, srb, TRUE);
  return STATUS_NOT_SUPPORTED;
}

// The counterpart of GetDeviceProperty, with the same checks, so the handlers can read the
// property header unchecked.
NTSTATUS SetDeviceProperty(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  srb->ActualBytesTransferred = 0;
  if (p == nullptr || p->Property == nullptr || p->PropertyInputSize < sizeof(KSPROPERTY))
    return STATUS_INVALID_PARAMETER;
  const GUID& set = p->Property->Set;
  if (set == PROPSETID_VIDCAP_VIDEOCONTROL) return SetVideoControl(device, srb);
  if (set == PROPSETID_VIDCAP_VIDEOPROCAMP)
    return SetParameterProperty(device, srb, BrcamPropertySet::VideoProcAmp);
  if (set == PROPSETID_VIDCAP_CAMERACONTROL)
    return SetParameterProperty(device, srb, BrcamPropertySet::CameraControl);
  if (set == PROPSETID_BRCAM_CAMERA) {
    if (p->Property->Id == KSPROPERTY_BRCAM_CAMERA_INFO) return STATUS_NOT_SUPPORTED;
    return SetCameraProperty(device, srb);
  }
  if (set == PROPSETID_BRCAM_VENDOR_REQUEST) return VendorRequestProperty(device, srb, FALSE);
  return STATUS_NOT_SUPPORTED;
}

// Picks out the one set request that may block and belongs to WaitForStillRequest. The descriptor
// is checked here because that function reads it without doing so.
BOOLEAN IsStillRequestWait(HW_STREAM_REQUEST_BLOCK* srb) {
  if (srb->Command != SRB_SET_DEVICE_PROPERTY) return FALSE;
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  return p != nullptr && p->Property != nullptr && p->PropertyInputSize >= sizeof(KSPROPERTY) &&
         p->Property->Set == PROPSETID_BRCAM_CAMERA &&
         p->Property->Id == KSPROPERTY_BRCAM_WAIT_STILL_REQUEST;
}

// Blocks until a still request is queued, the pin stops or the time runs out. The descriptor must
// have passed IsStillRequestWait.
NTSTATUS WaitForStillRequest(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  STREAM_PROPERTY_DESCRIPTOR* p = srb->CommandData.PropertyInfo;
  srb->ActualBytesTransferred = 0;
  const ULONG n = p->PropertyInfo != nullptr ? p->PropertyOutputSize : 0;
  if (n < sizeof(BRCAM_WAIT_STILL)) return STATUS_BUFFER_TOO_SMALL;
  const LONG microseconds = static_cast<const BRCAM_WAIT_STILL*>(p->PropertyInfo)->timeoutUs;

  // Under the device mutex only while looking at the pin; the wait itself runs
  // outside it, so that stops, closes and removal go on meanwhile and wake it.
  KeWaitForSingleObject(&device->deviceMutex, Executive, KernelMode, FALSE, nullptr);
  if (device->uninitialising) {
    KeReleaseMutex(&device->deviceMutex, FALSE);
    return STATUS_NOT_SUPPORTED;
  }
  // Without a running still pin (none on a camera of one pin) there is nothing to wait for.
  BRCAM_STREAM_EXTENSION* pin = device->pinCount < 2 ? nullptr : device->stillStream;
  // Nothing to wait for counts as success at once, with the full length.
  if (pin == nullptr || pin->state != KSSTATE_RUN) {
    KeReleaseMutex(&device->deviceMutex, FALSE);
    srb->ActualBytesTransferred = n;
    return STATUS_SUCCESS;
  }
  // The event is reset before the queue is looked at. A request that comes after the reset sets it
  // again and ends the wait; one that came before shows in queuedCount.
  KeResetEvent(&pin->stillRequestQueued);
  __atomic_store_n(&pin->stillWaitCancelled, UCHAR(0), __ATOMIC_SEQ_CST);
  __atomic_store_n(&pin->waitingForStillRequest, UCHAR(1), __ATOMIC_SEQ_CST);
  // A stop between the look at the state and the reset above woke nobody: the
  // state is looked at again, as the wait has no limit.
  KIRQL irql;
  KeAcquireSpinLock(&pin->ringLock, &irql);
  const BOOLEAN running = pin->state == KSSTATE_RUN;
  KeReleaseSpinLock(&pin->ringLock, irql);
  // The exchange of 0 for 0 changes nothing and is just an atomic read of the count. The waiting
  // flag is taken back before leaving, as nobody waits now.
  if (!running || InterlockedCompareExchange(&pin->queuedCount, 0, 0) != 0) {
    __atomic_store_n(&pin->waitingForStillRequest, UCHAR(0), __ATOMIC_SEQ_CST);
    KeReleaseMutex(&device->deviceMutex, FALSE);
    srb->ActualBytesTransferred = n;
    return STATUS_SUCCESS;
  }
  // Counted while the mutex is still held, so there is no moment in which this thread needs the
  // pin without being counted.
  BeginUse(&device->stillWaits);
  KeReleaseMutex(&device->deviceMutex, FALSE);

  // A negative time-out waits until a request comes or the pin stops or goes away.
  LARGE_INTEGER timeout;
  // Negative means relative to now, in units of 100 ns: 5000 microseconds become -50000. Zero
  // looks at the event and returns directly.
  timeout.QuadPart = -10LL * microseconds;
  NTSTATUS status = KeWaitForSingleObject(&pin->stillRequestQueued, Executive, KernelMode, FALSE,
                                          microseconds < 0 ? nullptr : &timeout);
  __atomic_store_n(&pin->waitingForStillRequest, UCHAR(0), __ATOMIC_SEQ_CST);
  // A stop wakes the waiter through the same event, so the flag has to tell it from a real
  // request.
  if (status == STATUS_SUCCESS && __atomic_load_n(&pin->stillWaitCancelled, __ATOMIC_SEQ_CST))
    status = STATUS_CANCELLED;
  EndUse(&device->stillWaits);  // the last use of the pin
  // Compared exactly and not with NT_SUCCESS, because STATUS_TIMEOUT would pass that test; a
  // time-out is returned with a length of 0.
  if (status == STATUS_SUCCESS) srb->ActualBytesTransferred = n;
  return status;
}

// Builds the event sets in one allocation, sets first and items behind. A camera with two pins has
// the still trigger, one with an interrupt pipe its own events. With neither, the build succeeds
// and leaves the table empty.
NTSTATUS BuildDeviceEventTable(BRCAM_DEVICE_EXTENSION* device) {
  device->eventSets = nullptr;
  device->eventSetCount = 0;
  ULONG sets = 0, items = 0, sources = 0;
  if (device->pinCount == 2) {
    ++sets;
    ++items;
  }
  if (device->eventPipe >= 0) {
    NTSTATUS status = ReadRegister(device, BRCAM_REG_EVENT_SOURCES, &sources);
    // Unlike the property tables, a failed read ends the build, leaving no event table.
    if (!NT_SUCCESS(status)) return status;
    // A camera that names no sources gets one event with id 0, and SetEventMask then leaves its
    // registers alone.
    if (sources == 0) {
      device->fixedEventMask = 1;
      sources = 1;
    }
    ++sets;
    // One item for each set bit: sources 1011 give three items, with the ids 0, 1 and 3.
    items += ULONG(__builtin_popcount(sources));
  }
  if (sets == 0) return STATUS_SUCCESS;
  const SIZE_T bytes = sets * sizeof(KSEVENT_SET) + items * sizeof(KSEVENT_ITEM);
  auto* memory = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, BRCAM_POOL_TAG));
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = DeferFree(device, memory);
  if (!NT_SUCCESS(status)) {
    ExFreePool(memory);
    return status;
  }
  RtlZeroMemory(memory, bytes);
  auto* table = reinterpret_cast<KSEVENT_SET*>(memory);
  auto* item = reinterpret_cast<KSEVENT_ITEM*>(table + sets);
  KSEVENT_SET* set = table;
  if (device->pinCount == 2) {
    item->EventId = KSEVENT_VIDCAPTOSTI_EXT_TRIGGER;
    *set++ = {&KSEVENTSETID_VIDCAPTOSTI, 1, item++};
  }
  if (device->eventPipe >= 0) {
    KSEVENT_ITEM* first = item;
    // The bit number is the event id, the same numbering SignalCameraEvents uses when it reports a
    // bit.
    for (ULONG bit = 0; bit < 32; ++bit)
      if (sources & (1u << bit)) (item++)->EventId = bit;
    *set++ = {&KSEVENTSETID_BRCAM_DEVICE, ULONG(item - first), first};
  }
  device->eventSets = table;
  device->eventSetCount = sets;
  return STATUS_SUCCESS;
}

NTSTATUS DeviceEventRoutine(HW_EVENT_DESCRIPTOR* descriptor) {
  auto* device = static_cast<BRCAM_DEVICE_EXTENSION*>(descriptor->HwDeviceExtension);
  // The checks apply to enabling alone. A disable goes through even after removal, so that the
  // counts can come down.
  if (descriptor->Enable) {
    if (descriptor->EnableEventSetIndex >= device->eventSetCount) return STATUS_INVALID_PARAMETER;
    if (ReadAcquire(&device->removed)) return STATUS_DEVICE_REMOVED;
  }
  auto follow = [&](ULONG* count) {
    if (descriptor->Enable)
      ++*count;
    else if (*count > 0)
      --*count;
  };
  // Both counts move with any event, whichever set it is in. They serve as a gate that tells
  // whether someone listens, not as a count for one event; follow stops at 0.
  if (device->pinCount == 2) follow(&device->stillEventCount);
  if (device->eventPipe >= 0) follow(&device->cameraEventCount);
  return device->eventSetCount != 0 ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED;
}

void SignalCameraEvents(BRCAM_DEVICE_EXTENSION* device, ULONG bits) {
  // Without listeners the bits are dropped here, and InterruptCompletion looks at the same count
  // to let the transfer end.
  if (device->cameraEventCount == 0 || bits == 0) return;
  for (ULONG i = 0; i < 32; ++i)
    if (bits & (1u << i))
      StreamClassDeviceNotification(SignalMultipleDeviceEvents, device, &KSEVENTSETID_BRCAM_DEVICE, i);
}

void SignalStillTrigger(BRCAM_DEVICE_EXTENSION* device) {
  if (device->stillEventCount != 0)
    StreamClassDeviceNotification(SignalMultipleDeviceEvents, device, &KSEVENTSETID_VIDCAPTOSTI,
                                  KSEVENT_VIDCAPTOSTI_EXT_TRIGGER);
}

// Makes the URB, its buffer and the IRP, and selects the alternate that has the pipe. It either
// leaves all of them in place or none. It overwrites the pointers, so the caller must first see
// that eventUrb is null, as SetEventMask does under the mutex.
NTSTATUS AllocateEventTransfer(BRCAM_DEVICE_EXTENSION* device) {
  if (device->eventPipe < 0) return STATUS_NOT_SUPPORTED;
  // The URB and behind it a receive buffer as large as the pipe's packets.
  const ULONG packet = EventPipe(device)->MaximumTransferSize;
  // At least four bytes, the size of the event word.
  const SIZE_T bytes = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) + (packet < 4 ? 4 : packet);
  device->eventUrb = static_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(
      ExAllocatePoolWithTag(NonPagedPool, bytes, BRCAM_POOL_TAG));
  if (device->eventUrb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Sized for the driver below, whose stack location StartEventTransfer fills in.
  device->eventIrp = IoAllocateIrp(device->lowerDevice->StackSize, FALSE);
  NTSTATUS status = device->eventIrp != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status) && device->currentAlternate != device->streamingAlternate)
    status = SelectAlternateSetting(device, device->streamingAlternate);
  if (!NT_SUCCESS(status)) {
    if (device->eventIrp != nullptr) IoFreeIrp(device->eventIrp);
    ExFreePool(device->eventUrb);
    device->eventIrp = nullptr;
    device->eventUrb = nullptr;
  }
  return status;
}

// Submits the one transfer, from SetEventMask the first time and from InterruptCompletion
// afterwards. Success means it was handed down; how it ended is seen in the completion.
NTSTATUS StartEventTransfer(BRCAM_DEVICE_EXTENSION* device) {
  if (ReadAcquire(&device->removed)) return STATUS_DEVICE_REMOVED;
  if (device->eventUrb == nullptr || device->eventIrp == nullptr) return STATUS_UNSUCCESSFUL;
  _URB_BULK_OR_INTERRUPT_TRANSFER* urb = device->eventUrb;
  USBD_PIPE_INFORMATION* pipe = EventPipe(device);
  // Clears the URB and not the buffer behind it.
  RtlZeroMemory(urb, sizeof *urb);
  urb->Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  urb->Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb->PipeHandle = pipe->PipeHandle;
  urb->TransferFlags = USBD_TRANSFER_DIRECTION_IN;
  urb->TransferBufferLength = pipe->MaximumTransferSize;
  urb->TransferBuffer = urb + 1;
  urb->TransferBufferMDL = nullptr;
  urb->UrbLink = nullptr;
  IRP* irp = device->eventIrp;
  IoReuseIrp(irp, STATUS_SUCCESS);
  irp->Cancel = FALSE;
  IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = urb;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  // Called on success, error and cancellation alike; without all three, a failed transfer would
  // leave the active flag set and StopEventTransfer waiting.
  IoSetCompletionRoutine(irp, InterruptCompletion, device, TRUE, TRUE, TRUE);
  // Set before the call, because the completion may run, and clear it, before IofCallDriver
  // returns.
  device->eventTransferActive = 1;
  const NTSTATUS status = IofCallDriver(device->lowerDevice, irp);
  return status == STATUS_PENDING || NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

// Ends the running transfer and returns when its completion is done, so that FreeEventTransfer can
// follow. It blocks, at first for a limited time and then without limit.
NTSTATUS StopEventTransfer(BRCAM_DEVICE_EXTENSION* device) {
  if (device->eventPipe < 0) return STATUS_SUCCESS;
  // Reset before the abort, so a signal left from an earlier end of the chain does not satisfy the
  // wait.
  KeResetEvent(&device->eventStopped);
  if (device->eventTransferActive) {
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb.UrbPipeRequest.PipeHandle = EventPipe(device)->PipeHandle;
    if (NT_SUCCESS(SubmitUrbSync(device, &urb))) {
      LARGE_INTEGER timeout;
      timeout.QuadPart = -10'000'000;  // 1 s
      KeWaitForSingleObject(&device->eventStopped, Executive, KernelMode, FALSE, &timeout);
    }
    // A transfer the abort did not end is cancelled and waited for: its IRP is
    // freed next.
    if (device->eventTransferActive) {
      IoCancelIrp(device->eventIrp);
      KeWaitForSingleObject(&device->eventStopped, Executive, KernelMode, FALSE, nullptr);
    }
  }
  // The pipe is open just in the streaming alternate, so it is reset there alone. The outcome does
  // not change the result.
  if (device->currentAlternate == device->streamingAlternate) {
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb.UrbPipeRequest.PipeHandle = EventPipe(device)->PipeHandle;
    SubmitUrbSync(device, &urb);
  }
  return STATUS_SUCCESS;
}

NTSTATUS FreeEventTransfer(BRCAM_DEVICE_EXTENSION* device) {
  if (device->eventPipe < 0) return STATUS_SUCCESS;
  // The IRP and the URB belong to the bus driver while a transfer is out, so they cannot be freed
  // yet.
  if (device->eventTransferActive) return STATUS_DEVICE_BUSY;
  auto stopped = [](BRCAM_STREAM_EXTENSION* pin) {
    return pin == nullptr || pin->state == KSSTATE_STOP;
  };
  // The alternate is shared with the video pins. It is given up only when neither of them is in
  // use, or a running stream would lose its pipe.
  if (device->currentAlternate == device->streamingAlternate && device->currentAlternate != 0 &&
      stopped(device->captureStream) && stopped(device->stillStream))
    SelectAlternateSetting(device, 0);
  if (device->eventIrp != nullptr) IoFreeIrp(device->eventIrp);
  if (device->eventUrb != nullptr) ExFreePool(device->eventUrb);
  // Nulled so that a second call frees nothing twice and SetEventMask knows to allocate again.
  device->eventIrp = nullptr;
  device->eventUrb = nullptr;
  return STATUS_SUCCESS;
}
