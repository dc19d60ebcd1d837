/*
 * Installs do-nothing GLib handlers, once per process, so that no GLib log record, message or
 * print text reaches standard output or standard error.
 */
#include "linux/glib_messages.h"

#include <glib.h>

#include <mutex>

namespace glimra {
namespace {

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

GLogWriterOutput dropRecord(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

void dropText(const gchar*) {}

}  // namespace

void silenceGLibMessages() {
  // GLib allows one writer function per process.
  static std::once_flag once;
  std::call_once(once, [] {
    // Structured records go to the writer function; unstructured messages go to the default
    // handler.
    g_log_set_writer_func(dropRecord, nullptr, nullptr);
    g_log_set_default_handler(dropMessage, nullptr);
    g_set_print_handler(dropText);
    g_set_printerr_handler(dropText);
  });
}

}  // namespace glimra
