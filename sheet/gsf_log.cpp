#include "sheet/gsf_log.h"

#include <gsf/gsf.h>

#include <mutex>

namespace solvane::sheet {
namespace {

thread_local std::string* log_capture = nullptr;

// Messages without a domain may come from libgsf or from elsewhere in the
// program: outside a capture, those take their usual way.
void CaptureGsfLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (log_capture != nullptr) {
    if (log_capture->empty() && message != nullptr) *log_capture = message;
  } else if (domain == nullptr) {
    g_log_default_handler(domain, level, message, nullptr);
  }
}

}  // namespace

void EnsureGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    const auto levels = GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    // libgsf's files log under these domains, and some under none.
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:zip", "libgsf:utils",
                               static_cast<const char*>(nullptr)}) {
      g_log_set_handler(domain, levels, CaptureGsfLog, nullptr);
    }
  });
}

GsfLogCapture::GsfLogCapture() : previous_(log_capture) {
  EnsureGsf();
  log_capture = &message_;
}

GsfLogCapture::~GsfLogCapture() { log_capture = previous_; }

}  // namespace solvane::sheet
