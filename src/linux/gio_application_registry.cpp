#include "linux/gio_application_registry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "linux/glib_handles.h"

namespace glimra {
namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// A list of application infos that owns its elements.
struct AppInfoListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using AppInfoList = std::unique_ptr<GList, AppInfoListFree>;

using Answer = std::optional<std::vector<RegistryElement>>;

// Set once a query has overrun: the thread still inside GIO holds GIO's
// lock on its desktop entries, so any later query would wait behind it.
std::atomic<bool> gioIsHeld{false};

// A query's answer, handed from its thread to the one waiting for it.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;  // guarded by mutex
  Answer answer;      // guarded by mutex
};

// Runs `query` on a thread of its own and waits at most
// GioApplicationRegistry::kQueryTimeout for it. GIO reads desktop entries,
// mimeapps.list and mimeinfo.cache itself with plain blocking reads, so a
// FIFO (or a stalled file system) among them holds a query for good; such
// a query is abandoned, its thread left waiting until the process ends.
// No answer either when no thread can be started.
Answer askGioWithin(std::function<Answer()> query) {
  if (gioIsHeld.load()) return std::nullopt;
  const auto pending = std::make_shared<PendingAnswer>();
  try {
    std::thread([pending, query = std::move(query)] {
      Answer answer = query();
      const std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
      pending->done = true;
      pending->arrived.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->arrived.wait_for(lock, GioApplicationRegistry::kQueryTimeout,
                                 [&] { return pending->done; })) {
    gioIsHeld.store(true);
    return std::nullopt;
  }
  return std::move(pending->answer);
}

// A desktop entry with Hidden=true is deleted, yet GLib (2.74) still
// answers it as the default of a type that mimeapps.list gives it; its list
// of all handlers leaves it out.
bool isDeleted(GAppInfo* info) {
  return G_IS_DESKTOP_APP_INFO(info) && g_desktop_app_info_get_is_hidden(G_DESKTOP_APP_INFO(info));
}

RegistryElement elementOf(GAppInfo* info) {
  // Every handler GIO reads from the data directories is a desktop entry
  // with a file; anything else has no location.
  if (!G_IS_DESKTOP_APP_INFO(info)) return RegistryElement{};
  const char* filename = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  if (filename == nullptr) return RegistryElement{};
  return RegistryElement{std::string(filename)};
}

// The handlers of `contentType`: GIO's default first, then the rest of its
// list without the default again; deleted entries never.
std::vector<RegistryElement> handlersOf(const char* contentType) {
  std::vector<RegistryElement> elements;
  glib::Object<GAppInfo> preferred(g_app_info_get_default_for_type(contentType, FALSE));
  if (preferred && isDeleted(preferred.get())) preferred.reset();
  if (preferred) elements.push_back(elementOf(preferred.get()));
  const AppInfoList all(g_app_info_get_all_for_type(contentType));
  for (GList* item = all.get(); item != nullptr; item = item->next) {
    GAppInfo* info = G_APP_INFO(item->data);
    if (isDeleted(info) || (preferred && g_app_info_equal(info, preferred.get()))) continue;
    elements.push_back(elementOf(info));
  }
  return elements;
}

Answer handlersOfFile(const std::filesystem::path& file) {
  const glib::Object<GFile> location(g_file_new_for_path(file.c_str()));
  const glib::Object<GFileInfo> info(g_file_query_info(location.get(),
                                                       G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                       G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return std::nullopt;
  const char* contentType = g_file_info_get_content_type(info.get());
  if (contentType == nullptr) return std::nullopt;
  return handlersOf(contentType);
}

}  // namespace

GioApplicationRegistry::GioApplicationRegistry() : desktopEntries_(glibDataDirectories()) {}

std::optional<std::vector<RegistryElement>> GioApplicationRegistry::applicationsForFile(
    const std::filesystem::path& file) {
  return askGioWithin([file] { return handlersOfFile(file); });
}

std::optional<std::vector<RegistryElement>> GioApplicationRegistry::viewersOfWebAddress(
    std::string_view webAddress) {
  const std::string address(webAddress);
  const std::unique_ptr<GUri, UriUnref> uri(
      g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_uri_get_scheme(uri.get()) == nullptr) return std::nullopt;
  // Schemes are case-insensitive; handler types name them in lower case.
  const glib::Text scheme(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
  const std::string contentType = std::string("x-scheme-handler/") + scheme.get();
  return askGioWithin([contentType] { return handlersOf(contentType.c_str()); });
}

std::string GioApplicationRegistry::standardizedPath(std::string_view applicationLocation) {
  return makeValidUTF8(canonicalFilename(applicationLocation));
}

std::optional<ApplicationDescription> GioApplicationRegistry::openApplication(
    std::string_view applicationLocation) {
  std::optional<DesktopEntries::Entry> entry = desktopEntries_.entryAt(applicationLocation);
  if (!entry) return std::nullopt;
  return ApplicationDescription{std::move(entry->fullName), std::move(entry->name),
                                std::move(entry->id)};
}

}  // namespace glimra
