// Media types: copying and freeing the format block, and CMediaType, an
// AM_MEDIA_TYPE that owns its format block.
#pragma once

#include "platform/dshow/DShow.h"

// Frees the format block (and the unused pUnk) and clears them.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Deep copy; E_OUTOFMEMORY leaves *target without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A CoTaskMemAlloc'd deep copy, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a type from CreateMediaType (null is fine).
void DeleteMediaType(AM_MEDIA_TYPE* type);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& other);  // NOLINT: copies like the Windows class
  CMediaType(const CMediaType& other);
  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);
  ~CMediaType();

  bool operator==(const CMediaType& other) const;
  bool IsValid() const { return !(majortype == GUID_NULL); }
  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }

  void SetType(const GUID* type) { majortype = *type; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  void SetSampleSize(ULONG size);  // 0 means variable-size samples
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
  // Replaces the format block with a zeroed one of `length` bytes; null when
  // that fails.
  BYTE* AllocFormatBuffer(ULONG length);
  // Resizes, keeping the first bytes; null when that fails.
  BYTE* ReallocFormatBuffer(ULONG length);
  bool SetFormat(const BYTE* format, ULONG length);
  void ResetFormatBuffer();
  // Whether the major type, subtype and format type match those of `partial`
  // that are not GUID_NULL.
  bool MatchesPartial(const CMediaType* partial) const;
  bool IsPartiallySpecified() const;
};
