// The source window's capability table: which capabilities the source offers,
// the initial container of each, what a changed value does, and the
// conversion of resolutions between units. The source window derives from
// this class; the TWAIN layer owns the containers and calls these operations.
#pragma once

#include "platform/twain/Twain.h"
#include "twain_source/Twncontainer.h"

class TSourceCaps {
 public:
  TSourceCaps() = default;
  virtual ~TSourceCaps() = default;

  // Capability state (kept from the capability named after it).
  int XferMech = TWSX_NATIVE;
  int PixelType = TWPT_RGB;
  int BitDepth = 24;
  int Brightness = 0;
  int Contrast = 0;
  int Units = TWUN_INCHES;
  float XResolution = 300.0f;
  float YResolution = 300.0f;
  int XScaling = 100;
  int YScaling = 100;

  // CAP_SUPPORTEDCAPS (22 items) and CAP_EXTENDEDCAPS (17 items).
  void FillSupportedCaps(TTwnContainer* container);
  void FillExtendedCaps(TTwnContainer* container);
  // Both answer TWCC_SUCCESS or TWCC_BADCAP.
  TW_UINT16 InitCapability(TTwnContainerList* list, TW_UINT16 cap);
  TW_UINT16 CapabilityChanged(TTwnContainerList* list, TW_UINT16 cap);
  // A resolution in dots per `from` unit as dots per `to` unit.
  float ConvertUnits(int from, int to, float value);
  void ConvertCapabilityUnits(int oldUnit, int newUnit, TTwnContainerList* list, TW_UINT16 cap);

  static int MaxImageWidth() { return 32767; }
  static int MaxImageHeight() { return 32767; }
};
