// Stream formats and pins: the camera's modes as Kernel Streaming data ranges,
// the stream information, data intersection, opening and closing pins, and the
// programming of the capture and still mode registers with their transfer rates.
#include "driver/Brcam1.h"

namespace {

// The interval FrameInterval gives for a rate of zero: longer than that of any real rate.
constexpr LONGLONG kMaxInterval = 0x7FFFFFFFFFFFFFFF;
// Mode registers lie below the still bank: at most 96 modes.
constexpr ULONG kMaxModes = (BRCAM_REG_STILL_MODES - BRCAM_REG_MODES) / 128;
// Rate tables of a sane camera hold a handful of rates.
constexpr ULONG kMaxRates = 256;

const GUID kTopologyCategories[3] = {KSCATEGORY_VIDEO, PINNAME_VIDEO_STILL, KSCATEGORY_CAPTURE};
// The leading 3 is the length of kTopologyCategories and must change with it. There are no nodes
// and no connections.
const KSTOPOLOGY kTopology = {3, kTopologyCategories, 0, nullptr, 0, nullptr, nullptr, 0};

// Each mode owns a bank of 128 register addresses, so mode 2 starts 256 above BRCAM_REG_MODES. The
// sum fits a USHORT as long as the mode stays below kMaxModes.
USHORT ModeRegister(ULONG mode, USHORT offset) {
  return USHORT(BRCAM_REG_MODES + 128 * mode + offset);
}
// The still bank repeats the layout of the capture bank, which is why the same BRCAM_MODE_ offsets
// serve both.
USHORT StillRegister(ULONG mode, USHORT offset) {
  return USHORT(BRCAM_REG_STILL_MODES + 128 * mode + offset);
}
// The camera packs pairs into one register. In a size the width is the low half and the height the
// high half, so 0x01E00280 is 640 by 480; in a rate range the low half is the minimum.
ULONG Low(ULONG v) {
  return v & 0xFFFF;
}
ULONG High(ULONG v) {
  return v >> 16;
}

// Returns null for a code without a subtype, such as 1, 3 or 4. FillRange dereferences the result
// unchecked, so every code OfferedCodes hands out must have a case here.
const GUID* SubtypeOf(ULONG code) {
  switch (code) {
    case 0:
      return &MEDIASUBTYPE_BRCAM_RAW8;
    case 2:
      return &MEDIASUBTYPE_BRCAM_IYRB;
    case 5:
      return &MEDIASUBTYPE_BRCAM_RAW16;
    case 6:
      return &MEDIASUBTYPE_BRCAM_RAW16_HIGH;
    case 7:
      return &MEDIASUBTYPE_RGB24;
    case 128:
      return &MEDIASUBTYPE_BRCAM_CNT;
    case 129:
      return &MEDIASUBTYPE_BRCAM_FLTR;
    default:
      if ((code >= 8 && code <= 11) || (code >= 16 && code <= 19)) return &MEDIASUBTYPE_BRCAM_RAW8;
      if ((code >= 12 && code <= 15) || (code >= 20 && code <= 23)) return &MEDIASUBTYPE_BRCAM_RAW16;
      if (code >= 24 && code <= 31) return &MEDIASUBTYPE_BRCAM_RAW16_HIGH;
      return nullptr;
  }
}

// The codes a mode offers, ascending; returns their count.
ULONG OfferedCodes(ULONG nativeWord, ULONG codes[4]) {
  // The low byte is the native code. A mode yields at most two sample formats and two extras,
  // which is what codes[4] has room for; a new branch that adds more needs a larger array in the
  // caller too.
  const ULONG n = nativeWord & 0xFF;
  const BOOLEAN interlaced = (nativeWord & BRCAM_CODE_INTERLACED) != 0;
  ULONG count = 0;
  if (n == 0) {
    codes[count++] = 0;
  } else if (n == 2) {
    if (interlaced) codes[count++] = 2;
  } else if (n == 5 || n == 6) {
    codes[count++] = 0;
    codes[count++] = n;
  } else if ((n >= 8 && n <= 11) || (n >= 16 && n <= 19)) {
    codes[count++] = n;
  } else if ((n >= 12 && n <= 15) || (n >= 20 && n <= 23)) {
    // The 8-bit code with the same colour cell comes first: 13 also offers 9, and both are GRBG.
    // The subtractions of 16 and 12 below do the same for the codes from 24 up, so 25 offers 9 and
    // 29 offers 17.
    codes[count++] = n - 4;
    codes[count++] = n;
  } else if (n >= 24 && n <= 27) {
    codes[count++] = n - 16;
    codes[count++] = n;
  } else if (n >= 28 && n <= 31) {
    codes[count++] = n - 12;
    codes[count++] = n;
  } else {
    return 0;  // 1, 3, 4, 7 and above 31: the mode is skipped
  }
  // Bit 8 of the word adds code 128 and bit 9 adds code 129. A low byte of 13 with both bits set
  // gives 9, 13, 128, 129.
  const ULONG extra = (nativeWord >> 8) & 0xFFFF;
  for (ULONG k = 0; k < 2; ++k)
    if (extra & (1u << k)) codes[count++] = 128 + k;
  return count;
}

// The frame interval in 100 ns units for a rate counted in 1024 bytes per second. A 640 by 480
// frame of 8 bits has 2457600 bits; at rate 40000 that is 250 * 2457600 / 8192 = 75000, or 7.5 ms.
// The first quotient is truncated, so at rate 30000 this gives 99900 where FrameInterval gives
// 100000. The rate must not be zero.
LONGLONG Interval0(ULONG rate, ULONGLONG frameBits) {
  return LONGLONG(10'000'000 / rate) * LONGLONG(frameBits) / 8192;
}

// Clamps instead of wrapping, so an oversized frame can't turn into a small byte count.
ULONG SaturatedUlong(ULONGLONG v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(v);
}

// Steps back from a range to the entry around it. It works only for ranges of our own list, not
// for a range passed in by a client.
BRCAM_FORMAT_ENTRY* EntryOf(KSDATARANGE* range) {
  return CONTAINING_RECORD(range, BRCAM_FORMAT_ENTRY, range);
}

// The header and video-info part that the palette and plain ranges share.
KS_DATARANGE_VIDEO* VideoOf(KSDATARANGE* range) {
  return reinterpret_cast<KS_DATARANGE_VIDEO*>(range);
}
// Valid only for 8-bit ranges. The others are allocated without room for the colours, so reading
// the palette there would run past the entry.
KS_DATARANGE_VIDEO_PALETTE* PaletteOf(KSDATARANGE* range) {
  return reinterpret_cast<KS_DATARANGE_VIDEO_PALETTE*>(range);
}

// Describes one mode in one sample format. Sizes are packed with the width low; lo, hi and cur are
// rates, and frameBits is the frame size the intervals are worked out from. The entry must have
// been allocated with the palette when bits is 8.
void FillRange(BRCAM_FORMAT_ENTRY* entry, ULONG code, ULONG bits, ULONG maxSize, ULONG minSize,
               ULONG size, BOOLEAN interlaced, ULONG lo, ULONG hi, ULONG cur,
               ULONGLONG frameBits) {
  const ULONG w = Low(size), h = High(size);
  KS_DATARANGE_VIDEO* v = &entry->range.video;
  // Code 128 has a fixed sample of 4 bytes whatever the picture size. Otherwise the product is
  // formed in 64 bits: 640 by 480 at 16 bits gives 614400.
  const ULONG sample = code == 128 ? 4 : SaturatedUlong(ULONGLONG(bits) * h * w / 8);
  v->DataRange.FormatSize =
      bits == 8 ? sizeof(KS_DATARANGE_VIDEO_PALETTE) : sizeof(KS_DATARANGE_VIDEO);
  v->DataRange.Flags = 0;
  v->DataRange.SampleSize = sample;
  v->DataRange.Reserved = 0;
  v->DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  v->DataRange.SubFormat = *SubtypeOf(code);
  v->DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  v->bFixedSizeSamples = code == 129 ? FALSE : TRUE;
  v->bTemporalCompression = TRUE;
  v->StreamDescriptionFlags = KS_VIDEOSTREAM_CAPTURE;
  v->MemoryAllocationFlags = 0;
  KS_VIDEO_STREAM_CONFIG_CAPS& c = v->ConfigCaps;
  c.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  c.VideoStandard = 0;
  c.InputSize = {LONG(w), LONG(h)};
  // The minimum size doubles as the step between sizes: the granularity below repeats it, and
  // SizeFits accepts only multiples of it.
  c.MinCroppingSize = c.MinOutputSize = {LONG(Low(minSize)), LONG(High(minSize))};
  c.MaxCroppingSize = c.MaxOutputSize = {LONG(Low(maxSize)), LONG(High(maxSize))};
  c.OutputGranularityX = int(Low(minSize));
  c.OutputGranularityY = int(High(minSize));
  c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
  c.StretchTapsX = c.StretchTapsY = c.ShrinkTapsX = c.ShrinkTapsY = 0;
  // The highest rate gives the shortest interval, hence hi for the minimum and lo for the maximum.
  c.MinFrameInterval = Interval0(hi, frameBits);
  c.MaxFrameInterval = Interval0(lo, frameBits);
  // Rates come from 16-bit register halves, so the largest product is 65535 * 1024 = 67107840,
  // which fits a LONG.
  c.MinBitsPerSecond = LONG(lo * 1024);
  c.MaxBitsPerSecond = LONG(hi * 1024);
  KS_VIDEOINFOHEADER& i = v->VideoInfoHeader;
  i.rcSource = i.rcTarget = {0, 0, 0, 0};
  i.dwBitRate = cur * 1024;
  i.dwBitErrorRate = 0;
  i.AvgTimePerFrame = Interval0(cur, frameBits);
  KS_BITMAPINFOHEADER& b = i.bmiHeader;
  b.biSize = sizeof(KS_BITMAPINFOHEADER);
  b.biWidth = LONG(w);
  b.biHeight = -LONG(h);
  b.biPlanes = 1;
  b.biBitCount = WORD(bits);
  b.biCompression = FormatFourCC(code, interlaced);
  b.biSizeImage = sample;
  b.biXPelsPerMeter = b.biYPelsPerMeter = 0;
  b.biClrUsed = bits == 8 ? 256 : 0;
  b.biClrImportant = 0;
  // Equal red, green and blue in each step make the grey palette. Entries of other depths have no
  // memory for it.
  if (bits == 8)
    for (ULONG j = 0; j < KS_iPALETTE_COLORS; ++j)
      entry->range.videoPalette.VideoInfo.bmiColors[j] = {BYTE(j), BYTE(j), BYTE(j), 0};
}

ULONG* RequestedSubsample(BRCAM_DEVICE_EXTENSION* d, ULONG pin, BOOLEAN y) {
  if (pin == 0) return y ? &d->requestedCaptureSubsampleY : &d->requestedCaptureSubsampleX;
  return y ? &d->requestedStillSubsampleY : &d->requestedStillSubsampleX;
}

// A range matches a format's size when it fits and follows the size granularity.
bool SizeFits(const KS_DATARANGE_VIDEO* range, LONGLONG width, LONGLONG height) {
  // Both minima are tested before they are used as divisors. With a minimum of 16 by 8 and a
  // maximum of 1280 by 1024, 640 by 480 passes, while a width of 648 fails because 8 is left over.
  const KS_VIDEO_STREAM_CONFIG_CAPS& c = range->ConfigCaps;
  return width > 0 && height > 0 && width <= c.MaxOutputSize.cx && height <= c.MaxOutputSize.cy &&
         c.MinOutputSize.cx > 0 && c.MinOutputSize.cy > 0 && width % c.MinOutputSize.cx == 0 &&
         height % c.MinOutputSize.cy == 0;
}

// Programs the pin's mode for a format of that size; the requested region then
// takes the values programmed.
NTSTATUS ProgramPin(BRCAM_DEVICE_EXTENSION* device, ULONG pin, BRCAM_FORMAT_ENTRY* entry,
                    ULONG width, ULONG height, const LONGLONG* askedInterval, LONGLONG* interval) {
  const KS_VIDEO_STREAM_CONFIG_CAPS& c = entry->range.video.ConfigCaps;
  // Has to come first: the mode functions multiply the size by the subsampling settled here and
  // write the offset settled here.
  ApplyRegion(device, pin, width, height, ULONG(c.MaxOutputSize.cx), ULONG(c.MaxOutputSize.cy));
  if (pin == 0)
    return ProgramCaptureMode(device, entry, width, height, TRUE, askedInterval, interval);
  return ProgramStillMode(device, entry, width, height);
}

// Takes the first entry that agrees with the client's format and that the camera accepts, and
// leaves the camera programmed for it. The caller must have checked that the format is large
// enough for a KS_DATAFORMAT_VIDEOINFOHEADER.
BRCAM_FORMAT_ENTRY* MatchOpenFormat(BRCAM_DEVICE_EXTENSION* device, const KSDATAFORMAT* format,
                                    ULONG pin) {
  if (pin > 1) return nullptr;
  auto* f = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
  const KS_BITMAPINFOHEADER& b = f->VideoInfoHeader.bmiHeader;
  const LONGLONG width = b.biWidth;
  // Widened before the negation, since the most negative LONG has no positive counterpart in 32
  // bits.
  const LONGLONG height = b.biHeight < 0 ? -LONGLONG(b.biHeight) : LONGLONG(b.biHeight);
  for (ULONG i = 0; i < device->formatCount; ++i) {
    KS_DATARANGE_VIDEO* r = VideoOf(device->formats[i]);
    BRCAM_FORMAT_ENTRY* entry = EntryOf(device->formats[i]);
    if (!(r->DataRange.MajorFormat == f->DataFormat.MajorFormat) ||
        !(r->DataRange.SubFormat == f->DataFormat.SubFormat) ||
        !(r->DataRange.Specifier == f->DataFormat.Specifier) ||
        r->VideoInfoHeader.bmiHeader.biBitCount != b.biBitCount || !SizeFits(r, width, height))
      continue;
    // The client's image size must equal the computed one exactly, as DataIntersection reports it.
    // Testing it before ProgramPin spares the register writes for an entry that can't match.
    if (FrameBytes(device, pin, entry->code, ULONG(width), ULONG(height)) != b.biSizeImage) continue;
    if (!NT_SUCCESS(ProgramPin(device, pin, entry, ULONG(width), ULONG(height),
                               &f->VideoInfoHeader.AvgTimePerFrame, nullptr)))
      continue;
    // ApplyRegion may have replaced a region that didn't fit. Copying the active values back makes
    // the fallback the new request, so the old one doesn't return on the next format.
    if (pin == 0) {
      device->requestedCaptureSubsampleX = device->captureSubsampleX;
      device->requestedCaptureSubsampleY = device->captureSubsampleY;
      device->requestedCaptureOffsetX = device->captureOffsetX;
      device->requestedCaptureOffsetY = device->captureOffsetY;
    } else {
      device->requestedStillSubsampleX = device->stillSubsampleX;
      device->requestedStillSubsampleY = device->stillSubsampleY;
      device->requestedStillOffsetX = device->stillOffsetX;
      device->requestedStillOffsetY = device->stillOffsetY;
    }
    return entry;
  }
  return nullptr;
}

// Prepares the pin's record for use. It runs after MatchOpenFormat, because the frame size is
// computed from the format and window which that call programmed.
NTSTATUS InitStreamRecord(BRCAM_DEVICE_EXTENSION* device, ULONG pin, BRCAM_STREAM_EXTENSION* s) {
  if (pin >= device->pinCount) return STATUS_INVALID_PARAMETER;
  if (s == nullptr) return STATUS_UNSUCCESSFUL;
  // The class driver owns this memory. Clearing it must precede the list, lock and event set-up
  // below, which it would otherwise wipe out.
  RtlZeroMemory(s, sizeof *s);
  s->marker = BRCAM_STREAM_MARKER;
  s->state = KSSTATE_STOP;
  s->pipe = ULONG(pin == 1 ? device->stillPipe : device->capturePipe);
  s->pinIndex = pin;
  InitializeListHead(&s->inFlight);
  KeInitializeSpinLock(&s->transferLock);
  KeInitializeSpinLock(&s->ringLock);
  KeInitializeEvent(&s->stillRequestQueued, NotificationEvent, FALSE);
  KeInitializeEvent(&s->drained, NotificationEvent, FALSE);
  KeInitializeEvent(&s->resyncDone, NotificationEvent, FALSE);
  KeInitializeEvent(&s->startDone, NotificationEvent, FALSE);
  s->queuedCount = 0;
  s->waitingForStillRequest = 0;
  // The back pointer leads from a transfer context to its pin.
  for (BRCAM_TRANSFER_CONTEXT& t : s->transfers) t.pin = s;
  s->frameBytes = PinFrameBytes(device, pin, &s->variableSize);
  s->device = device;
  return STATUS_SUCCESS;
}

}  // namespace

// Bits one sample takes in memory, not its significant bits. Zero marks an unknown code, and
// BuildStreamFormats uses that as its validity test. Codes 128 and 129 count as 8 bits and
// therefore get palette ranges.
ULONG FormatBitsPerPixel(ULONG code) {
  switch (code) {
    case 0:
      return 8;
    case 1:
      return 12;
    case 2:
    case 5:
    case 6:
      return 16;
    case 3:
    case 4:
    case 7:
      return 24;
    case 128:
    case 129:
      return 8;
    default:
      if ((code >= 8 && code <= 11) || (code >= 16 && code <= 19)) return 8;
      if ((code >= 12 && code <= 15) || (code >= 20 && code <= 31)) return 16;
      return 0;
  }
}

DWORD FormatFourCC(ULONG code, BOOLEAN interlaced) {
  // The order of the names is the order of the codes, so the position within a group of four picks
  // the cell: code 13 gives (13 - 8) % 4 = 1, which is GRBG, and code 29 gives YCMY.
  static const char* const rgb[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};
  static const char* const cmy[4] = {"CYYM", "YCMY", "YMCY", "MYYC"};
  const char* name = nullptr;
  switch (code) {
    case 2:
      return BrcamFourCC('I', 'Y', 'r', 'b');
    case 128:
      return BrcamFourCC('C', 'n', 't', ' ');
    case 129:
      return BrcamFourCC('F', 'l', 't', 'r');
    case 0:
    case 5:
    case 6:
      return interlaced ? BrcamFourCC('I', 'n', 't', 'r') : 0;
    default:
      if (code >= 8 && code <= 15) name = rgb[(code - 8) % 4];
      if (code >= 16 && code <= 23) name = cmy[(code - 16) % 4];
      if (code >= 24 && code <= 27) name = rgb[code - 24];
      if (code >= 28 && code <= 31) name = cmy[code - 28];
      break;
  }
  // Codes without a colour cell or a name of their own, such as 7, end here.
  if (name == nullptr) return 0;
  // Interlaced readout repeats the first row's pair, so GRBG becomes GRGR.
  return interlaced ? BrcamFourCC(name[0], name[1], name[0], name[1])
                    : BrcamFourCC(name[0], name[1], name[2], name[3]);
}

// Turns a progressive FOURCC into its interlaced form by copying the two low characters over the
// two high ones. GRGR stays GRGR, so a second application does no harm. Codes outside 8 to 31 give
// Intr whatever was passed in.
DWORD InterlacedFourCC(ULONG code, DWORD progressive) {
  if (code < 8 || code > 31) return BrcamFourCC('I', 'n', 't', 'r');
  return (progressive & 0xFFFF) | (progressive & 0xFFFF) << 16;
}

// Marks the rates as unknown. A captureMaxRate of zero makes ProgramCaptureMode read the range
// again, and a null rateTable makes it call BuildRateTable.
void ForgetCaptureRates(BRCAM_DEVICE_EXTENSION* device) {
  device->captureMinRate = device->captureMaxRate = device->captureRate = 0;
  if (device->rateTable != nullptr) {
    ExFreePool(device->rateTable);
    device->rateTable = nullptr;
  }
  device->rateCount = 0;
}

// Reads the camera's modes and turns each usable one into one entry per offered sample format. A
// mode that can't be read or makes no sense is left out and the rest carry on. Success with an
// empty list is possible.
NTSTATUS BuildStreamFormats(BRCAM_DEVICE_EXTENSION* device) {
  // The old entries go first, together with the pointers into them, so no pin format can refer to
  // the previous list.
  FreeStreamFormats(device);
  // Subsampling starts at 1 because PinFrameBytes divides by it and the mode functions multiply by
  // it.
  device->captureSubsampleX = device->captureSubsampleY = 1;
  device->stillSubsampleX = device->stillSubsampleY = 1;
  device->requestedCaptureSubsampleX = device->requestedCaptureSubsampleY = 1;
  device->requestedStillSubsampleX = device->requestedStillSubsampleY = 1;
  device->captureOffsetX = device->captureOffsetY = device->stillOffsetX = device->stillOffsetY = 0;
  device->requestedCaptureOffsetX = device->requestedCaptureOffsetY = 0;
  device->requestedStillOffsetX = device->requestedStillOffsetY = 0;
  // A window of zero stands for not programmed yet, and it makes the next mode call write the
  // geometry registers.
  device->captureWindowWidth = device->captureWindowHeight = 0;
  device->stillWindowWidth = device->stillWindowHeight = 0;

  ULONG value = 0, modes = 0;
  NTSTATUS status = ReadRegister(device, BRCAM_REG_HIGH_SPEED, &value);
  if (!NT_SUCCESS(status)) return status;
  // FrameBytes picks its limit for variable samples by this flag.
  device->highSpeed = value != 0 ? 1 : 0;
  status = ReadRegister(device, BRCAM_REG_MODE_COUNT, &modes);
  if (!NT_SUCCESS(status)) return status;
  // A larger count would carry ModeRegister into the still bank.
  if (modes > kMaxModes) modes = kMaxModes;

  BRCAM_FORMAT_ENTRY* first = nullptr;
  BRCAM_FORMAT_ENTRY* last = nullptr;
  ULONG count = 0;
  for (ULONG m = 0; m < modes; ++m) {
    ULONG maxSize, minSize, size, native, current, range, cur;
    if (!NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_MAX_SIZE), &maxSize)) ||
        !NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_MIN_SIZE), &minSize)) ||
        !NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_SIZE), &size)) ||
        !NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_NATIVE), &native)))
      continue;
    if (FormatBitsPerPixel(native & 0xFF) == 0) continue;
    // The code the mode is set to now, which may differ from its native one, gives the frame size
    // that the intervals below are based on.
    if (!NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_CODE), &current)) ||
        FormatBitsPerPixel(current & 0xFF) == 0)
      continue;
    if (!NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_RATE_RANGE), &range))) continue;
    const ULONG lo = Low(range), hi = High(range);
    // Equal ends mean a single rate, so the rate register needs no reading.
    if (lo != hi) {
      if (!NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_RATE), &cur))) continue;
      cur = Low(cur);
    } else {
      cur = lo;
    }
    // Interval0 divides by all three of these rates.
    if (lo == 0 || hi == 0 || cur == 0) continue;
    // Sizes the ranges divide by and compare with must make sense.
    if (Low(size) == 0 || High(size) == 0 || Low(minSize) == 0 || High(minSize) == 0 ||
        Low(minSize) > Low(maxSize) || High(minSize) > High(maxSize))
      continue;

    ULONG codes[4];
    const ULONG offered = OfferedCodes(native, codes);
    const BOOLEAN interlaced = (native & BRCAM_CODE_INTERLACED) != 0;
    // The cast comes first so that the whole product is formed in 64 bits; two 16-bit sides and
    // the depth can exceed 32.
    const ULONGLONG frameBits =
        ULONGLONG(FormatBitsPerPixel(current & 0xFF)) * Low(size) * High(size);
    for (ULONG k = 0; k < offered; ++k) {
      const ULONG bits = FormatBitsPerPixel(codes[k]);
      const SIZE_T rangeSize =
          bits == 8 ? sizeof(KS_DATARANGE_VIDEO_PALETTE) : sizeof(KS_DATARANGE_VIDEO);
      // Allocates just the range variant in use. For samples that aren't 8 bits wide, the entry
      // ends before the palette part.
      const SIZE_T bytes = offsetof(BRCAM_FORMAT_ENTRY, range) + rangeSize;
      auto* entry = static_cast<BRCAM_FORMAT_ENTRY*>(
          ExAllocatePoolWithTag(NonPagedPool, bytes, BRCAM_POOL_TAG));
      // Running out of memory costs this one format, not the whole list.
      if (entry == nullptr) continue;
      RtlZeroMemory(entry, bytes);
      // Once registered, the entry is freed by FreeDeferred. If registration fails it must be
      // freed here, and before it is linked into the list.
      if (!NT_SUCCESS(DeferFree(device, entry))) {
        ExFreePool(entry);
        continue;
      }
      // The camera's own mode number, not the position in the list: skipped modes leave gaps, and
      // the register addresses depend on it.
      entry->mode = m;
      entry->code = entry->codeCopy = codes[k];
      FillRange(entry, codes[k], bits, maxSize, minSize, size, interlaced, lo, hi, cur, frameBits);
      if (last)
        last->next = entry;
      else
        first = entry;
      last = entry;
      ++count;
    }
  }

  // One block holds the stream information followed by the array of range pointers, so both live
  // and go together.
  const SIZE_T blockBytes = sizeof(HW_STREAM_INFORMATION) + count * sizeof(KSDATARANGE*);
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, blockBytes, BRCAM_POOL_TAG));
  // The entries made so far are already registered, so FreeDeferred releases them later.
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(block, blockBytes);
  if (!NT_SUCCESS(DeferFree(device, block))) {
    ExFreePool(block);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* info = reinterpret_cast<HW_STREAM_INFORMATION*>(block);
  auto* array = reinterpret_cast<KSDATARANGE**>(block + sizeof(HW_STREAM_INFORMATION));
  ULONG i = 0;
  // The list follows the mode order and, within a mode, the code order. That matters because the
  // searches stop at the first match.
  for (BRCAM_FORMAT_ENTRY* e = first; e != nullptr; e = e->next) array[i++] = &e->range.header;
  info->NumberOfPossibleInstances = 1;
  info->DataFlow = KSPIN_DATAFLOW_OUT;
  info->DataAccessible = TRUE;
  info->NumberOfFormatArrayEntries = count;
  info->StreamFormatsArray = array;
  info->NumStreamPropArrayEntries = 2;
  info->StreamPropertiesArray = BrcamPinPropertySets;
  info->NumStreamEventArrayEntries = 0;
  info->StreamEventsArray = nullptr;
  info->Category = &PINNAME_VIDEO_CAPTURE;
  info->Name = &PINNAME_VIDEO_CAPTURE;
  info->MediumsCount = 0;
  info->Mediums = nullptr;
  info->BridgeStream = FALSE;
  // The device gets the pointers only when the block is complete. GetStreamInfo copies its head
  // once for each pin.
  device->formatBlock = block;
  device->formats = array;
  device->formatCount = count;
  return STATUS_SUCCESS;
}

// Clears every pointer into the deferred memory before freeing it, including the pins' formats and
// the exposure range. The rate table is separate pool memory, which ForgetCaptureRates releases.
void FreeStreamFormats(BRCAM_DEVICE_EXTENSION* device) {
  ForgetCaptureRates(device);
  device->formatBlock = nullptr;
  device->formats = nullptr;
  device->formatCount = 0;
  device->propertySets = nullptr;
  device->propertySetCount = 0;
  device->eventSets = nullptr;
  device->eventSetCount = 0;
  device->captureFormat = nullptr;
  device->stillFormat = nullptr;
  device->exposureRange = nullptr;
  FreeDeferred(device);  // the tables above were registered there
}

NTSTATUS GetStreamInfo(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  if (!device->initialised || device->uninitialising) return STATUS_DEVICE_NOT_READY;
  HW_STREAM_DESCRIPTOR* d = srb->CommandData.StreamBuffer;
  // The buffer must hold the header and one record per pin. It is checked before the clearing
  // below writes that many bytes.
  const ULONG needed = HwStreamDescriptorSize(device->pinCount);
  if (d == nullptr || srb->NumberOfBytesToTransfer < needed) return STATUS_BUFFER_TOO_SMALL;
  RtlZeroMemory(d, needed);
  for (ULONG pin = 0; pin < device->pinCount; ++pin) {
    HW_STREAM_INFORMATION& info = d->StreamInfo[pin];
    // The pins share one format array. The fields set after the copy make a pin's record usable
    // even when there is no format block.
    if (device->formatBlock != nullptr)
      RtlCopyMemory(&info, device->formatBlock, sizeof(HW_STREAM_INFORMATION));
    info.NumberOfPossibleInstances = 1;
    info.DataFlow = KSPIN_DATAFLOW_OUT;
    info.DataAccessible = TRUE;
    info.Category = info.Name = pin == 0 ? &PINNAME_VIDEO_CAPTURE : &PINNAME_VIDEO_STILL;
    info.NumStreamPropArrayEntries = 2;
    info.StreamPropertiesArray = BrcamPinPropertySets;
  }
  HW_STREAM_HEADER& h = d->StreamHeader;
  h.NumberOfStreams = device->pinCount;
  h.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
  h.NumDevPropArrayEntries = device->propertySetCount;
  h.DevicePropertiesArray = device->propertySets;
  h.NumDevEventArrayEntries = device->eventSetCount;
  h.DeviceEventsArray = device->eventSets;
  h.Topology = &kTopology;
  h.DeviceEventRoutine = device->eventSetCount != 0 ? DeviceEventRoutine : nullptr;
  return STATUS_SUCCESS;
}

// Finds the entry the client's range was taken from and returns a complete format for it. While
// the pin is closed this also programs the camera, so the interval and the interlaced flag come
// from the mode really set.
NTSTATUS DataIntersection(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  if (!device->initialised || device->uninitialising) return STATUS_DEVICE_NOT_READY;
  STREAM_DATA_INTERSECT_INFO* info = srb->CommandData.IntersectInfo;
  const ULONG pin = info->StreamNumber;
  KSDATARANGE* asked = info->DataRange;
  if (pin >= device->pinCount || asked == nullptr) return STATUS_NO_MATCH;
  // An open pin must keep its mode, so nothing is programmed then and the interval and bit rate
  // stay as the client gave them.
  const BOOLEAN pinOpen =
      (pin == 0 ? device->captureStream : device->stillStream) != nullptr ? TRUE : FALSE;

  BRCAM_FORMAT_ENTRY* match = nullptr;
  LONGLONG interval = 0;
  LONGLONG width = 0, height = 0;
  for (ULONG i = 0; i < device->formatCount && match == nullptr; ++i) {
    KSDATARANGE* ours = device->formats[i];
    // The size first: only then may the rest of the asked range be read.
    if (asked->FormatSize != ours->FormatSize) continue;
    KS_DATARANGE_VIDEO* a = VideoOf(asked);
    KS_DATARANGE_VIDEO* r = VideoOf(ours);
    // Apart from the video header, the range must equal ours field by field; within the header
    // only the size, the interval and a few descriptive values may differ.
    if (!(a->DataRange.MajorFormat == r->DataRange.MajorFormat) ||
        !(a->DataRange.SubFormat == r->DataRange.SubFormat) ||
        !(a->DataRange.Specifier == r->DataRange.Specifier) ||
        a->bFixedSizeSamples != r->bFixedSizeSamples ||
        a->bTemporalCompression != r->bTemporalCompression ||
        a->StreamDescriptionFlags != r->StreamDescriptionFlags ||
        a->MemoryAllocationFlags != r->MemoryAllocationFlags ||
        !RtlEqualMemory(&a->ConfigCaps, &r->ConfigCaps, sizeof(KS_VIDEO_STREAM_CONFIG_CAPS)) ||
        a->VideoInfoHeader.bmiHeader.biBitCount != r->VideoInfoHeader.bmiHeader.biBitCount)
      continue;
    if (r->VideoInfoHeader.bmiHeader.biBitCount == 8 &&
        !RtlEqualMemory(PaletteOf(asked)->VideoInfo.bmiColors, PaletteOf(ours)->VideoInfo.bmiColors,
                        sizeof(KS_DATARANGE_VIDEO_PALETTE) -
                            offsetof(KS_DATARANGE_VIDEO_PALETTE, VideoInfo.bmiColors)))
      continue;
    const KS_BITMAPINFOHEADER& b = a->VideoInfoHeader.bmiHeader;
    width = b.biWidth;
    // Accepts both row orders; the sign is settled when the result is written.
    height = b.biHeight < 0 ? -LONGLONG(b.biHeight) : LONGLONG(b.biHeight);
    if (!SizeFits(r, width, height)) continue;
    BRCAM_FORMAT_ENTRY* entry = EntryOf(ours);
    if (!pinOpen &&
        !NT_SUCCESS(ProgramPin(device, pin, entry, ULONG(width), ULONG(height),
                               &a->VideoInfoHeader.AvgTimePerFrame, &interval)))
      continue;
    match = entry;
  }
  if (match == nullptr) return STATUS_NO_MATCH;

  const BOOLEAN palette = FormatBitsPerPixel(match->code) == 8;
  const ULONG size = palette ? sizeof(KS_DATAFORMAT_VIDEOINFO_PALETTE)
                             : sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
  // A call with no buffer asks for the size. The overflow status together with the byte count
  // tells the caller what to allocate.
  if (info->SizeOfDataFormatBuffer == 0) {
    srb->ActualBytesTransferred = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (info->SizeOfDataFormatBuffer < size || info->DataFormatBuffer == nullptr)
    return STATUS_BUFFER_TOO_SMALL;

  auto* out = static_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(info->DataFormatBuffer);
  // A data range and a data format begin with the same layout, so the client's header can be
  // copied as it is.
  RtlCopyMemory(&out->DataFormat, asked, sizeof(KSDATARANGE));
  if (palette)
    RtlCopyMemory(&reinterpret_cast<KS_DATAFORMAT_VIDEOINFO_PALETTE*>(out)->VideoInfo,
                  &PaletteOf(asked)->VideoInfo, sizeof(KS_VIDEOINFO));
  else
    RtlCopyMemory(&out->VideoInfoHeader, &VideoOf(asked)->VideoInfoHeader,
                  sizeof(KS_VIDEOINFOHEADER));
  // Replaces the copied value, which was the length of the range with its capabilities and not
  // that of the format.
  out->DataFormat.FormatSize = size;
  srb->ActualBytesTransferred = size;
  KS_VIDEOINFOHEADER& v = out->VideoInfoHeader;
  const ULONG frameBytes = FrameBytes(device, pin, match->code, ULONG(width), ULONG(height));
  // MatchOpenFormat later demands this same value in biSizeImage.
  out->DataFormat.SampleSize = v.bmiHeader.biSizeImage = frameBytes;
  // Rows run top-down, so a positive height from the client is negated.
  if (v.bmiHeader.biHeight > 0) v.bmiHeader.biHeight = -LONG(height);
  if (pin == 0 && !pinOpen) {
    v.AvgTimePerFrame = interval;
    // Bits per second are 8 * 10000000 / interval * bytes. An interval of 75000 and 307200 bytes
    // give 1066 * 307200 = 327475200. ProgramCaptureMode raises an interval of zero to 1, so the
    // division holds.
    v.dwBitRate = SaturatedUlong(ULONGLONG(80'000'000 / interval) * frameBytes);
    // The code register was read back after programming and tells whether this mode is interlaced.
    if (device->captureCodeRegister & BRCAM_CODE_INTERLACED)
      v.bmiHeader.biCompression = InterlacedFourCC(match->code, v.bmiHeader.biCompression);
  }
  if (pin == 1 && !pinOpen && (device->stillCodeRegister & BRCAM_CODE_INTERLACED))
    v.bmiHeader.biCompression =
        InterlacedFourCC(device->stillCodeRegister & 0xFF, v.bmiHeader.biCompression);
  return STATUS_SUCCESS;
}

// Opens a pin: the format is matched and programmed first, then the record is set up from the
// result. A failure leaves the slot empty for another attempt.
NTSTATUS OpenStream(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  if (!device->initialised || device->uninitialising) return STATUS_DEVICE_NOT_READY;
  if (ReadAcquire(&device->removed)) return STATUS_DEVICE_REMOVED;
  HW_STREAM_OBJECT* stream = srb->StreamObject;
  const ULONG pin = stream->StreamNumber;
  if (pin >= device->pinCount) return STATUS_INVALID_PARAMETER;
  BRCAM_STREAM_EXTENSION** slot = pin == 0 ? &device->captureStream : &device->stillStream;
  if (*slot != nullptr) return STATUS_DEVICE_BUSY;  // one instance per pin
  const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
  // MatchOpenFormat reads the video header without checking the length, so a short format must
  // stop here.
  if (format == nullptr || format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
    return STATUS_INVALID_PARAMETER;
  if (MatchOpenFormat(device, format, pin) == nullptr) return STATUS_INVALID_PARAMETER;

  auto* record = static_cast<BRCAM_STREAM_EXTENSION*>(stream->HwStreamExtension);
  *slot = record;
  NTSTATUS status = InitStreamRecord(device, pin, record);
  if (!NT_SUCCESS(status)) {
    *slot = nullptr;
    return status;
  }
  // The duration is taken from the client's format, not from the rate the camera ended up with.
  record->frameDuration =
      reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format)->VideoInfoHeader.AvgTimePerFrame;
  stream->ReceiveDataPacket = StreamReceiveDataPacket;
  stream->ReceiveControlPacket = StreamReceiveControlPacket;
  stream->HwClockObject.HwClockFunction = nullptr;
  stream->HwClockObject.ClockSupportFlags = 0;
  stream->Dma = FALSE;
  stream->Pio = pin == 1 ? TRUE : FALSE;
  // Reserves the space behind each stream header in which a KS_FRAME_INFO is returned.
  stream->StreamHeaderMediaSpecific = sizeof(KS_FRAME_INFO);
  return STATUS_SUCCESS;
}

NTSTATUS CloseStream(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  const ULONG pin = srb->StreamObject->StreamNumber;
  auto* record = static_cast<BRCAM_STREAM_EXTENSION*>(srb->StreamObject->HwStreamExtension);
  if (pin >= device->pinCount || pin > 1) return STATUS_INVALID_PARAMETER;
  BRCAM_STREAM_EXTENSION** slot = pin == 0 ? &device->captureStream : &device->stillStream;
  // Only the record held in the slot can be closed, so closing the same pin twice fails here.
  if (*slot == nullptr || *slot != record) return STATUS_UNSUCCESSFUL;
  ShutDownPin(device, record);
  // Nothing may use the record once the class takes it back.
  CancelStillWait(record);
  // The use counts belong to the device, so this also waits for work begun on behalf of the other
  // pin.
  WaitUntilUnused(&device->stillWaits);
  WaitUntilUnused(&device->work);
  *slot = nullptr;
  return STATUS_SUCCESS;
}

// Settles the region in use from the requested one. Whatever doesn't fit the largest size falls
// back: subsampling to 1 in both directions, an offset to 0 in its own direction.
void ApplyRegion(BRCAM_DEVICE_EXTENSION* device, ULONG pin, ULONG width, ULONG height,
                 ULONG largestWidth, ULONG largestHeight) {
  ULONG sx = *RequestedSubsample(device, pin, FALSE) & 0xFF;
  ULONG sy = *RequestedSubsample(device, pin, TRUE) & 0xFF;
  ULONG ox = pin == 0 ? device->requestedCaptureOffsetX : device->requestedStillOffsetX;
  ULONG oy = pin == 0 ? device->requestedCaptureOffsetY : device->requestedStillOffsetY;
  // The window on the sensor is the output size times the subsampling. A width of 1280 with
  // subsampling 2 needs 2560, so with a largest width of 1280 both factors become 1.
  if (ULONGLONG(largestWidth) < ULONGLONG(width) * sx ||
      ULONGLONG(largestHeight) < ULONGLONG(height) * sy)
    sx = sy = 1;
  // Uses the subsampling just settled. With a largest width of 1280, a width of 640 at subsampling
  // 2 leaves no room, so an offset of 16 becomes 0.
  if (ULONGLONG(largestWidth) < ox + ULONGLONG(width) * sx) ox = 0;
  if (ULONGLONG(largestHeight) < oy + ULONGLONG(height) * sy) oy = 0;
  ULONG& px = pin == 0 ? device->captureSubsampleX : device->stillSubsampleX;
  ULONG& py = pin == 0 ? device->captureSubsampleY : device->stillSubsampleY;
  ULONG& qx = pin == 0 ? device->captureOffsetX : device->stillOffsetX;
  ULONG& qy = pin == 0 ? device->captureOffsetY : device->stillOffsetY;
  // An unchanged region keeps the remembered window, which saves rewriting the geometry registers.
  if (sx == px && sy == py && ox == qx && oy == qy) return;
  px = sx;
  py = sy;
  qx = ox;
  qy = oy;
  if (pin == 0) {
    // Zero makes the next mode call write offset, subsampling and size again, even if the window's
    // dimensions come out the same.
    device->captureWindowWidth = device->captureWindowHeight = 0;
    ForgetCaptureRates(device);
  } else {
    device->stillWindowWidth = device->stillWindowHeight = 0;
  }
}

// Sets code, window and rate, in that order, skipping code and window when they are already in
// place. With program FALSE the rate register isn't written, though code and window still are when
// they differ.
NTSTATUS ProgramCaptureMode(BRCAM_DEVICE_EXTENSION* device, BRCAM_FORMAT_ENTRY* entry, ULONG width,
                            ULONG height, BOOLEAN program, const LONGLONG* askedInterval,
                            LONGLONG* interval) {
  const ULONG m = entry->mode;
  const ULONG sx = device->captureSubsampleX & 0xFF, sy = device->captureSubsampleY & 0xFF;
  // The window in sensor pixels. ApplyRegion and SizeFits keep it within the largest size, so the
  // 16-bit masks below cut nothing off for a call through ProgramPin.
  const ULONG windowWidth = width * sx, windowHeight = height * sy;
  ForgetCaptureRates(device);

  NTSTATUS status = STATUS_SUCCESS;
  if (entry != device->captureFormat) {
    status = WriteRegister(device, ModeRegister(m, BRCAM_MODE_CODE), entry->code);
    if (NT_SUCCESS(status)) {
      device->captureFormat = entry;
      // A different format or mode needs its geometry written too, even if the window has the same
      // size.
      device->captureWindowWidth = device->captureWindowHeight = 0;
    }
  }
  if (NT_SUCCESS(status) && (windowWidth != device->captureWindowWidth ||
                             windowHeight != device->captureWindowHeight)) {
    // The offset goes to zero before subsampling and size change, so that the old offset never
    // combines with the new window. The wanted offset is written last.
    status = WriteRegister(device, ModeRegister(m, BRCAM_MODE_OFFSET), 0);
    if (NT_SUCCESS(status))
      status = WriteRegister(device, ModeRegister(m, BRCAM_MODE_SUBSAMPLING),
                             (device->captureSubsampleY & 0xFFFF) << 16 |
                                 (device->captureSubsampleX & 0xFFFF));
    if (NT_SUCCESS(status))
      status = WriteRegister(device, ModeRegister(m, BRCAM_MODE_SIZE),
                             (windowHeight & 0xFFFF) << 16 | (windowWidth & 0xFFFF));
    if (NT_SUCCESS(status))
      status = WriteRegister(device, ModeRegister(m, BRCAM_MODE_OFFSET),
                             (device->captureOffsetY & 0xFFFF) << 16 |
                                 (device->captureOffsetX & 0xFFFF));
    if (NT_SUCCESS(status)) {
      device->captureWindowWidth = windowWidth;
      device->captureWindowHeight = windowHeight;
      ForgetCaptureRates(device);
    }
  }
  // Read after the window is set, so the range belongs to the new geometry.
  if (NT_SUCCESS(status) && device->captureMaxRate == 0) {
    ULONG range = 0;
    status = ReadRegister(device, ModeRegister(m, BRCAM_MODE_RATE_RANGE), &range);
    if (NT_SUCCESS(status)) {
      device->captureMinRate = USHORT(Low(range));
      device->captureMaxRate = USHORT(High(range));
      if (Low(range) != High(range)) {
        ULONG rate = 0;
        status = ReadRegister(device, ModeRegister(m, BRCAM_MODE_RATE), &rate);
        device->captureRate = USHORT(Low(rate));
      } else {
        device->captureRate = device->captureMinRate;
      }
    }
  }
  // The camera may be half programmed. Without a remembered format, the next call writes
  // everything again.
  if (!NT_SUCCESS(status)) {
    device->captureFormat = nullptr;
    return status;
  }
  if (device->rateTable == nullptr && !NT_SUCCESS(BuildRateTable(device)))
    return STATUS_UNSUCCESSFUL;

  const ULONG bits = FormatBitsPerPixel(device->captureFormat->code);
  ULONG rate;
  if (askedInterval != nullptr) {
    // The first rate whose interval lies within 1/128 of the asked one, walking
    // from the slowest; between two rates the slower one.
    const __int128 t = *askedInterval;
    const __int128 tolerance = *askedInterval >> 7;
    // If every rate is slower than asked, the walk ends without a choice and this default, the
    // fastest rate, stands.
    LONGLONG chosen = LONGLONG(device->rateCount) - 1;
    for (ULONG i = 0; i < device->rateCount; ++i) {
      const __int128 e = FrameInterval(width, height, bits, device->rateTable[i]);
      // This rate is already too fast, so the one before it is taken. For 640 by 480 at 8 bits,
      // rates 20000 and 40000 give 150000 and 75000; asked for 100000, the walk stops at the
      // second and chooses 20000.
      if (e < t - tolerance) {
        chosen = LONGLONG(i) - 1;
        break;
      }
      // An interval of 100000 has a tolerance of 781, so 99219 to 100781 is accepted. This also
      // absorbs the rounding of the advertised intervals from Interval0.
      if (e <= t + tolerance) {
        chosen = i;
        break;
      }
    }
    // Even the slowest rate was faster than asked.
    if (chosen < 0) chosen = 0;
    rate = device->rateTable[chosen];
  } else {
    // Without an asked interval the camera keeps its present rate; the fastest one stands in when
    // that is unknown.
    rate = device->captureRate != 0 ? device->captureRate
                                    : device->rateTable[device->rateCount - 1];
  }
  if (rate == 0) return STATUS_UNSUCCESSFUL;
  if (program) {
    if (!NT_SUCCESS(WriteRegister(device, ModeRegister(m, BRCAM_MODE_RATE), rate)))
      return STATUS_UNSUCCESSFUL;
    device->captureRate = USHORT(rate);
    if (!NT_SUCCESS(
            ReadRegister(device, ModeRegister(m, BRCAM_MODE_CODE), &device->captureCodeRegister)))
      return STATUS_UNSUCCESSFUL;
  }
  if (interval != nullptr) {
    device->captureFrameInterval = FrameInterval(width, height, bits, rate);
    // DataIntersection divides by this value, so a tiny frame at a high rate mustn't leave a zero.
    if (device->captureFrameInterval == 0) device->captureFrameInterval = 1;
    *interval = device->captureFrameInterval;
  }
  // The exposure limits are read again after the mode has been set. If the read fails the old
  // bounds stay, and the call still succeeds.
  if (device->exposureRange != nullptr) {
    LONG limits[2];
    if (NT_SUCCESS(ReadRegisterBlock(device, BRCAM_REG_EXPOSURE_LIMITS, limits, sizeof limits))) {
      device->exposureRange->Bounds.SignedMinimum = ExposureToLog2(ULONG(limits[0]));
      device->exposureRange->Bounds.SignedMaximum = ExposureToLog2(ULONG(limits[1]));
    }
  }
  return STATUS_SUCCESS;
}

// The still pin's counterpart of ProgramCaptureMode, with the same register order but no rates to
// choose.
NTSTATUS ProgramStillMode(BRCAM_DEVICE_EXTENSION* device, BRCAM_FORMAT_ENTRY* entry, ULONG width,
                          ULONG height) {
  const ULONG m = entry->mode;
  NTSTATUS status;
  if (entry != device->stillFormat) {
    status = WriteRegister(device, StillRegister(m, BRCAM_MODE_CODE), entry->code);
    if (!NT_SUCCESS(status)) {
      device->stillFormat = nullptr;
      return status;
    }
    device->stillFormat = entry;
    device->stillWindowWidth = device->stillWindowHeight = 0;
  }
  const ULONG windowWidth = width * (device->stillSubsampleX & 0xFF);
  const ULONG windowHeight = height * (device->stillSubsampleY & 0xFF);
  // Format and window are already set, so the code register value from the earlier programming
  // still applies.
  if (windowWidth == device->stillWindowWidth && windowHeight == device->stillWindowHeight)
    return STATUS_SUCCESS;
  status = WriteRegister(device, StillRegister(m, BRCAM_MODE_OFFSET), 0);
  if (NT_SUCCESS(status))
    status = WriteRegister(device, StillRegister(m, BRCAM_MODE_SUBSAMPLING),
                           (device->stillSubsampleY & 0xFFFF) << 16 |
                               (device->stillSubsampleX & 0xFFFF));
  if (NT_SUCCESS(status))
    status = WriteRegister(device, StillRegister(m, BRCAM_MODE_SIZE),
                           (windowHeight & 0xFFFF) << 16 | (windowWidth & 0xFFFF));
  if (NT_SUCCESS(status)) {
    // Noted before the last write; if that fails, clearing stillFormat makes the next call reset
    // the window and start again.
    device->stillWindowWidth = windowWidth;
    device->stillWindowHeight = windowHeight;
    status = WriteRegister(device, StillRegister(m, BRCAM_MODE_OFFSET),
                           (device->stillOffsetY & 0xFFFF) << 16 | (device->stillOffsetX & 0xFFFF));
  }
  if (!NT_SUCCESS(status)) {
    device->stillFormat = nullptr;
    return status;
  }
  if (!NT_SUCCESS(
          ReadRegister(device, StillRegister(m, BRCAM_MODE_CODE), &device->stillCodeRegister)))
    return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

// The exact frame interval in 100 ns units. The rate counts 1024 bytes per second, and 10000000 /
// (8 * 1024) equals 1250000 / 1024. For 640 by 480 at 8 bits and rate 30000: 2457600 * 1250000 /
// 1024 = 3000000000, divided by 30000 gives 100000, or 10 ms. Sides of 16 bits keep the product
// within 64 bits.
LONGLONG FrameInterval(ULONG width, ULONG height, ULONG bits, ULONG rate) {
  if (rate == 0) return kMaxInterval;
  const ULONGLONG x = ULONGLONG(width) * height * bits;
  return LONGLONG(((x * 1'250'000) >> 10) / rate);
}

// Lists the capture mode's rates, slowest first. The device receives the table only after it has
// passed all checks; on failure it has none.
NTSTATUS BuildRateTable(BRCAM_DEVICE_EXTENSION* device) {
  // Without a known format or rate range, the state is taken from the camera itself.
  if (device->captureFormat == nullptr || device->captureMinRate == 0 ||
      device->captureMaxRate == 0) {
    NTSTATUS status = ReadCaptureMode(device);
    if (!NT_SUCCESS(status)) return status;
  }
  const ULONG m = device->captureFormat->mode;
  if (device->rateTable != nullptr) ExFreePool(device->rateTable);
  device->rateTable = nullptr;
  device->rateCount = 0;

  ULONG n = 1;
  if (device->captureMinRate != device->captureMaxRate) {
    if (!NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_RATE_COUNT), &n)))
      return STATUS_INSUFFICIENT_RESOURCES;
    // A range with two different ends needs at least two rates. The upper limit keeps a nonsense
    // register value from causing a large allocation and a long run of reads.
    if (n < 2 || n > kMaxRates) return STATUS_UNSUCCESSFUL;
  }
  auto* table = static_cast<USHORT*>(
      ExAllocatePoolWithTag(NonPagedPool, n * sizeof(USHORT), BRCAM_POOL_TAG));
  if (table == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (n == 1) {
    table[0] = device->captureMinRate;
  } else if (n == 2) {
    // Two rates are just the ends of the range, so the table register isn't read.
    table[0] = device->captureMinRate;
    table[1] = device->captureMaxRate;
  } else {
    // The same register is read each time and is expected to deliver the next pair. Five rates
    // take three reads, and the high half of the third is ignored.
    for (ULONG i = 0; i < n; i += 2) {
      ULONG pair = 0;
      if (!NT_SUCCESS(ReadRegister(device, ModeRegister(m, BRCAM_MODE_RATE_TABLE), &pair)) ||
          Low(pair) == 0 || (i + 1 < n && High(pair) == 0)) {
        ExFreePool(table);
        return STATUS_UNSUCCESSFUL;
      }
      table[i] = USHORT(Low(pair));
      if (i + 1 < n) table[i + 1] = USHORT(High(pair));
    }
  }
  // The walk in ProgramCaptureMode relies on ascending rates. A step down of up to 1/128 is
  // tolerated: before a rate of 993 a 1000 passes, since 993 + 7 = 1000, and a 1001 doesn't.
  for (ULONG i = 0; i + 1 < n; ++i)
    if (ULONG(table[i]) > ULONG(table[i + 1]) + table[i + 1] / 128u) {
      ExFreePool(table);
      return STATUS_UNSUCCESSFUL;
    }
  device->rateTable = table;
  device->rateCount = n;
  return STATUS_SUCCESS;
}

// Adopts the setting the camera already has in mode 0. The device fields change only after all
// reads and checks have succeeded, so a failure leaves the earlier state alone.
NTSTATUS ReadCaptureMode(BRCAM_DEVICE_EXTENSION* device) {
  ULONG code, subsampling, offset, size, range, rate;
  NTSTATUS status = ReadRegister(device, ModeRegister(0, BRCAM_MODE_CODE), &code);
  if (!NT_SUCCESS(status)) return status;
  // Subsampling is the one value that may be missing or zero; the camera then counts as not
  // subsampling.
  if (!NT_SUCCESS(ReadRegister(device, ModeRegister(0, BRCAM_MODE_SUBSAMPLING), &subsampling)) ||
      (subsampling & 0xFF) == 0 || ((subsampling >> 16) & 0xFF) == 0)
    subsampling = 0x00010001;
  status = ReadRegister(device, ModeRegister(0, BRCAM_MODE_OFFSET), &offset);
  if (!NT_SUCCESS(status)) return status;
  status = ReadRegister(device, ModeRegister(0, BRCAM_MODE_SIZE), &size);
  if (!NT_SUCCESS(status)) return status;
  if (Low(size) == 0 || High(size) == 0) return STATUS_UNSUCCESSFUL;
  status = ReadRegister(device, ModeRegister(0, BRCAM_MODE_RATE_RANGE), &range);
  if (!NT_SUCCESS(status)) return status;
  if (Low(range) == 0 || High(range) == 0 || High(range) < Low(range)) return STATUS_UNSUCCESSFUL;
  status = ReadRegister(device, ModeRegister(0, BRCAM_MODE_RATE), &rate);
  if (!NT_SUCCESS(status)) return status;
  if (Low(rate) == 0) return STATUS_UNSUCCESSFUL;
  BRCAM_FORMAT_ENTRY* entry = nullptr;
  for (ULONG i = 0; i < device->formatCount && entry == nullptr; ++i) {
    BRCAM_FORMAT_ENTRY* e = EntryOf(device->formats[i]);
    // The upper bits of the register are flags, so only the low byte is compared.
    if (e->mode == 0 && e->code == (code & 0xFF)) entry = e;
  }
  if (entry == nullptr) return STATUS_UNSUCCESSFUL;
  device->captureFormat = entry;
  device->captureWindowWidth = Low(size);
  device->captureWindowHeight = High(size);
  device->captureOffsetX = Low(offset);
  device->captureOffsetY = High(offset);
  device->captureSubsampleX = Low(subsampling);
  device->captureSubsampleY = High(subsampling);
  device->captureMinRate = USHORT(Low(range));
  device->captureMaxRate = USHORT(High(range));
  device->captureRate = USHORT(Low(rate));
  device->captureCodeRegister = code;
  return STATUS_SUCCESS;
}

// Bytes one frame needs in the client's buffer; the pin makes no difference. For code 129 this is
// an upper limit, since the real length varies.
ULONG FrameBytes(BRCAM_DEVICE_EXTENSION* device, ULONG, ULONG code, ULONG width, ULONG height) {
  if (width == 0 || height == 0) return 0;
  if (code == 128) return 4;
  const ULONG bytes = SaturatedUlong(ULONGLONG(FormatBitsPerPixel(code)) * width * height / 8);
  if (code == 129) {
    // Variable samples are capped at 2097152 bytes with highSpeed set and at 262144 without. A
    // 2048 by 1536 picture would need 3145728 and gets the first limit.
    const ULONG limit = device->highSpeed ? 0x200000 : 0x40000;
    return bytes < limit ? bytes : limit;
  }
  return bytes;
}

// Frame size of the mode the pin is programmed for, or 0 when no format is set. The caller may
// pass null for variableSize.
ULONG PinFrameBytes(BRCAM_DEVICE_EXTENSION* device, ULONG pin, UCHAR* variableSize) {
  BRCAM_FORMAT_ENTRY* format = pin == 0 ? device->captureFormat : device->stillFormat;
  const ULONG sx = (pin == 0 ? device->captureSubsampleX : device->stillSubsampleX) & 0xFF;
  const ULONG sy = (pin == 0 ? device->captureSubsampleY : device->stillSubsampleY) & 0xFF;
  const ULONG w = pin == 0 ? device->captureWindowWidth : device->stillWindowWidth;
  const ULONG h = pin == 0 ? device->captureWindowHeight : device->stillWindowHeight;
  if (variableSize) *variableSize = format != nullptr && format->code == 129 ? 1 : 0;
  if (format == nullptr || sx == 0 || sy == 0) return 0;
  // Dividing by the subsampling turns the sensor window back into the output size: a window of
  // 1280 by 960 at 2 and 2 gives 640 by 480.
  return FrameBytes(device, pin, format->code, w / sx, h / sy);
}
