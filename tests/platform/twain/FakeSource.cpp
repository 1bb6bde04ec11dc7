// A data source for the source manager's tests: it records what reaches it
// and, on request, calls back into the manager from inside DS_Entry.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/twain/Twain.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

struct FakeReport {
  int calls;
  int depth;
  int maxDepth;
  TW_UINT32 appId;          // the application that opened it
  TW_UINT32 ownId;          // the Id the manager gave it at MSG_OPENDS
  TW_UINT16 notifyResult;   // the manager's answer to the notification
  TW_UINT16 reenterResult;  // the manager's answer to a call routed back to it
  TW_UINT16 condition;
  int failNextOpen;  // condition code for the next MSG_OPENDS, 0 for none
};

namespace {

FakeReport report{};
TW_IDENTITY self{};
TW_IDENTITY app{};
bool open = false;

TW_UINT16 handle(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
    if (msg == MSG_GET) {
      std::memcpy(data, &self, sizeof self);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_OPENDS) {
      if (open) {
        report.condition = TWCC_SEQERROR;
        return TWRC_FAILURE;
      }
      if (report.failNextOpen) {
        report.condition = TW_UINT16(report.failNextOpen);
        report.failNextOpen = 0;
        return TWRC_FAILURE;
      }
      std::memcpy(&self, data, sizeof self);
      app = *origin;
      open = true;
      report.appId = origin->Id;
      report.ownId = self.Id;
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDS) {
      open = false;
      return TWRC_SUCCESS;
    }
  }
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = report.condition;
    report.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_XFERGROUP && msg == MSG_SET) {
    // Notifies the application, then tries to reach itself again, finding
    // the manager in the process as a data source does.
    auto dsm = reinterpret_cast<DSMENTRYPROC>(dlsym(RTLD_DEFAULT, "DSM_Entry"));
    if (!dsm) return TWRC_FAILURE;
    report.notifyResult = dsm(&self, &app, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr);
    TW_STATUS status{};
    report.reenterResult = dsm(&app, &self, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_XFERGROUP && msg == MSG_GET)
    throw std::runtime_error("escaping");
  report.condition = TWCC_BADPROTOCOL;
  return TWRC_FAILURE;
}

// The file's own name: a copy's name chooses a misbehaviour for the tests of
// the first load in a process of its own. Crash* crashes while it loads,
// Exit* ends its process, Hang* never returns, Garbage* writes to the probe's
// record descriptor, Unload* crashes as it is unloaded.
bool named(const char* prefix) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&report), &info) || !info.dli_fname) return false;
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* name = slash ? slash + 1 : info.dli_fname;
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

struct Init {
  Init() {
    if (named("Crash")) ::raise(SIGSEGV);
    if (named("Exit")) ::_exit(3);
    if (named("Hang"))
      for (;;) ::pause();
    if (named("Garbage")) {
      const ssize_t written = ::write(3, "garbage!", 8);
      (void)written;
    }
    self.Version.MajorNum = 2;
    self.ProtocolMajor = 1;
    self.ProtocolMinor = 8;
    self.SupportedGroups = DG_CONTROL;
    std::strcpy(self.Manufacturer, "Tests");
    std::strcpy(self.ProductFamily, "Fakes");
    std::strcpy(self.ProductName, "Fake Source");
  }
  ~Init() {
    if (named("Unload")) ::raise(SIGSEGV);
  }
} init;

}  // namespace

EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                          TW_MEMREF data) {
  ++report.calls;
  ++report.depth;
  if (report.depth > report.maxDepth) report.maxDepth = report.depth;
  struct Leave {
    ~Leave() { --report.depth; }
  } leave;
  return handle(origin, dg, dat, msg, data);
}

EXPORT FakeReport* FakeSourceReport() {
  return &report;
}
