#include "platform/twain/SourceManager.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "platform/win/Library.h"

namespace platform::twain {

namespace {

struct KnownSource {
  std::string path;
  TW_IDENTITY identity;
};

struct OpenSource {
  TW_UINT32 id = 0;
  TW_UINT32 application = 0;
  HMODULE module = nullptr;
  DSENTRYPROC entry = nullptr;
  TW_IDENTITY identity{};
};

struct AppEntry {
  TW_IDENTITY identity{};
  TW_UINT16 condition = TWCC_SUCCESS;
  std::size_t nextListed = 0;
  std::deque<Notification> queue;
};

bool sameName(const char* a, const char* b) {
  return std::strncmp(a, b, sizeof(TW_STR32)) == 0;
}

}  // namespace

struct SourceManager::State {
  mutable std::recursive_mutex mutex;
  std::vector<KnownSource> known;
  std::vector<AppEntry> applications;
  std::vector<OpenSource> open;
  TW_UINT32 nextId = 1;
  int depth = 0;  // calls into sources in progress
  TW_UINT16 unknownCondition = TWCC_SUCCESS;

  AppEntry* application(const TW_IDENTITY* origin) {
    if (!origin || origin->Id == 0) return nullptr;
    for (auto& a : applications)
      if (a.identity.Id == origin->Id) return &a;
    return nullptr;
  }
  OpenSource* source(TW_UINT32 id) {
    for (auto& s : open)
      if (s.id == id) return &s;
    return nullptr;
  }
  void dropNotificationsOf(TW_UINT32 sourceId) {
    for (auto& a : applications)
      std::erase_if(a.queue, [&](const Notification& n) { return n.source == sourceId; });
  }

  TW_UINT16 call(DSENTRYPROC entry, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                 TW_MEMREF data, bool* escaped = nullptr) {
    ++depth;
    TW_UINT16 rc = TWRC_FAILURE;
    try {
      rc = entry(origin, dg, dat, msg, data);
    } catch (...) {
      if (escaped) *escaped = true;
      rc = TWRC_FAILURE;
    }
    --depth;
    return rc;
  }

  TW_UINT16 fail(AppEntry* app, TW_UINT16 condition) {
    if (app)
      app->condition = condition;
    else
      unknownCondition = condition;
    return TWRC_FAILURE;
  }

  TW_UINT16 notification(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT16 msg);
  TW_UINT16 toManager(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat,
                      TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 openSource(AppEntry* app, pTW_IDENTITY origin, TW_IDENTITY* data);
  TW_UINT16 closeSource(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 sourceId, TW_MEMREF data);
};

SourceManager::SourceManager() : s_(new State) {}

SourceManager::~SourceManager() {
  delete s_;
}

SourceManager& SourceManager::instance() {
  // Never destroyed: sources may still be loaded when the process ends.
  static SourceManager* manager = new SourceManager;
  return *manager;
}

bool SourceManager::addSource(const std::string& path, std::string* error) {
  auto failWith = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  std::lock_guard lock(s_->mutex);
  if (s_->depth > 0) return failWith("the source manager is busy");
  if (path.empty() || path[0] != '/') return failWith("not an absolute path: " + path);
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    const DWORD code = GetLastError();
    std::string text = "cannot load " + path;
    if (const std::string why = platform::win::lastLoadFailure(); !why.empty()) text += ": " + why;
    return failWith(text + " (error " + std::to_string(code) + ")");
  }
  auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
  if (!entry) {
    FreeLibrary(module);
    return failWith("no DS_Entry in " + path);
  }
  // The manager asks as an application of its own that never opens the source.
  TW_IDENTITY probe{};
  probe.Id = 0xFFFFFFFFu;
  TW_IDENTITY identity{};
  const TW_UINT16 rc = s_->call(entry, &probe, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity);
  FreeLibrary(module);
  if (rc != TWRC_SUCCESS) return failWith("the source gave no identity: " + path);
  identity.Id = 0;
  identity.ProductName[sizeof(TW_STR32) - 1] = '\0';
  identity.Manufacturer[sizeof(TW_STR32) - 1] = '\0';
  identity.ProductFamily[sizeof(TW_STR32) - 1] = '\0';
  for (auto& k : s_->known)
    if (k.path == path) {
      k.identity = identity;
      return true;
    }
  s_->known.push_back({path, identity});
  return true;
}

std::size_t SourceManager::addSourcesIn(const std::string& folder,
                                        std::vector<std::string>* skipped) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path root = fs::absolute(folder, ec);
  if (ec || !fs::is_directory(root, ec)) return 0;
  auto it =
      fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      if (it.depth() >= 2) it.disable_recursion_pending();
      continue;
    }
    const std::string name = it->path().filename().string();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ds") == 0 && it->is_regular_file(ec))
      files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::size_t added = 0;
  for (const auto& f : files) {
    std::string error;
    if (addSource(f, &error))
      ++added;
    else if (skipped)
      skipped->push_back(error);
  }
  return added;
}

void SourceManager::forgetSources() {
  std::lock_guard lock(s_->mutex);
  s_->known.clear();
}

std::vector<TW_IDENTITY> SourceManager::knownSources() const {
  std::lock_guard lock(s_->mutex);
  std::vector<TW_IDENTITY> list;
  for (const auto& k : s_->known) list.push_back(k.identity);
  return list;
}

bool SourceManager::takeNotification(TW_UINT32 application, Notification* out) {
  std::lock_guard lock(s_->mutex);
  for (auto& a : s_->applications) {
    if (a.identity.Id != application || a.queue.empty()) continue;
    if (out) *out = a.queue.front();
    a.queue.pop_front();
    return true;
  }
  return false;
}

std::size_t SourceManager::queuedNotifications(TW_UINT32 application) const {
  std::lock_guard lock(s_->mutex);
  for (const auto& a : s_->applications)
    if (a.identity.Id == application) return a.queue.size();
  return 0;
}

std::size_t SourceManager::openSources() const {
  std::lock_guard lock(s_->mutex);
  return s_->open.size();
}

TW_UINT16 SourceManager::State::notification(pTW_IDENTITY origin, pTW_IDENTITY dest,
                                             TW_UINT16 msg) {
  OpenSource* src = source(origin->Id);
  if (!src || !dest || dest->Id != src->application) return TWRC_FAILURE;
  if (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ && msg != MSG_CLOSEDSOK &&
      msg != MSG_DEVICEEVENT)
    return TWRC_FAILURE;
  AppEntry* app = application(dest);
  if (!app || app->queue.size() >= kMaxQueued) return TWRC_FAILURE;
  app->queue.push_back({src->id, msg});
  return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::State::openSource(AppEntry* app, pTW_IDENTITY origin, TW_IDENTITY* data) {
  if (!data) return fail(app, TWCC_BADVALUE);
  const KnownSource* chosen = nullptr;
  for (const auto& k : known) {
    if (data->ProductName[0] == '\0' || sameName(k.identity.ProductName, data->ProductName)) {
      chosen = &k;
      break;
    }
  }
  if (!chosen) return fail(app, TWCC_NODS);
  HMODULE module = LoadLibraryA(chosen->path.c_str());
  if (!module) return fail(app, TWCC_NODS);
  auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
  if (!entry) {
    FreeLibrary(module);
    return fail(app, TWCC_NODS);
  }
  TW_IDENTITY identity = chosen->identity;
  identity.Id = nextId++;
  // Known before the call, so that notifications sent while it opens arrive.
  open.push_back({identity.Id, app->identity.Id, module, entry, identity});
  bool escaped = false;
  const TW_UINT16 rc =
      call(entry, origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity, &escaped);
  if (rc == TWRC_SUCCESS) {
    *data = identity;
    return TWRC_SUCCESS;
  }
  TW_UINT16 condition = TWCC_OPERATIONERROR;
  if (escaped) {
    condition = TWCC_BUMMER;
  } else if (rc == TWRC_NOTDSEVENT) {
    condition = TWCC_MAXCONNECTIONS;  // open in another application
  } else {
    TW_STATUS status{};
    if (call(entry, origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS)
      condition = status.ConditionCode;
  }
  std::erase_if(open, [&](const OpenSource& s) { return s.id == identity.Id; });
  dropNotificationsOf(identity.Id);
  FreeLibrary(module);
  app = application(origin);  // the vector may have moved
  fail(app, condition);
  return rc;
}

TW_UINT16 SourceManager::State::closeSource(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 sourceId,
                                            TW_MEMREF data) {
  OpenSource* src = source(sourceId);
  if (!src || src->application != app->identity.Id) return fail(app, TWCC_BADDEST);
  const DSENTRYPROC entry = src->entry;
  const TW_UINT16 rc = call(entry, origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, data);
  if (rc != TWRC_SUCCESS) return rc;
  src = source(sourceId);
  if (src) {
    HMODULE module = src->module;
    std::erase_if(open, [&](const OpenSource& s) { return s.id == sourceId; });
    dropNotificationsOf(sourceId);
    FreeLibrary(module);
  }
  return TWRC_SUCCESS;
}

TW_UINT16 SourceManager::State::toManager(AppEntry* app, pTW_IDENTITY origin, TW_UINT32 dg,
                                          TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg != DG_CONTROL) return fail(app, TWCC_BADPROTOCOL);
  if (dat == DAT_PARENT) {
    if (msg == MSG_OPENDSM) {
      if (app) return fail(app, TWCC_SEQERROR);
      AppEntry fresh;
      fresh.identity = *origin;
      fresh.identity.Id = nextId++;
      origin->Id = fresh.identity.Id;
      applications.push_back(fresh);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
      if (!app) return fail(nullptr, TWCC_SEQERROR);
      for (const auto& s : open)
        if (s.application == app->identity.Id) return fail(app, TWCC_SEQERROR);
      const TW_UINT32 id = app->identity.Id;
      std::erase_if(applications, [&](const AppEntry& a) { return a.identity.Id == id; });
      return TWRC_SUCCESS;
    }
    return fail(app, TWCC_BADPROTOCOL);
  }
  if (dat == DAT_STATUS) {
    if (msg != MSG_GET) return fail(app, TWCC_BADPROTOCOL);
    if (!data) return fail(app, TWCC_BADVALUE);
    auto* status = static_cast<TW_STATUS*>(data);
    TW_UINT16& condition = app ? app->condition : unknownCondition;
    status->ConditionCode = condition;
    status->Reserved = 0;
    condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (!app) return fail(nullptr, TWCC_SEQERROR);
  if (dat != DAT_IDENTITY) return fail(app, TWCC_BADPROTOCOL);
  auto* identity = static_cast<TW_IDENTITY*>(data);
  switch (msg) {
    case MSG_GETFIRST:
    case MSG_GETNEXT:
    case MSG_GETDEFAULT:
    case MSG_USERSELECT: {
      if (!identity) return fail(app, TWCC_BADVALUE);
      if (msg != MSG_GETNEXT) app->nextListed = 0;
      if (app->nextListed >= known.size()) {
        if (msg == MSG_GETNEXT || msg == MSG_GETFIRST) return TWRC_ENDOFLIST;
        return fail(app, TWCC_NODS);
      }
      *identity = known[app->nextListed].identity;
      if (msg != MSG_GETDEFAULT && msg != MSG_USERSELECT) ++app->nextListed;
      return TWRC_SUCCESS;
    }
    case MSG_OPENDS:
      return openSource(app, origin, identity);
    case MSG_CLOSEDS:
      if (!identity) return fail(app, TWCC_BADVALUE);
      return closeSource(app, origin, identity->Id, data);
    default:
      return fail(app, TWCC_BADPROTOCOL);
  }
}

TW_UINT16 SourceManager::entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data) {
  std::lock_guard lock(s_->mutex);
  if (!origin) return s_->fail(nullptr, TWCC_BADVALUE);
  // A source's notification, possibly sent from inside its own DS_Entry.
  if (dg == DG_CONTROL && dat == DAT_NULL && s_->source(origin->Id))
    return s_->notification(origin, dest, msg);
  AppEntry* app = s_->application(origin);
  if (s_->depth > 0) return s_->fail(app, TWCC_SEQERROR);
  if (!dest) return s_->toManager(app, origin, dg, dat, msg, data);
  if (!app) return s_->fail(nullptr, TWCC_SEQERROR);
  if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS)
    return s_->closeSource(app, origin, dest->Id, data);
  OpenSource* src = s_->source(dest->Id);
  if (!src || src->application != app->identity.Id) return s_->fail(app, TWCC_BADDEST);
  bool escaped = false;
  const TW_UINT16 rc = s_->call(src->entry, origin, dg, dat, msg, data, &escaped);
  if (escaped) s_->fail(s_->application(origin), TWCC_BUMMER);
  return rc;
}

}  // namespace platform::twain

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF data) {
  try {
    return platform::twain::SourceManager::instance().entry(origin, dest, DG, DAT, MSG, data);
  } catch (...) {
    return TWRC_FAILURE;  // nothing crosses the entry point
  }
}
