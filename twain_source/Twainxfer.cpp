// Transfers, image description and layout of the TWAIN layer.
//
// The image transfers, DAT_IMAGEINFO, DAT_IMAGELAYOUT, DAT_PALETTE8 MSG_GET
// and the set-up of memory and file transfers need the prepared image of the
// source window, which does not exist yet: after their state and message
// tests they answer TWRC_FAILURE with TWCC_BUMMER (NotBuilt).
#include "twain_source/Twainsource.h"

namespace {

bool inStates(int state, int from, int to) {
  return state >= from && state <= to;
}

}  // namespace

// Not built yet: an honest failure.
static TW_UINT16 NotBuilt(TTWAINSource* source) {
  return source->Fail(TWCC_BUMMER);
}

TW_UINT16 TTWAINSource::PendingXferMsg(const TTriplet& t) {
  switch (t.MSG) {
    case MSG_GET:
      if (!inStates(State, 400, 700)) return Fail(TWCC_SEQERROR);
      break;
    case MSG_ENDXFER:
    case MSG_RESET:
      if (!inStates(State, 600, 700)) return Fail(TWCC_SEQERROR);
      break;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  static_cast<TW_PENDINGXFERS*>(t.data)->Count = 0;
  if (t.MSG != MSG_GET) State = 500;
  return TWRC_SUCCESS;
}

TW_UINT16 TTWAINSource::SetupMemXferMsg(const TTriplet& t) {
  MemXferDone = false;
  MemXferOffset = 0;
  MemXferCalls = 0;
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  return NotBuilt(this);
}

TW_UINT16 TTWAINSource::SetupFileXferMsg(const TTriplet& t) {
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET && t.MSG != MSG_GETCURRENT && t.MSG != MSG_GETDEFAULT && t.MSG != MSG_SET)
    return Fail(TWCC_BADPROTOCOL);
  return NotBuilt(this);
}

TW_UINT16 TTWAINSource::XferGroupMsg(const TTriplet& t) {
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  switch (t.MSG) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_RESET:
      if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
      *static_cast<TW_UINT32*>(t.data) = DG_IMAGE;
      return TWRC_SUCCESS;
    case MSG_SET:
      return TWRC_SUCCESS;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TTWAINSource::ImageInfoMsg(const TTriplet& t) {
  if (State != 600) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  return NotBuilt(this);
}

TW_UINT16 TTWAINSource::ImageLayoutMsg(const TTriplet& t) {
  switch (t.MSG) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_SET:
    case MSG_RESET:
      return NotBuilt(this);
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TTWAINSource::ImageMemXferMsg(const TTriplet& t) {
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  return NotBuilt(this);
}

TW_UINT16 TTWAINSource::ImageNativeXferMsg(const TTriplet& t) {
  if (!inStates(State, 600, 700)) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  return NotBuilt(this);
}

TW_UINT16 TTWAINSource::ImageFileXferMsg(const TTriplet& t) {
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  return NotBuilt(this);
}

// Not supported by this source: a failure without a condition code.
TW_UINT16 TTWAINSource::CIEColorMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

TW_UINT16 TTWAINSource::GrayResponseMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

TW_UINT16 TTWAINSource::RGBResponseMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

TW_UINT16 TTWAINSource::JPEGCompressionMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

TW_UINT16 TTWAINSource::Palette8Msg(const TTriplet& t) {
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  switch (t.MSG) {
    case MSG_GET:
      return NotBuilt(this);
    case MSG_GETDEFAULT:
    case MSG_SET:
    case MSG_RESET:
      return TWRC_SUCCESS;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}
