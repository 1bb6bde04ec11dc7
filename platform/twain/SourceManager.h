// A minimal TWAIN 1.8 source manager: the stand-in for TWAIN_32.DLL.
//
// Applications call DSM_Entry (Twain.h). The manager
// - opens and closes the manager for an application (DG_CONTROL / DAT_PARENT /
//   MSG_OPENDSM, MSG_CLOSEDSM) and gives each application an Id;
// - lists the data sources made known with addSource (DAT_IDENTITY MSG_GETFIRST,
//   MSG_GETNEXT, MSG_GETDEFAULT, MSG_USERSELECT, which picks the first);
// - opens a source (DAT_IDENTITY MSG_OPENDS): loads its file by absolute path
//   (after a first load in the probe program went well, see addSource),
//   finds DS_Entry, gives the source an Id and passes MSG_OPENDS on; the
//   source is chosen by the ProductName of the identity the application
//   passes, or is the first known source when that name is empty;
// - closes a source (MSG_CLOSEDS) and unloads its file when it accepted;
// - routes every other triplet with a destination to the open source of that
//   Id, when the calling application opened it (TWCC_BADDEST otherwise);
// - answers DAT_STATUS without destination with its own condition code, which
//   the reading clears;
// - takes the notifications a source sends through DSM_Entry (DG_CONTROL /
//   DAT_NULL / MSG_XFERREADY, MSG_CLOSEDSREQ, MSG_CLOSEDSOK, MSG_DEVICEEVENT)
//   and queues them for the application that opened the source (at most
//   kMaxQueued each; takeNotification reads them).
//
// While a call into a source is running the manager accepts only those
// notifications: any other call that reaches it then (from the source, or
// from code the source runs) answers TWRC_FAILURE with TWCC_SEQERROR, so a
// source is never entered twice. One recursive lock serialises the manager.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/twain/Twain.h"

namespace platform::twain {

struct Notification {
  TW_UINT32 source = 0;  // Id of the sending source
  TW_UINT16 message = MSG_NULL;
};

class SourceManager {
 public:
  static constexpr std::size_t kMaxQueued = 64;

  // The one manager of the process, the one DSM_Entry uses.
  static SourceManager& instance();

  // Makes a data source file known by its absolute path. Its identity
  // (DAT_IDENTITY MSG_GET) is read by a first load in the probe program (see
  // Probe.h), so that a damaged file that crashes the loader or its own code
  // ends that process, not this one: such a file is refused with what became
  // of the probe ("<file>: crashed with SIGSEGV while loading"). The verdict
  // on a file is kept for the process's life, as long as the file (device,
  // inode, size, time of change) is unchanged. Without the probe program the
  // file is loaded here as before, and stderr says so once.
  bool addSource(const std::string& absolutePath, std::string* error = nullptr);
  // Makes known every data source file in the folder and its subfolders (two
  // levels down): regular files whose name ends in ".ds" exactly, in name
  // order; a ".dstmp" or any other file is left alone. A file that does not
  // load (a damaged or truncated library) or gives no identity is skipped,
  // with addSource's message added to *skipped; the others are still added.
  // Answers how many were added.
  std::size_t addSourcesIn(const std::string& folder, std::vector<std::string>* skipped = nullptr);
  // Forgets the known files; open sources stay open. Verdicts stay.
  void forgetSources();
  // The probe program ("" for the one beside this library) and how long a
  // first load may take; forgets the verdicts made so far.
  void setProbe(const std::string& program, std::chrono::milliseconds limit);
  // Why the manager's last failure for the application happened, when it knows
  // more than the condition code says (a source that cannot be opened); "".
  std::string failureReason(TW_UINT32 application) const;
  std::vector<TW_IDENTITY> knownSources() const;

  TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, TW_MEMREF data);

  // The oldest queued notification for an application; false when none.
  bool takeNotification(TW_UINT32 application, Notification* out);
  std::size_t queuedNotifications(TW_UINT32 application) const;
  // Number of sources open in all applications.
  std::size_t openSources() const;

  SourceManager(const SourceManager&) = delete;
  SourceManager& operator=(const SourceManager&) = delete;

 private:
  SourceManager();
  ~SourceManager();
  struct State;
  State* s_;
};

}  // namespace platform::twain

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF data);
