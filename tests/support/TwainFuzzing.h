// Shared by the TWAIN fuzz harness and the fuzz test: the data, message and
// capability codes calls are made of (the harness picks them by index: keep
// their order), and the freeing of what a source hands back.
#pragma once

#include <cstring>

#include "platform/twain/Twain.h"
#include "platform/win/GlobalMemory.h"

namespace quenfor::twainfuzz {

constexpr TW_UINT16 kDats[] = {
    DAT_NULL,           DAT_CAPABILITY,    DAT_EVENT,          DAT_IDENTITY,
    DAT_PARENT,         DAT_PENDINGXFERS,  DAT_SETUPMEMXFER,   DAT_SETUPFILEXFER,
    DAT_STATUS,         DAT_USERINTERFACE, DAT_XFERGROUP,      DAT_DEVICEEVENT,
    DAT_IMAGEINFO,      DAT_IMAGELAYOUT,   DAT_IMAGEMEMXFER,   DAT_IMAGENATIVEXFER,
    DAT_IMAGEFILEXFER,  DAT_CIECOLOR,      DAT_GRAYRESPONSE,   DAT_RGBRESPONSE,
    DAT_JPEGCOMPRESSION, DAT_PALETTE8,     DAT_EXTIMAGEINFO};
constexpr TW_UINT16 kMsgs[] = {
    MSG_NULL,         MSG_GET,     MSG_GETCURRENT, MSG_GETDEFAULT,   MSG_GETFIRST,
    MSG_GETNEXT,      MSG_SET,     MSG_RESET,      MSG_QUERYSUPPORT, MSG_XFERREADY,
    MSG_OPENDS,       MSG_CLOSEDS, MSG_DISABLEDS,  MSG_ENABLEDS,     MSG_ENABLEDSUIONLY,
    MSG_PROCESSEVENT, MSG_ENDXFER};
constexpr TW_UINT16 kCaps[] = {
    CAP_AUTHOR,          CAP_INDICATORS,     CAP_UICONTROLLABLE,   CAP_XFERCOUNT,
    CAP_DEVICEEVENT,     ICAP_XFERMECH,      ICAP_IMAGEFILEFORMAT, ICAP_PIXELTYPE,
    ICAP_PLANARCHUNKY,   ICAP_BITDEPTH,      ICAP_BITORDER,        ICAP_COMPRESSION,
    ICAP_HALFTONES,      ICAP_BRIGHTNESS,    ICAP_CONTRAST,        ICAP_UNITS,
    ICAP_XRESOLUTION,    ICAP_XSCALING,      ICAP_YRESOLUTION,     ICAP_YSCALING,
    ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH, CAP_SUPPORTEDCAPS,    CAP_EXTENDEDCAPS,
    ICAP_FRAMES};

// What a data source hands back to the application after a call (a capability's
// container, a native transfer's bitmap) belongs to the application: frees it.
// `data` is the call's data block, `mine` the container the application passed in.

inline void FreeWhatTheSourceHandedBack(TW_UINT16 dat, TW_UINT16 msg, const void* pointer,
                                        void* data, TW_HANDLE mine) {
  if (!pointer || msg == MSG_PROCESSEVENT) return;
  if (dat == DAT_CAPABILITY) {
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (cap->hContainer && cap->hContainer != mine) GlobalFree(cap->hContainer);
  }
  if (dat == DAT_IMAGENATIVEXFER) {
    TW_HANDLE h;
    std::memcpy(&h, data, sizeof h);
    if (h) GlobalFree(h);
  }
}

}  // namespace quenfor::twainfuzz
