/*
 * Builds the containers that describe each capability and mirrors their current values in the
 * class's fields. InitCapability writes a starting container and, for many capabilities, resets
 * the matching field. CapabilityChanged goes the other way: it copies a container's current value
 * into the field and rebuilds what depends on it, so pixel type leads to bit depth, transfer
 * mechanism to file format, resolution to physical size, and units to the resolutions and both
 * sizes. The containers come from the caller's list, so a value written there reaches the fields
 * through CapabilityChanged.
 */
#include "twain_source/Udscapabilities.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// The order here is the order in which both Fill functions report the items. A capability added
// here also needs a case in InitCapability, or it is answered with TWCC_BADCAP.
constexpr TW_UINT16 kSupportedCaps[] = {
    CAP_AUTHOR,          CAP_INDICATORS,    CAP_UICONTROLLABLE,   CAP_XFERCOUNT,
    CAP_DEVICEEVENT,     ICAP_XFERMECH,     ICAP_IMAGEFILEFORMAT, ICAP_PIXELTYPE,
    ICAP_PLANARCHUNKY,   ICAP_BITDEPTH,     ICAP_BITORDER,        ICAP_COMPRESSION,
    ICAP_HALFTONES,      ICAP_BRIGHTNESS,   ICAP_CONTRAST,        ICAP_UNITS,
    ICAP_XRESOLUTION,    ICAP_XSCALING,     ICAP_YRESOLUTION,     ICAP_YSCALING,
    ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH};
static_assert(std::size(kSupportedCaps) == 22);

// The five capabilities kept out of the extended list, which leaves 22 - 5 = 17 items there.
bool notExtended(TW_UINT16 cap) {
  return cap == CAP_AUTHOR || cap == CAP_INDICATORS || cap == CAP_UICONTROLLABLE ||
         cap == ICAP_PHYSICALHEIGHT || cap == ICAP_PHYSICALWIDTH;
}

// 1 / 2.54, in single precision like the rest of the ConvertUnits arithmetic.
constexpr float kInchPerCm = 0.39370078740157477f;

void oneValue(TTwnContainer* c, const TwnValue& v) {
  c->SetConType(TWON_ONEVALUE);
  c->SetCurrentValue(v);
}

// Plain ints and string literals in the braces become TwnValue implicitly. Choosing the default
// and current item is left to the caller.
void enumeration(TTwnContainer* c, std::initializer_list<TwnValue> items) {
  c->SetConType(TWON_ENUMERATION);
  c->SetNumItems(int(items.size()));
  int i = 0;
  for (const auto& v : items) c->SetItem(i++, v);
}

}  // namespace

void TSourceCaps::FillSupportedCaps(TTwnContainer* container) {
  if (!container) return;
  container->SetNumItems(int(std::size(kSupportedCaps)));
  int i = 0;
  for (TW_UINT16 cap : kSupportedCaps) container->SetItem(i++, TwnValue(int(cap)));
}

// Walks the table twice because the item count is set before the first item is written.
void TSourceCaps::FillExtendedCaps(TTwnContainer* container) {
  if (!container) return;
  int n = 0;
  for (TW_UINT16 cap : kSupportedCaps)
    if (!notExtended(cap)) ++n;
  container->SetNumItems(n);
  int i = 0;
  for (TW_UINT16 cap : kSupportedCaps)
    if (!notExtended(cap)) container->SetItem(i++, TwnValue(int(cap)));
}

// Resets state as well as the container: for ICAP_XRESOLUTION, say, XResolution goes back to 300.
// Bit depth, file format and the physical sizes are derived from PixelType, XferMech, Units and
// the resolutions, so those fields must be right before these capabilities are initialised.
// Dependents are not rebuilt here; CapabilityChanged does that.
TW_UINT16 TSourceCaps::InitCapability(TTwnContainerList* list, TW_UINT16 cap) {
  TTwnContainer* c = list ? list->GetItem(cap) : nullptr;
  if (!c) return TWCC_BADCAP;
  auto range = [c](double min, double max, double step, double deflt, double current) {
    c->SetConType(TWON_RANGE);
    c->SetMinValue(TwnValue(min));
    c->SetMaxValue(TwnValue(max));
    c->SetStepValue(TwnValue(step));
    c->SetDefaultValue(TwnValue(deflt));
    c->SetCurrentValue(TwnValue(current));
  };
  // The physical size of the largest image in the current unit; TWIPS keeps
  // what the container holds.
  auto physical = [&](float resolution) {
    c->SetConType(TWON_ONEVALUE);
    switch (Units) {
      // At the initial 300 dots per inch this gives 32767 / 300, about 109.22 inches.
      case TWUN_INCHES:
      case TWUN_CENTIMETERS:
      case TWUN_PICAS:
        // Changed: a resolution of 0 or less never divides.
        if (resolution > 0) c->SetCurrentValue(TwnValue(double(32767.0f / resolution)));
        break;
      case TWUN_POINTS:
      case TWUN_PIXELS:
        c->SetCurrentValue(TwnValue(32767.0));
        break;
      default:
        break;
    }
    c->QuerySupport = TWQC_GET;
  };
  switch (cap) {
    case CAP_XFERCOUNT:
      oneValue(c, TwnValue(1));
      break;
    case ICAP_COMPRESSION:
      oneValue(c, TwnValue(int(TWCP_NONE)));
      c->QuerySupport = TWQC_GET;
      break;
    case ICAP_PIXELTYPE:
      enumeration(c, {int(TWPT_RGB), int(TWPT_BW), int(TWPT_GRAY), int(TWPT_PALETTE)});
      c->SetDefaultIndex(0);
      c->SetCurrentIndex(0);
      // ICAP_BITDEPTH reads this field, so a bit depth initialised afterwards comes out as 24.
      PixelType = TWPT_RGB;
      break;
    case ICAP_UNITS:
      enumeration(c, {int(TWUN_INCHES), int(TWUN_CENTIMETERS), int(TWUN_PIXELS), int(TWUN_PICAS),
                      int(TWUN_POINTS), int(TWUN_TWIPS)});
      c->SetDefaultValue(TwnValue(int(TWUN_INCHES)));
      c->SetCurrentValue(TwnValue(int(TWUN_INCHES)));
      // Changed: `Units` is left to CapabilityChanged, so that a reset of
      // the units converts the resolutions back as well.
      break;
    case ICAP_XFERMECH:
      enumeration(c, {int(TWSX_NATIVE), int(TWSX_FILE), int(TWSX_MEMORY)});
      c->SetDefaultIndex(0);
      c->SetCurrentIndex(0);
      XferMech = TWSX_NATIVE;
      break;
    case CAP_AUTHOR:
      oneValue(c, TwnValue("BELVAN"));
      c->QuerySupport = TWQC_GET;
      break;
    case CAP_INDICATORS:
      oneValue(c, TwnValue::Bool(false));
      break;
    case CAP_UICONTROLLABLE:
      oneValue(c, TwnValue::Bool(true));
      c->QuerySupport = TWQC_GET;
      break;
    case CAP_DEVICEEVENT:
      c->SetConType(TWON_ARRAY);
      c->SetNumItems(0);
      break;
    case ICAP_BRIGHTNESS:
      Brightness = 0;
      // The same limits are applied again by the clamp in CapabilityChanged; change both together.
      range(-1000, 1000, 1, Brightness, Brightness);
      break;
    case ICAP_CONTRAST:
      Contrast = 0;
      range(-1000, 1000, 1, Contrast, Contrast);
      break;
    case ICAP_HALFTONES:
      enumeration(c, {"Half tone 1", "Half tone 2", "Half tone 3", "Half tone 4"});
      c->SetDefaultIndex(0);
      c->SetCurrentIndex(0);
      break;
    case ICAP_IMAGEFILEFORMAT:
      c->SetConType(TWON_ENUMERATION);
      // The formats on offer follow the transfer mechanism: JFIF is listed for file transfer
      // alone.
      if (XferMech == TWSX_NATIVE || XferMech == TWSX_MEMORY) {
        c->SetNumItems(1);
        c->SetItem(0, TwnValue(int(TWFF_BMP)));
        c->SetDefaultIndex(0);
        c->SetCurrentIndex(0);
      } else if (XferMech == TWSX_FILE) {
        c->SetNumItems(2);
        c->SetItem(0, TwnValue(int(TWFF_BMP)));
        c->SetItem(1, TwnValue(int(TWFF_JFIF)));
        c->SetDefaultIndex(0);
      } else {
        c->SetDefaultIndex(0);
      }
      break;
    case ICAP_PHYSICALWIDTH:
      physical(XResolution);
      break;
    case ICAP_PHYSICALHEIGHT:
      physical(YResolution);
      break;
    case ICAP_XRESOLUTION:
      XResolution = 300.0f;
      range(0.1, 32767, 0.1, XResolution, XResolution);
      break;
    case ICAP_YRESOLUTION:
      YResolution = 300.0f;
      range(0.1, 32767, 0.1, YResolution, YResolution);
      break;
    case ICAP_BITORDER:
      oneValue(c, TwnValue(int(TWBO_MSBFIRST)));
      break;
    case ICAP_PLANARCHUNKY:
      enumeration(c, {int(TWPC_CHUNKY)});
      c->SetDefaultValue(c->GetItem(0));
      break;
    case ICAP_XSCALING:
      XScaling = 100;
      range(1, 100, 25, XScaling, XScaling);
      break;
    case ICAP_YSCALING:
      YScaling = 100;
      range(1, 100, 25, YScaling, YScaling);
      break;
    case ICAP_BITDEPTH:
      // The depth is dictated by the pixel type, so the enumeration below holds a single item: 1,
      // 8 or 24. An unknown pixel type keeps the previous depth.
      switch (PixelType) {
        case TWPT_BW:
          BitDepth = 1;
          break;
        case TWPT_GRAY:
        case TWPT_PALETTE:
          BitDepth = 8;
          break;
        case TWPT_RGB:
          BitDepth = 24;
          break;
        default:
          break;
      }
      enumeration(c, {BitDepth});
      c->SetDefaultValue(TwnValue(BitDepth));
      c->SetCurrentValue(TwnValue(BitDepth));
      break;
    default:
      return TWCC_BADCAP;
  }
  return TWCC_SUCCESS;
}

// Call this after the container's current value has been changed; it takes the new value from
// there. It may call itself and InitCapability for dependent capabilities.
TW_UINT16 TSourceCaps::CapabilityChanged(TTwnContainerList* list, TW_UINT16 cap) {
  TTwnContainer* c = list ? list->GetItem(cap) : nullptr;
  if (!c) return TWCC_BADCAP;
  const TwnValue current = c->GetCurrentValue();
  switch (cap) {
    case ICAP_PIXELTYPE:
      PixelType = int(current.asInteger());
      // Sets BitDepth along with its container, so going from RGB to grey takes both from 24 to 8.
      InitCapability(list, ICAP_BITDEPTH);
      break;
    case ICAP_UNITS: {
      const int unit = int(TW_UINT16(current.asInteger()));
      // An unchanged unit must skip the conversion: it would truncate the resolutions to whole
      // steps again and, for pixels, reset them to 300.
      if (unit != Units) {
        // Units must still hold the old unit here, as it is the source of both conversions.
        ConvertCapabilityUnits(Units, unit, list, ICAP_XRESOLUTION);
        // The conversion wrote only to the container; this copies the result into XResolution.
        CapabilityChanged(list, ICAP_XRESOLUTION);
        ConvertCapabilityUnits(Units, unit, list, ICAP_YRESOLUTION);
        CapabilityChanged(list, ICAP_YRESOLUTION);
        InitCapability(list, ICAP_PHYSICALWIDTH);
        InitCapability(list, ICAP_PHYSICALHEIGHT);
      }
      Units = unit;
      break;
    }
    case ICAP_XFERMECH:
      XferMech = int(current.asInteger());
      InitCapability(list, ICAP_IMAGEFILEFORMAT);
      break;
    case ICAP_BRIGHTNESS:
      // Clamped as long long before narrowing, so a value too large for int cannot wrap into the
      // range. The container keeps the value it was given.
      Brightness = int(std::clamp<long long>(current.asInteger(), -1000, 1000));
      break;
    case ICAP_CONTRAST:
      Contrast = int(std::clamp<long long>(current.asInteger(), -1000, 1000));
      break;
    case ICAP_XRESOLUTION:
      XResolution = float(current.asReal());
      // The physical width is derived from the resolution: going from 300 to 600 dots per inch
      // halves it from about 109.22 to 54.61 inches.
      InitCapability(list, ICAP_PHYSICALWIDTH);
      break;
    case ICAP_YRESOLUTION:
      YResolution = float(current.asReal());
      InitCapability(list, ICAP_PHYSICALHEIGHT);
      break;
    case ICAP_XSCALING:
      XScaling = int(current.asInteger());
      break;
    case ICAP_YSCALING:
      YScaling = int(current.asInteger());
      break;
    case ICAP_BITDEPTH:
      BitDepth = int(current.asInteger());
      break;
    // Accepted without further effect: this class has no field for these, so the container alone
    // holds their value.
    case CAP_XFERCOUNT:
    case ICAP_COMPRESSION:
    case CAP_AUTHOR:
    case CAP_INDICATORS:
    case CAP_UICONTROLLABLE:
    case CAP_DEVICEEVENT:
    case ICAP_HALFTONES:
    case ICAP_IMAGEFILEFORMAT:
    case ICAP_BITORDER:
    case ICAP_PLANARCHUNKY:
      break;
    default:
      // The two physical sizes end here as well: InitCapability derives them and marks them
      // TWQC_GET, so there is no changed value to take over.
      return TWCC_BADCAP;
  }
  return TWCC_SUCCESS;
}

// Converts in two steps through dots per metre, so each unit needs one factor per direction. The
// factors count units per inch times 100: 6 picas, 72 points and 1440 twips give 600, 7200 and
// 144000. For example, 300 per inch becomes 300 x 100 x 0.3937 = 11811 per metre, then x 0.01 =
// 118.11 per centimetre.
float TSourceCaps::ConvertUnits(int from, int to, float value) {
  float v = value;
  float d;  // dots per metre
  switch (from) {
    case TWUN_INCHES:
      d = v * 100.0f * kInchPerCm;
      break;
    case TWUN_CENTIMETERS:
      d = v * 100.0f;
      break;
    case TWUN_PICAS:
      d = v * 600.0f * kInchPerCm;
      break;
    case TWUN_POINTS:
      d = v * 7200.0f * kInchPerCm;
      break;
    case TWUN_TWIPS:
      d = v * 144000.0f * kInchPerCm;
      break;
    case TWUN_PIXELS:
      d = 1.0f;
      break;
    default:
      d = 1.0f;
      v = 11811.023f;
      break;
  }
  switch (to) {
    case TWUN_INCHES:
      return d * 2.54f * 0.01f;
    case TWUN_CENTIMETERS:
      return d * 0.01f;
    case TWUN_PICAS:
      return d * 2.54f / 600.0f;
    case TWUN_POINTS:
      return d * 2.54f / 7200.0f;
    case TWUN_TWIPS:
      return d * 2.54f / 144000.0f;
    case TWUN_PIXELS:
      // One dot per pixel whatever the resolution was, so the old value cannot be recovered from
      // the result.
      return 1.0f;
    default:
      return v;
  }
}

// Changes the container only; the caller follows up with CapabilityChanged to bring the field into
// line.
void TSourceCaps::ConvertCapabilityUnits(int oldUnit, int newUnit, TTwnContainerList* list,
                                         TW_UINT16 cap) {
  TTwnContainer* c = list ? list->GetItem(cap) : nullptr;
  if (!c) return;
  // A resolution in pixels is 1 and says nothing about the earlier one, so the capability starts
  // over from its initial range at 300.
  if (oldUnit == TWUN_PIXELS) {
    InitCapability(list, cap);
    return;
  }
  switch (c->ConType()) {
    case TWON_ENUMERATION:
      for (int i = 0; i < c->GetNumItems(); ++i)
        c->SetItem(i,
                   TwnValue(double(ConvertUnits(oldUnit, newUnit, float(c->GetItem(i).asReal())))));
      break;
    case TWON_ONEVALUE:
      c->SetCurrentValue(
          TwnValue(double(ConvertUnits(oldUnit, newUnit, float(c->GetCurrentValue().asReal())))));
      break;
    case TWON_RANGE: {
      // Step and minimum keep their numbers and simply count in the new unit. With a step of 0.1,
      // 300 per inch becomes 118.11 per centimetre, 1181.1 steps, truncated to 1181, or about
      // 118.1. Converting back gives about 299.9, so a round trip can lose a step.
      const double step = c->GetStepValue().asReal();
      const double min = c->GetMinValue().asReal();
      auto convert = [&](const TwnValue& value) {
        double v = ConvertUnits(oldUnit, newUnit, float(value.asReal()));
        // Changed: a step of 0 leaves the converted value as it is.
        if (step != 0) {
          // Truncated to whole steps, with a tolerance of 1/1000 step for a
          // quotient that single precision leaves just below a whole number.
          const double q = v / step;
          v = std::trunc(q + (q < 0 ? -1e-3 : 1e-3)) * step;
        }
        // Changed: never below the range's minimum (a resolution never
        // becomes 0).
        return TwnValue(std::max(v, min));
      };
      // All three are converted before the first is written, so none is read from a half-converted
      // range.
      const TwnValue current = convert(c->GetCurrentValue());
      const TwnValue deflt = convert(c->GetDefaultValue());
      const TwnValue max = convert(c->GetMaxValue());
      c->SetMaxValue(max);
      c->WriteRangeValue(TTwnContainer::RangeField::Current, current);
      c->WriteRangeValue(TTwnContainer::RangeField::Default, deflt);
      break;
    }
    default:
      break;
  }
}
