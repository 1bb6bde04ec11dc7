// The data source's entry point with the triplets and capability containers an
// application may send: each input is a session on a fresh source, opened by
// the harness, then one triplet after another as the input describes them.
// Pointer fields carry only what an application could pass (null or real
// memory); everything else comes from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/win/GlobalMemory.h"
#include "tests/support/TwainFuzzing.h"
#include "twain_source/Twainsource.h"

namespace {

template <class T, std::size_t N>
T Pick(const T (&list)[N], std::uint8_t b) {
  return list[b % N];
}

// A global block with the next bytes of the input (its size from the input).
HGLOBAL Container(quenfor::fuzz::InputBytes& in) {
  const std::size_t size = in.u8();
  HGLOBAL h = GlobalAlloc(GHND, size);
  if (!h) return nullptr;
  if (auto* p = static_cast<std::uint8_t*>(GlobalLock(h))) {
    in.take(p, size);
    GlobalUnlock(h);
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int instance;
  // A fresh source for every input.
  DllEntryPoint(&instance, DllProcessDetach, nullptr);
  DllEntryPoint(&instance, DllProcessAttach, nullptr);

  TW_IDENTITY app{};
  app.Id = 1;
  app.ProtocolMajor = TWON_PROTOCOLMAJOR;
  app.ProtocolMinor = TWON_PROTOCOLMINOR;
  std::strcpy(app.ProductName, "fuzz");
  TW_IDENTITY ds{};
  ds.Id = 2;
  DS_Entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds);

  quenfor::fuzz::InputBytes in(data, size);
  for (int steps = 0; steps < 64 && !in.empty(); ++steps) {
    const std::uint8_t kind = in.u8();
    const TW_UINT32 dg = (kind & 3) == 0 ? DG_CONTROL : (kind & 3) == 1 ? DG_IMAGE : in.u32();
    const TW_UINT16 dat = kind & 4 ? Pick(quenfor::twainfuzz::kDats, in.u8()) : in.u16();
    const TW_UINT16 msg = kind & 8 ? Pick(quenfor::twainfuzz::kMsgs, in.u8()) : in.u16();
    alignas(16) std::uint8_t block[2048] = {};
    in.take(block, in.u8());
    TW_MEMREF pointer = kind & 16 ? nullptr : block;
    HGLOBAL mine = nullptr;
    TW_WINDOWMSG windowMsg{};
    std::vector<std::uint8_t> buffer(256);
    if (msg == MSG_PROCESSEVENT || dat == DAT_EVENT) {
      auto* event = reinterpret_cast<TW_EVENT*>(block);
      windowMsg.message = in.u8() % 6;
      event->pEvent = kind & 32 ? nullptr : &windowMsg;
    } else if (dat == DAT_CAPABILITY) {
      auto* cap = reinterpret_cast<TW_CAPABILITY*>(block);
      if (kind & 32) cap->Cap = Pick(quenfor::twainfuzz::kCaps, in.u8());
      if (kind & 64) cap->ConType = TW_UINT16(TWON_ARRAY + in.u8() % 4);
      mine = kind & 128 ? nullptr : Container(in);
      cap->hContainer = mine;
    } else if (dat == DAT_IMAGEMEMXFER) {
      auto* x = reinterpret_cast<TW_IMAGEMEMXFER*>(block);
      x->Memory.TheMem = buffer.data();
      x->Memory.Length = TW_UINT32(buffer.size());
    } else if (dat == DAT_IMAGENATIVEXFER) {
      std::memset(block, 0, sizeof(TW_HANDLE));
    } else if (dat == DAT_USERINTERFACE) {
      reinterpret_cast<TW_USERINTERFACE*>(block)->hParent = nullptr;
    } else if (dat == DAT_IDENTITY) {
      reinterpret_cast<TW_IDENTITY*>(block)->Id = 2;
    }
    DS_Entry(&app, dg, dat, msg, pointer);
    quenfor::twainfuzz::FreeWhatTheSourceHandedBack(dat, msg, pointer, block, mine);
    if (mine) GlobalFree(mine);
  }
  DllEntryPoint(&instance, DllProcessDetach, nullptr);
  return 0;
}
