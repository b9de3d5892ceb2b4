#include "EngineCore/LowLevel/Core/Log.h"

#include "EngineCore/LowLevel/Core/FileReport.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <sys/stat.h>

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

enum Level : uint8_t { kErrorLevel, kMessageLevel, kWarningLevel };

std::atomic<Callback>& CallbackOf(Level level) {
    return level == kErrorLevel ? g_errorCallback : level == kWarningLevel ? g_warningCallback : g_messageCallback;
}
const char* MarkerOf(Level level) { return level == kErrorLevel ? "!!!" : level == kWarningLevel ? "XXX" : "..."; }

// Repeated lines. A slot follows one kind of line (level, category and text, known by a 64-bit hash; for a
// numbered line its format stands for the text) through a window that opens with its first line: the first
// kRepeatsShown lines of the window are written (kNumberedLinesShown for a numbered kind), later ones
// counted. A slot whose window is over is told and freed by the next line of its kind, by the sweep
// that any line makes at most once a window, or when the table is full and its slot is taken for another
// kind. Keys sit apart from the rest of the slot, so that the look-up reads a few cache lines only.
constexpr uint32_t kRepeatSlots = 64;
constexpr uint64_t kRepeatWindowNs = 1000000000ull;
// Characters of the text that a count's line repeats, its NUL included; a longer text is cut, with "...".
constexpr uint32_t kRepeatTextSize = 256;
// Counts told by one line at most: two from the sweep, one for its own kind or the slot it takes over.
constexpr uint32_t kSweptCountsPerLine = 2;
constexpr uint32_t kCountsPerLine = kSweptCountsPerLine + 1;

struct RepeatSlot {
    uint64_t windowStart;
    uint32_t shown;
    uint32_t dropped;
    Level level;
    int category;
    // The words of a numbered kind's count (one %u); null for identical lines.
    const char* countFormat;
    char text[kRepeatTextSize];
};

// A count to tell, copied out of its slot so that it is written outside the table's lock.
struct RepeatCount {
    Level level;
    int category;
    uint32_t dropped;
    const char* countFormat;
    char text[kRepeatTextSize];
};

std::mutex g_repeatLock;
uint64_t g_repeatKeys[kRepeatSlots];  // 0: the slot is free
RepeatSlot g_repeatSlots[kRepeatSlots];
uint64_t g_lastSweep = 0;

// A window is over after a second, or at once when the clock went back (a clock replaced by a test's).
bool WindowOver(uint64_t start, uint64_t now) { return now < start || now - start >= kRepeatWindowNs; }

// A numbered kind never shares a key with a line whose text happens to be its format.
uint64_t KeyOf(Level level, int category, const char* text, bool numbered) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    mix(level);
    mix(numbered ? 1 : 0);
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(static_cast<uint32_t>(category) >> (8 * i)));
    for (const char* c = text; *c; ++c) mix(static_cast<uint8_t>(*c));
    return hash ? hash : 1;
}

// Moves the slot's count into out (with the lock held).
void TakeCount(RepeatSlot& slot, RepeatCount& out) {
    out.level = slot.level;
    out.category = slot.category;
    out.dropped = slot.dropped;
    out.countFormat = slot.countFormat;
    std::memcpy(out.text, slot.text, kRepeatTextSize);
    slot.dropped = 0;
}

// Whether a line of this kind is written now (a message that is not numbered always is: only its sweep
// counts). text is the line, or the format of a numbered line, whose count is told by countFormat. The
// counts that are due go into due, to be written first.
bool CountRepeat(Level level, int category, const char* text, const char* countFormat,
                 RepeatCount (&due)[kCountsPerLine], uint32_t& dueCount) {
    const bool counted = level != kMessageLevel || countFormat;
    const uint64_t key = counted ? KeyOf(level, category, text, countFormat != nullptr) : 0;
    const uint64_t now = SystemClock::ToNanoseconds(SystemClock::GetTicks());
    std::lock_guard<std::mutex> lock(g_repeatLock);
    if (WindowOver(g_lastSweep, now)) {
        g_lastSweep = now;
        for (uint32_t i = 0; i < kRepeatSlots; ++i) {
            RepeatSlot& slot = g_repeatSlots[i];
            if (!g_repeatKeys[i] || g_repeatKeys[i] == key || !WindowOver(slot.windowStart, now)) continue;
            if (slot.dropped) {
                if (dueCount == kSweptCountsPerLine) {
                    g_lastSweep = 0;  // more to tell: the next line sweeps again
                    continue;
                }
                TakeCount(slot, due[dueCount++]);
            }
            g_repeatKeys[i] = 0;
        }
    }
    if (!counted) return true;
    uint32_t found = kRepeatSlots;
    uint32_t spare = kRepeatSlots;
    for (uint32_t i = 0; i < kRepeatSlots; ++i) {
        if (g_repeatKeys[i] == key) {
            found = i;
            break;
        }
        if (spare != kRepeatSlots && !g_repeatKeys[spare]) continue;  // a free slot is chosen already
        if (spare == kRepeatSlots || !g_repeatKeys[i] ||
            g_repeatSlots[i].windowStart < g_repeatSlots[spare].windowStart)
            spare = i;
    }
    if (found != kRepeatSlots) {
        RepeatSlot& slot = g_repeatSlots[found];
        if (WindowOver(slot.windowStart, now)) {
            if (slot.dropped) TakeCount(slot, due[dueCount++]);
            slot.windowStart = now;
            slot.shown = 1;
            return true;
        }
        if (slot.shown < (slot.countFormat ? kNumberedLinesShown : kRepeatsShown)) {
            ++slot.shown;
            return true;
        }
        if (slot.dropped < UINT32_MAX) ++slot.dropped;
        return false;
    }
    // A new kind: a free slot, else the one whose window opened first (its count is told now).
    RepeatSlot& slot = g_repeatSlots[spare];
    if (g_repeatKeys[spare] && slot.dropped) TakeCount(slot, due[dueCount++]);
    g_repeatKeys[spare] = key;
    slot.windowStart = now;
    slot.shown = 1;
    slot.dropped = 0;
    slot.level = level;
    slot.category = category;
    slot.countFormat = countFormat;
    const size_t length = std::strlen(text);
    if (length < kRepeatTextSize) {
        std::memcpy(slot.text, text, length + 1);
    } else {
        std::memcpy(slot.text, text, kRepeatTextSize - 4);
        std::memcpy(slot.text + kRepeatTextSize - 4, "...", 4);
    }
    return true;
}

// One stamped line, written whole in one go to the file's descriptor (the C library's buffer would send a
// long line in parts, and keep a part that a full disk refused for the next flush); 0 when the file took it,
// else the system's reason (an errno value). A file that takes only a part of it is cut back to the line
// before, so that it always ends on a whole line; a FIFO (opened without waiting) gets a long line only when
// it has the room for all of it. kept receives the bytes of the line that stayed.
int PutLine(std::FILE* file, const char* stamp, const char* marker, const char* text, size_t& kept) {
    const FileUtils::Piece pieces[] = {
        {stamp, std::strlen(stamp)}, {marker, std::strlen(marker)}, {" ", 1}, {text, std::strlen(text)}, {"\n", 1}};
    kept = 0;
    if (std::fflush(file) != 0) return errno ? errno : EIO;
    size_t length = 0;
    for (const FileUtils::Piece& piece : pieces) length += piece.size;
    if (!FileUtils::PipeTakesWhole(fileno(file), length)) return EAGAIN;
    if (FileUtils::WriteWhole(fileno(file), pieces, 5, &kept)) return 0;
    return errno ? errno : EIO;
}

// The bytes the file holds after a line it refused: its size, when it is a regular file, else what was
// written into it.
uint64_t BytesKept(std::FILE* file, uint64_t written) {
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) return static_cast<uint64_t>(info.st_size);
    return written;
}

// A file that refused a line takes no more (a full disk would keep only scraps of later lines); the host
// hears of it once, away from the lock, since its answer may log.
void TellFailedWrite(const char* path, uint64_t bytes, int error) {
    char problem[100];
    std::snprintf(problem, sizeof problem, "the log file cannot be written past byte %" PRIu64, bytes);
    FileReport::Failure(path, problem, error, false);
}

// One line to the level's callback and to the file, as it is.
void WriteLine(Level level, int category, const char* text) {
    const char* marker = MarkerOf(level);
    if (Callback callback = CallbackOf(level).load(std::memory_order_acquire)) callback(category, text);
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
        size_t kept = 0;
        if (g_fileBytes + length + kClosingRoom <= g_fileCap) {
            failure = PutLine(file, stamp, marker, text, kept);
            if (!failure) {
                g_fileBytes += length;
                return;
            }
        } else {
            std::snprintf(closing, sizeof closing,
                          "The log file is cut here, at byte %" PRIu64 ": it reached its cap of %" PRIu64
                          " bytes, and later lines are not written to it",
                          g_fileBytes, g_fileCap);
            failure = PutLine(file, stamp, "XXX", closing, kept);
        }
        g_fileCut = true;
        if (failure) {
            std::memcpy(path, g_filePath, sizeof path);
            written = BytesKept(file, g_fileBytes + kept);
        }
    }
    if (failure) {
        TellFailedWrite(path, written, failure);
        return;
    }
    // The console hears of the cut once too.
    if (Callback callback = g_warningCallback.load(std::memory_order_acquire)) callback(0, closing);
}

void WriteCount(const RepeatCount& count) {
    char line[kRepeatTextSize + 64];
    if (count.countFormat)
        std::snprintf(line, sizeof line, count.countFormat, count.dropped);
    else
        std::snprintf(line, sizeof line, "Repeated %u more %s, not shown: %s", count.dropped,
                      count.dropped == 1 ? "time" : "times", count.text);
    WriteLine(count.level, count.category, line);
}

bool HasOutput(Level level) {
    return CallbackOf(level).load(std::memory_order_acquire) || g_file.load(std::memory_order_acquire);
}

// Counts a line of the kind text (with countFormat for a numbered kind) and first writes the counts that
// are due; whether the line itself is to be written.
bool Admit(Level level, int category, const char* text, const char* countFormat) {
    RepeatCount due[kCountsPerLine];
    uint32_t dueCount = 0;
    const bool shown = CountRepeat(level, category, text, countFormat, due, dueCount);
    for (uint32_t i = 0; i < dueCount; ++i) WriteCount(due[i]);
    return shown;
}

// A line of the engine: repeats of errors and warnings are counted before it reaches the outputs, and any
// line tells the counts whose window is over.
void Write(Level level, int category, const char* text) {
    // With neither a callback nor a file a line costs nothing more.
    if (!HasOutput(level)) return;
    if (Admit(level, category, text ? text : "", nullptr)) WriteLine(level, category, text);
}

// A numbered line: counted by its format, and formatted only when it is written.
void WriteNumbered(Level level, int category, const char* countFormat, const char* format, va_list arguments) {
    if (!HasOutput(level) || !Admit(level, category, format ? format : "", countFormat)) return;
    char buffer[kFormatBufferSize];
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    WriteLine(level, category, buffer);
}

void FormatAndWrite(void (*write)(int, const char*), int category, const char* format, va_list arguments) {
    char buffer[kFormatBufferSize];
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    write(category, buffer);
}

}  // namespace

void Error(int category, const char* text) { Write(kErrorLevel, category, text); }
void Message(int category, const char* text) { Write(kMessageLevel, category, text); }
void Warning(int category, const char* text) { Write(kWarningLevel, category, text); }

void WriteRepeatCounts() {
    // One count at a time, each written outside the lock.
    for (;;) {
        RepeatCount count;
        {
            std::lock_guard<std::mutex> lock(g_repeatLock);
            uint32_t i = 0;
            while (i < kRepeatSlots && !(g_repeatKeys[i] && g_repeatSlots[i].dropped)) ++i;
            if (i == kRepeatSlots) return;
            TakeCount(g_repeatSlots[i], count);
        }
        WriteCount(count);
    }
}

void ForgetRepeats() {
    std::lock_guard<std::mutex> lock(g_repeatLock);
    for (uint64_t& key : g_repeatKeys) key = 0;
    g_lastSweep = 0;
}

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

void NumberedErrorF(int category, const char* countFormat, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteNumbered(kErrorLevel, category, countFormat, format, arguments);
    va_end(arguments);
}

void NumberedMessageF(int category, const char* countFormat, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteNumbered(kMessageLevel, category, countFormat, format, arguments);
    va_end(arguments);
}

void SetFile(std::FILE* file, const char* path) {
    WriteRepeatCounts();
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
void SetErrorCallback(Callback callback) {
    WriteRepeatCounts();
    g_errorCallback.store(callback, std::memory_order_release);
}
void SetMessageCallback(Callback callback) { g_messageCallback.store(callback, std::memory_order_release); }
void SetWarningCallback(Callback callback) {
    WriteRepeatCounts();
    g_warningCallback.store(callback, std::memory_order_release);
}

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
