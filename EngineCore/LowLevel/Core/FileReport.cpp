/*
 * Hands file problems to one host callback held in an atomic pointer; each report loads it once,
 * so the pointer tested is the one called even if SetCallback clears it meanwhile.
 */
#include "EngineCore/LowLevel/Core/FileReport.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace EngineCore {
namespace FileReport {

namespace {
std::atomic<Callback> g_callback{nullptr};
}

void SetCallback(Callback callback) { g_callback.store(callback, std::memory_order_release); }

void Failure(const char* path, const char* problem, int error, bool unsaved) {
    Callback callback = g_callback.load(std::memory_order_acquire);
    if (!callback) return;
    // strerror_r: another thread may be reporting at the same time.
    char reason[256];
    // This strerror_r may return a constant text and leave reason unfilled, so only the returned
    // pointer is used.
    const char* text = error < 0 ? FileUtils::Reason(error) : strerror_r(error, reason, sizeof reason);
    char line[512];
    std::snprintf(line, sizeof line, "%s: %s", problem, text);
    // line lives on this stack: a callback that keeps the text must copy it.
    callback(path ? path : "", line, unsaved);
}

void Notice(const char* path, const char* problem) {
    if (Callback callback = g_callback.load(std::memory_order_acquire)) callback(path ? path : "", problem, false);
}

void Unsaved(const char* path, const char* problem) {
    if (Callback callback = g_callback.load(std::memory_order_acquire)) callback(path ? path : "", problem, true);
}

}  // namespace FileReport
}  // namespace EngineCore
