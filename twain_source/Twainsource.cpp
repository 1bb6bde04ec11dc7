/*
 * Answers the triplets an application sends to DS_Entry from a single TTWAINSource, created when
 * the library loads and deleted when it unloads. DS_Entry turns away other applications and stops
 * exceptions, ProcessTriplet picks the handler, and failures leave a condition code that a status
 * request reads and clears. State moves from 300 (closed) to 400 (open), 500 (enabled) and 600
 * (image ready), and handlers refuse calls out of that order. Opening creates the window, whose
 * callbacks return here and reach the application through the manager's DSM_Entry.
 */
#include "twain_source/Twainsource.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "twain_source/Utwndlghandle.h"

TTWAINSource* TWAINSource = nullptr;
// Borrowed pointer to the open source's window, which window_ owns; null while no source is open.
TSourceWindow* FormSource = nullptr;

namespace {

// The string table of the library.
struct StringResource {
  int id;
  const char* text;
};
constexpr StringResource kStrings[] = {
    {100, "Quenfor"},
    {101, "TWAIN Driver"},
    {102, "Quenfor Camera"},
    {103, "Version 1.0"},
};

// The field ends in a zero even when the text is too long: at most size - 1 bytes are copied over
// the cleared field. size must be at least 1.
void copyText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The load address of the module containing DllEntryPoint serves as its instance. If it is null,
// DllEntryPoint does nothing.
void* moduleInstance() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DllEntryPoint), &info) && info.dli_fbase)
    return info.dli_fbase;
  return nullptr;
}

// Process attach and detach of the library: its load and unload.
struct ModuleLifetime {
  // Runs during static initialisation, so what it reaches must be ready by then: kStrings is
  // constexpr and both global pointers start as constant nulls.
  ModuleLifetime() { DllEntryPoint(moduleInstance(), DllProcessAttach, nullptr); }
  ~ModuleLifetime() { DllEntryPoint(moduleInstance(), DllProcessDetach, nullptr); }
} moduleLifetime;

}  // namespace

std::string LoadStringResource(void*, int id) {
  for (const auto& s : kStrings)
    if (s.id == id) return s.text;
  return {};
}

BOOL DllEntryPoint(void* instance, DWORD reason, void*) {
  if (!instance) return TRUE_;
  switch (reason) {
    case DllProcessAttach:
      // A repeated attach keeps the existing object. If memory runs out the pointer stays null,
      // and DS_Entry answers TWRC_NOTDSEVENT.
      if (!TWAINSource) TWAINSource = new (std::nothrow) TTWAINSource(instance);
      break;
    case DllProcessDetach:
      try {
        delete TWAINSource;
      } catch (...) {
      }
      TWAINSource = nullptr;
      break;
    default:
      break;
  }
  return TRUE_;
}

// This identity is what MSG_GET returns before the first open; OpenDS replaces it with the one the
// application passes.
TTWAINSource::TTWAINSource(void* instance) : Instance(instance) {
  DsIdentity.Id = 0;
  DsIdentity.Version.MajorNum = 1;
  DsIdentity.Version.MinorNum = 0;
  DsIdentity.Version.Language = TWLG_ENGLISH;
  DsIdentity.Version.Country = TWCY_UNITEDKINGDOM;
  copyText(DsIdentity.Version.Info, sizeof(TW_STR32), LoadStringResource(Instance, 103));
  DsIdentity.ProtocolMajor = TWON_PROTOCOLMAJOR;
  DsIdentity.ProtocolMinor = TWON_PROTOCOLMINOR;
  DsIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  copyText(DsIdentity.Manufacturer, sizeof(TW_STR32), LoadStringResource(Instance, 100));
  copyText(DsIdentity.ProductFamily, sizeof(TW_STR32), LoadStringResource(Instance, 101));
  copyText(DsIdentity.ProductName, sizeof(TW_STR32), LoadStringResource(Instance, 102));
}

TTWAINSource::~TTWAINSource() {
  // The window goes first, while the events and capabilities its callbacks and calls work on still
  // exist.
  FreeWindow();
  DeviceEvents.clear();
  Capabilities.Clear();
}

void TTWAINSource::FreeWindow() {
  // Cleared before the window is destroyed, so code running during its destruction does not find
  // it through FormSource.
  if (FormSource == window_.get()) FormSource = nullptr;
  window_.reset();
}

TW_UINT16 TTWAINSource::ProcessTriplet(const TTriplet& t) {
  if (t.DG == DG_CONTROL) {
    switch (t.DAT) {
      case DAT_CAPABILITY:
        return CapabilityMsg(t);
      case DAT_IDENTITY:
        return IdentityMsg(t);
      case DAT_PENDINGXFERS:
        return PendingXferMsg(t);
      case DAT_SETUPMEMXFER:
        return SetupMemXferMsg(t);
      case DAT_SETUPFILEXFER:
        return SetupFileXferMsg(t);
      case DAT_STATUS:
        return StatusMsg(t);
      case DAT_USERINTERFACE:
        return UserInterfaceMsg(t);
      case DAT_XFERGROUP:
        return XferGroupMsg(t);
      case DAT_DEVICEEVENT:
        return DeviceEventMsg(t);
      default:
        break;
    }
  } else if (t.DG == DG_IMAGE) {
    switch (t.DAT) {
      case DAT_IMAGEINFO:
        return ImageInfoMsg(t);
      case DAT_IMAGELAYOUT:
        return ImageLayoutMsg(t);
      case DAT_IMAGEMEMXFER:
        return ImageMemXferMsg(t);
      case DAT_IMAGENATIVEXFER:
        return ImageNativeXferMsg(t);
      case DAT_IMAGEFILEXFER:
        return ImageFileXferMsg(t);
      case DAT_CIECOLOR:
        return CIEColorMsg(t);
      case DAT_GRAYRESPONSE:
        return GrayResponseMsg(t);
      case DAT_RGBRESPONSE:
        return RGBResponseMsg(t);
      case DAT_JPEGCOMPRESSION:
        return JPEGCompressionMsg(t);
      case DAT_PALETTE8:
        return Palette8Msg(t);
      default:
        break;
    }
  }
  // Unknown data groups and data types both end here.
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TTWAINSource::IdentityMsg(const TTriplet& t) {
  switch (t.MSG) {
    case MSG_GET:
      if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
      std::memcpy(t.data, &DsIdentity, sizeof(TW_IDENTITY));
      return TWRC_SUCCESS;
    case MSG_OPENDS:
      return OpenDS(t);
    case MSG_CLOSEDS:
      return CloseDS(t);
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TTWAINSource::OpenDS(const TTriplet& t) {
  if (State != 300) return Fail(TWCC_SEQERROR);
  if (AppIdentity.Id != 0) return Fail(TWCC_MAXCONNECTIONS);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  // Changed: a failed open leaves the source as it was, owned by nobody.
  const TW_IDENTITY oldApp = AppIdentity;
  const TW_IDENTITY oldDs = DsIdentity;
  // Frees the window before restoring the identities, and leaves Id at 0 so that another
  // application can open the source.
  auto undo = [&] {
    FreeWindow();
    AppIdentity = oldApp;
    AppIdentity.Id = 0;
    DsIdentity = oldDs;
  };
  // Copied, because notifications are sent later with these identities. DS_Entry has already
  // refused a null origin.
  std::memcpy(&AppIdentity, t.origin, sizeof(TW_IDENTITY));
  std::memcpy(&DsIdentity, t.data, sizeof(TW_IDENTITY));
  try {
    // An exception here is treated like a null result and reported as TWCC_LOWMEMORY.
    window_ = CreateSourceWindow();
  } catch (...) {
    window_.reset();
  }
  if (!window_) {
    undo();
    return Fail(TWCC_LOWMEMORY);
  }
  // Must be set before BuildCapabilities, which asks FormSource for the capabilities and their
  // values. The callbacks may capture this because this object owns the window.
  FormSource = window_.get();
  try {
    FormSource->SetAppIdentity(AppIdentity);
    FormSource->NotifyCloseDSReq = [this] { OnNotifyCloseDSReq(); };
    FormSource->NotifyXferReady = [this] { OnNotifyXferReady(); };
    FormSource->NotifyDeviceEvent = [this](const TW_DEVICEEVENT& e) { OnDeviceEvent(e); };
    FormSource->NotifyCondition = [this](TW_UINT16 condition) { ConditionCode = condition; };
    BuildCapabilities();
  } catch (...) {
    undo();
    throw;
  }
  // Set last, so a failed open leaves the source at 300.
  State = 400;
  return TWRC_SUCCESS;
}

TW_UINT16 TTWAINSource::CloseDS(const TTriplet&) {
  if (State < 400 || State > 700) return Fail(TWCC_SEQERROR);
  // With Id 0, DS_Entry lets any application through again. This comes before the close handling,
  // so an exception there cannot keep the source occupied.
  AppIdentity.Id = 0;
  if (window_) {
    try {
      window_->CloseAction = caFree;
      window_->Close();
    } catch (...) {
      // An error of the close handling is not reported.
    }
    // Changed: the window is freed here whatever its close handling answered;
    // the layer no longer refers to it.
    FreeWindow();
  }
  State = 300;
  return TWRC_SUCCESS;
}

TW_UINT16 TTWAINSource::UserInterfaceMsg(const TTriplet& t) {
  switch (t.MSG) {
    case MSG_ENABLEDS:
      return EnableDS(t);
    case MSG_DISABLEDS:
      return DisableDS(t);
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TTWAINSource::EnableDS(const TTriplet& t) {
  if (State != 400) return Fail(TWCC_SEQERROR);
  if (!FormSource) return Fail(TWCC_LOWMEMORY);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  const auto* ui = static_cast<const TW_USERINTERFACE*>(t.data);
  if (ui->ShowUI != 0) {
    FormSource->ShowSource(true);
    State = 500;
  } else {
    FormSource->ResetImage();
    // Set before AcquireWithoutUI, which may report an image at once and raise the state to 600.
    // Setting it afterwards would put the state back to 500.
    State = 500;
    // Changed: without a user interface nobody can press acquire; the
    // source starts the acquisition itself.
    FormSource->AcquireWithoutUI();
  }
  return TWRC_SUCCESS;
}

// Also ends a transfer under way: states 500 to 700 all return to 400, with the window hidden
// before the acquisition is ended.
TW_UINT16 TTWAINSource::DisableDS(const TTriplet&) {
  if (State < 500 || State > 700) return Fail(TWCC_SEQERROR);
  if (FormSource) {
    FormSource->ShowSource(false);
    FormSource->EndAcquisition();
  }
  State = 400;
  return TWRC_SUCCESS;
}

TW_UINT16 TTWAINSource::StatusMsg(const TTriplet& t) {
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  auto* status = static_cast<TW_STATUS*>(t.data);
  status->ConditionCode = ConditionCode;
  status->Reserved = 0;
  // Reading clears the code, so a second status request in a row reports TWCC_SUCCESS.
  ConditionCode = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

TW_UINT16 TTWAINSource::DeviceEventMsg(const TTriplet& t) {
  if (State < 400 || State > 700 || t.MSG != MSG_GET) return Fail(TWCC_SEQERROR);
  if (DeviceEvents.empty()) return Fail(TWCC_SEQERROR);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  // Oldest event first. It is removed only after being copied, so a refused call does not lose it.
  std::memcpy(t.data, DeviceEvents.front().get(), sizeof(TW_DEVICEEVENT));
  DeviceEvents.pop_front();
  return TWRC_SUCCESS;
}

// True means only that the manager was called; its return code is ignored.
bool TTWAINSource::NotifyApplication(TW_UINT16 msg) {
  // The manager is looked up in the process at every call (see Twain.h).
  auto entry = reinterpret_cast<DSMENTRYPROC>(dlsym(RTLD_DEFAULT, "DSM_Entry"));
  if (!entry) return false;
  entry(&DsIdentity, &AppIdentity, DG_CONTROL, DAT_NULL, msg, nullptr);
  return true;
}

void TTWAINSource::OnNotifyXferReady() {
  // State and transfer counters are updated before the notification, because the application may
  // ask for the image while that call is still running.
  State = 600;
  // Changed: a new image starts a new memory transfer.
  ResetMemXfer();
  NotifyApplication(MSG_XFERREADY);
}

// State stays as it is; closing is left to the application.
void TTWAINSource::OnNotifyCloseDSReq() {
  NotifyApplication(MSG_CLOSEDSREQ);
}

void TTWAINSource::OnDeviceEvent(const TW_DEVICEEVENT& event) {
  // When MaxDeviceEvents are waiting, the new event is dropped and the application is not
  // notified.
  if (int(DeviceEvents.size()) >= MaxDeviceEvents) return;
  // Without a manager the application could not be told of the event, so it is not queued.
  if (!dlsym(RTLD_DEFAULT, "DSM_Entry")) return;
  auto copy = std::make_unique<TW_DEVICEEVENT>(event);
  // The name reported is the product name, not the one in the event. strnlen bounds the read
  // because OpenDS filled that field from the application's data, which may lack a terminating
  // zero.
  copyText(copy->DeviceName, sizeof(TW_STR255),
           std::string(DsIdentity.ProductName, strnlen(DsIdentity.ProductName, sizeof(TW_STR32))));
  DeviceEvents.push_back(std::move(copy));
  NotifyApplication(MSG_DEVICEEVENT);
}

namespace {

TW_UINT16 ProcessEvent(TTWAINSource* source, TW_MEMREF data) {
  if (!data) return source->Fail(TWCC_BADVALUE);  // changed: no data is refused
  auto* event = static_cast<TW_EVENT*>(data);
  // The window's timers and channels run here when no event loop drives them.
  if (FormSource) FormSource->Idle();
  const auto* msg = static_cast<const TW_WINDOWMSG*>(event->pEvent);
  // A copy: a window may add or remove handles while it takes the message.
  const TDialogHandleList handles = DialogHandleList;
  // The first window that takes the message ends the search. TWRC_NOTDSEVENT tells the application
  // to handle the message itself, as it does when pEvent is null.
  bool taken = false;
  for (int i = 0; msg && !taken && i < handles.Count; ++i)
    taken = IsDialogMessageA(handles.Handles[i], msg);
  // No message is passed back this way; notifications go through NotifyApplication.
  event->TWMessage = MSG_NULL;
  return taken ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
}

}  // namespace

extern "C" TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                              TW_MEMREF data) {
  TTWAINSource* source = TWAINSource;
  if (!source) return TWRC_NOTDSEVENT;
  try {
    // Changed: a triplet without origin is refused.
    if (!origin) return source->Fail(TWCC_BADVALUE);
    // While the source is open, a call from another application is turned away without changing
    // the condition code its owner may still want to read.
    if (source->AppIdentity.Id != 0 && origin->Id != source->AppIdentity.Id) return TWRC_NOTDSEVENT;
    // Goes by the message alone, before the data group is looked at, and leaves the condition code
    // of the last operation in place unless data is null.
    if (MSG == MSG_PROCESSEVENT) return ProcessEvent(source, data);
    // Control triplets keep the previous code, since the status request that reads it is one of
    // them.
    if (DG != DG_CONTROL) source->ConditionCode = TWCC_SUCCESS;
    if (DG == DG_CONTROL || DG == DG_IMAGE)
      return source->ProcessTriplet(TTriplet{origin, DG, DAT, MSG, data});
    return source->Fail(TWCC_BADPROTOCOL);
  } catch (...) {
    // Changed: nothing escapes into the application.
    if (TWAINSource) TWAINSource->ConditionCode = TWCC_BUMMER;
    return TWRC_FAILURE;
  }
}
