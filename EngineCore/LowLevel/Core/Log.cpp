#include "EngineCore/LowLevel/Core/Log.h"

#include "EngineCore/LowLevel/Core/FileReport.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace EngineCore {
namespace Log {

namespace {

constexpr uint32_t kCategoryCount = 256;

// Zero at load (constant-initialised); set during start-up and configuration, read by every thread.
std::atomic<std::FILE*> g_file{nullptr};
std::atomic<Callback> g_errorCallback{nullptr};
std::atomic<Callback> g_messageCallback{nullptr};
std::atomic<Callback> g_warningCallback{nullptr};
std::atomic<const char*> g_categoryNames[kCategoryCount];

// The file's size and its cap: lines are counted and written under the lock, so the closing line is
// the last one. The room kept for the closing line fits its longest form.
std::mutex g_fileLock;
uint64_t g_fileBytes = 0;
uint64_t g_fileCap = kDefaultFileCap;
bool g_fileCut = false;
constexpr uint64_t kClosingRoom = 200;
// The file's path, for the report of a failed write ("" when its owner gave none).
char g_filePath[4096] = "";

// "[MM/DD hh:mm:ss] " of the local time now; a time that local time cannot express stamps as zeros.
void Stamp(char (&stamp)[40]) {
    std::tm local;
    SystemClock::GetLocalTime(local);
    // The month is counted from 0: January prints as 00, December as 11.
    std::snprintf(stamp, sizeof stamp, "[%02d/%02d %02d:%02d:%02d] ", local.tm_mon, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
}

// One stamped line, flushed; 0 when the file took it whole, else the system's reason (an errno value).
int PutLine(std::FILE* file, const char* stamp, const char* marker, const char* text) {
    errno = 0;
    if (std::fprintf(file, "%s%s %s\n", stamp, marker, text) >= 0 && std::fflush(file) == 0) return 0;
    return errno ? errno : EIO;
}

// A file that refused a line takes no more (a full disk would keep only scraps of later lines); the host
// hears of it once, away from the lock, since its answer may log.
void TellFailedWrite(const char* path, uint64_t bytes, int error) {
    char problem[100];
    std::snprintf(problem, sizeof problem, "the log file cannot be written past byte %" PRIu64, bytes);
    FileReport::Failure(path, problem, error, false);
}

void WriteLine(const std::atomic<Callback>& callbackSlot, const char* marker, int category, const char* text) {
    if (Callback callback = callbackSlot.load(std::memory_order_acquire)) callback(category, text);
    if (!g_file.load(std::memory_order_acquire)) return;
    char stamp[40];
    Stamp(stamp);
    char closing[kClosingRoom];
    char path[sizeof g_filePath];
    uint64_t written = 0;
    int failure = 0;
    {
        std::lock_guard<std::mutex> lock(g_fileLock);
        std::FILE* file = g_file.load(std::memory_order_acquire);
        if (!file || g_fileCut) return;
        const uint64_t length = std::strlen(stamp) + std::strlen(marker) + 1 + std::strlen(text) + 1;
        if (g_fileBytes + length + kClosingRoom <= g_fileCap) {
            failure = PutLine(file, stamp, marker, text);
            if (!failure) {
                g_fileBytes += length;
                return;
            }
        } else {
            std::snprintf(closing, sizeof closing,
                          "The log file is cut here, at byte %" PRIu64 ": it reached its cap of %" PRIu64
                          " bytes, and later lines are not written to it",
                          g_fileBytes, g_fileCap);
            failure = PutLine(file, stamp, "XXX", closing);
        }
        g_fileCut = true;
        if (failure) {
            std::memcpy(path, g_filePath, sizeof path);
            written = g_fileBytes;
        }
    }
    if (failure) {
        TellFailedWrite(path, written, failure);
        return;
    }
    // The console hears of the cut once too.
    if (Callback callback = g_warningCallback.load(std::memory_order_acquire)) callback(0, closing);
}

void FormatAndWrite(void (*write)(int, const char*), int category, const char* format, va_list arguments) {
    char buffer[kFormatBufferSize];
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    write(category, buffer);
}

}  // namespace

void Error(int category, const char* text) { WriteLine(g_errorCallback, "!!!", category, text); }
void Message(int category, const char* text) { WriteLine(g_messageCallback, "...", category, text); }
void Warning(int category, const char* text) { WriteLine(g_warningCallback, "XXX", category, text); }

void ErrorF(int category, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatAndWrite(Error, category, format, arguments);
    va_end(arguments);
}

void MessageF(int category, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatAndWrite(Message, category, format, arguments);
    va_end(arguments);
}

void WarningF(int category, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatAndWrite(Warning, category, format, arguments);
    va_end(arguments);
}

void SetFile(std::FILE* file, const char* path) {
    std::lock_guard<std::mutex> lock(g_fileLock);
    g_fileBytes = 0;
    g_fileCut = false;
    std::snprintf(g_filePath, sizeof g_filePath, "%s", path ? path : "");
    g_file.store(file, std::memory_order_release);
}

void SetFileCap(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(g_fileLock);
    g_fileCap = bytes < 1024 ? 1024 : bytes;
}
void SetErrorCallback(Callback callback) { g_errorCallback.store(callback, std::memory_order_release); }
void SetMessageCallback(Callback callback) { g_messageCallback.store(callback, std::memory_order_release); }
void SetWarningCallback(Callback callback) { g_warningCallback.store(callback, std::memory_order_release); }

void RegisterCategory(uint32_t number, const char* name) {
    if (number >= kCategoryCount) return;
    const char* unnamed = nullptr;
    g_categoryNames[number].compare_exchange_strong(unnamed, name, std::memory_order_acq_rel);
}

void ResetCategories() {
    ClearCategories();
    g_categoryNames[0].store("None", std::memory_order_release);
}

void ClearCategories() {
    for (std::atomic<const char*>& name : g_categoryNames) name.store(nullptr, std::memory_order_release);
}

const char* GetCategoryName(uint32_t number) {
    return number < kCategoryCount ? g_categoryNames[number].load(std::memory_order_acquire) : nullptr;
}

}  // namespace Log
}  // namespace EngineCore
