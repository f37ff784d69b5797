#include "text/GsfHandle.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <mutex>

namespace {
void DropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
void DropPrint(const gchar*) {}
}  // namespace

void EnsureGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // GLib serves only libgsf in this server, and what libgsf says about a
    // damaged file (warnings, GLib's own checks it trips, debug prints of zip
    // headers) would only clutter the console.
    g_log_set_default_handler(DropMessage, nullptr);
    g_set_print_handler(DropPrint);
    g_set_printerr_handler(DropPrint);
    // What libgsf makes on its first input and compound file (their
    // classes, the file-name charsets, the local time zone), made now, so
    // that a process forked from this one finds it made.
    g_type_class_ref(GSF_INPUT_STDIO_TYPE);
    g_type_class_ref(GSF_INFILE_MSOLE_TYPE);
    const gchar** charsets = nullptr;
    (void)g_get_filename_charsets(&charsets);
    g_time_zone_unref(g_time_zone_new_local());
  });
}

void DropGsfError(GError* error) {
  if (error != nullptr) g_error_free(error);
}

GsfHandle<GsfInput> OpenGsfInput(const std::string& path, uint64_t& size) {
  EnsureGsf();
  GError* error = nullptr;
  GsfHandle<GsfInput> input(gsf_input_stdio_new(path.c_str(), &error));
  DropGsfError(error);
  if (!input) return nullptr;
  const gsf_off_t bytes = gsf_input_size(input.get());
  if (bytes <= 0) return nullptr;
  size = static_cast<uint64_t>(bytes);
  return input;
}
