// The first load of a data source happens in a process of its own, the probe
// program quenfor-twain-probe beside the source manager's library: a source
// damaged inside (its headers whole) can crash the loader or its own code, and
// must not take the TWAIN application down with it.
//
// The probe is started as `quenfor-twain-probe <absolute path of the .ds>`
// with the record descriptor kProbeRecordFd open for writing. It loads the
// source, asks its identity (DG_CONTROL / DAT_IDENTITY / MSG_GET, as an
// application of its own that never opens the source), writes one ProbeRecord
// to the descriptor, unloads the source and exits with 0. The manager takes
// the source only when exactly one whole record came and the probe exited
// with 0 within its time limit.
#pragma once

#include <cstdint>

#include "platform/twain/Twain.h"

namespace platform::twain {

inline constexpr const char* kProbeProgramName = "quenfor-twain-probe";
inline constexpr int kProbeRecordFd = 3;
inline constexpr char kProbeMagic[8] = {'Q', 'T', 'W', 'P', 'R', 'O', 'B', '1'};

enum ProbeOutcome : std::uint32_t {
  kProbeIdentity = 0,   // identity holds the source's identity
  kProbeNotLoaded = 1,  // the library did not load: code (Win32) and text say why
  kProbeNoEntry = 2,    // no DS_Entry
  kProbeNoIdentity = 3  // DS_Entry answered code instead of TWRC_SUCCESS
};

struct ProbeRecord {
  char magic[8];
  std::uint32_t outcome;
  std::uint32_t code;
  TW_IDENTITY identity;
  char text[256];  // zero-terminated
};

}  // namespace platform::twain
