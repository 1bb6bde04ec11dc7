// The colour filter "Bayer To RGB" as applications see it: its class ids,
// the custom interface IBayerToRgb and the frame callback.
#pragma once

#include "platform/com/Com.h"

// {8F17C387-D58B-4105-B2DC-6A2B4235936D}: the filter; the same value is IID_IBayerToRgb.
inline constexpr CLSID CLSID_BayerToRgb = {0x8F17C387, 0xD58B, 0x4105,
                                           {0xB2, 0xDC, 0x6A, 0x2B, 0x42, 0x35, 0x93, 0x6D}};
// {CD37E059-A6BC-4066-A317-8AC3E73497D5}: demosaicing method, matrix and flips.
inline constexpr CLSID CLSID_BayerToRgbPropertyPage = {
    0xCD37E059, 0xA6BC, 0x4066, {0xA3, 0x17, 0x8A, 0xC3, 0xE7, 0x34, 0x97, 0xD5}};
// {2EE01562-C52E-477C-A6DF-D7DEADCC04B8}: saturation, hue, gain and white balance.
inline constexpr CLSID CLSID_BayerToRgbPropertyPage2 = {
    0x2EE01562, 0xC52E, 0x477C, {0xA6, 0xDF, 0xD7, 0xDE, 0xAD, 0xCC, 0x04, 0xB8}};

// Four ids, one interface.
inline constexpr IID IID_IBayerToRgb = CLSID_BayerToRgb;
inline constexpr IID IID_IBayerToRgb2 = {0x4C5AE214, 0xEBD4, 0x4AE4,
                                         {0xAE, 0xF5, 0xB0, 0x74, 0x71, 0xD4, 0x59, 0x8E}};
inline constexpr IID IID_IBayerToRgb3 = {0x4E5192BC, 0x0C6C, 0x4401,
                                         {0xB7, 0x7F, 0x79, 0x10, 0x33, 0x49, 0x4B, 0xA0}};
inline constexpr IID IID_IBayerToRgb4 = {0x68F63A71, 0x7218, 0x4A56,
                                         {0xAB, 0x3D, 0xE9, 0x2D, 0xA1, 0x0B, 0x64, 0x4D}};

// Called on the streaming thread with every finished frame: the context given
// to SetFrameCallback, the output buffer, its length in bytes and 0.
using BayerToRgbFrameCallback = void (*)(void* context, BYTE* buffer, LONG length, LONG reserved);

// Demosaicing methods.
inline constexpr int BAYERTORGB_METHOD_NONE = 0;
inline constexpr int BAYERTORGB_METHOD_FAST = 1;
inline constexpr int BAYERTORGB_METHOD_HIGH_QUALITY = 2;
inline constexpr int BAYERTORGB_METHOD_AVERAGE = 8;

struct IBayerToRgb : IUnknown {
  virtual HRESULT GetDemosaicMethod(int* method) = 0;
  // 0, 1, 2 or 8; S_FALSE for any other value.
  virtual HRESULT SetDemosaicMethod(int method) = 0;
  virtual HRESULT GetCorrectionMatrix(int* index) = 0;
  // 0 no correction, 1..13 per light source, 14 identity base, 15 the custom
  // matrix (only once one is set); S_FALSE otherwise. Any call marks the
  // matrix as chosen by the application.
  virtual HRESULT SetCorrectionMatrix(unsigned index) = 0;
  // 12 words in units of 1/4096: blue, green, red output, each for blue,
  // green, red input and a 0 word. The filter keeps a copy; null clears it.
  virtual HRESULT SetCustomMatrix(const short* words) = 0;
  virtual HRESULT GetVersion(int* version) = 0;
  // outputType 0 (no callback), 8, 24 or 32 bits per pixel, which also
  // restricts the output types; E_FAIL for another type, or for another
  // callback while the output pin is connected and a callback is set.
  virtual HRESULT SetFrameCallback(BayerToRgbFrameCallback callback, void* context,
                                   int outputType) = 0;
  virtual HRESULT GetFlip(int* flipX, int* flipY) = 0;
  virtual HRESULT SetFlip(int flipX, int flipY) = 0;
  virtual HRESULT GetSaturation(double* u, double* v) = 0;
  virtual HRESULT SetSaturation(double u, double v) = 0;
  virtual HRESULT GetHue(double* degrees) = 0;
  virtual HRESULT SetHue(double degrees) = 0;
  virtual HRESULT GetGain(double* gain) = 0;
  virtual HRESULT SetGain(double gain) = 0;
  virtual HRESULT GetWhiteBalance(double* u, double* v) = 0;
  virtual HRESULT SetWhiteBalance(double u, double v) = 0;

 protected:
  ~IBayerToRgb() = default;
};
