/*
 * Routes the engine log's error, message and warning callbacks into the line list of the living
 * LogCapture, found through a global pointer because the callbacks carry no object. The counting
 * methods scan that list under the same mutex the callbacks take.
 */
#include "LogCapture.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <algorithm>
#include <mutex>

namespace TestSupport {

namespace {
std::vector<LogCapture::Line>* g_lines = nullptr;
// Workers log too (a network worker's drops): lines are recorded and counted under this lock.
std::mutex g_mutex;

void Record(char level, int category, const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With no capture alive the line is dropped; a null text is stored as an empty one.
    if (g_lines) g_lines->push_back({level, category, text ? text : ""});
}
void OnError(int category, const char* text) { Record('E', category, text); }
void OnMessage(int category, const char* text) { Record('M', category, text); }
void OnWarning(int category, const char* text) { Record('W', category, text); }
}  // namespace

LogCapture::LogCapture() {
    g_lines = &m_lines;
    EngineCore::Log::SetErrorCallback(OnError);
    EngineCore::Log::SetMessageCallback(OnMessage);
    EngineCore::Log::SetWarningCallback(OnWarning);
    // A capture starts clean: lines that earlier tests repeated are written again.
    EngineCore::Log::ForgetRepeats();
}

LogCapture::~LogCapture() {
    EngineCore::Log::SetErrorCallback(nullptr);
    EngineCore::Log::SetMessageCallback(nullptr);
    EngineCore::Log::SetWarningCallback(nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines = nullptr;
}

void LogCapture::Clear() {
    EngineCore::Log::ForgetRepeats();
    std::lock_guard<std::mutex> lock(g_mutex);
    m_lines.clear();
}

size_t LogCapture::Count(char level, const std::string& text) const {
    // Called before the lock is taken: the counts it writes come back through Record, which locks
    // the same non-recursive mutex.
    EngineCore::Log::WriteRepeatCounts();
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level ? Occurrences(line.text, text) : 0;
    return n;
}

size_t LogCapture::CountContaining(char level, const std::string& part) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
}

size_t Occurrences(const std::string& line, const std::string& text) {
    if (line == text) return 1;
    const std::string prefix = "Repeated ";
    // Where text would start if line ends with it; the min keeps a text longer than line from
    // wrapping the subtraction.
    const size_t head = line.size() - std::min(line.size(), text.size());
    if (line.compare(0, prefix.size(), prefix) != 0 || line.compare(head, std::string::npos, text) != 0) return 0;
    size_t repeats = 0;
    size_t at = prefix.size();
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') repeats = repeats * 10 + (line[at++] - '0');
    const std::string middle = repeats == 1 ? " more time, not shown: " : " more times, not shown: ";
    // The wording must fill the gap between number and text exactly: for "ab" in "Repeated 3 more
    // times, not shown: ab", at is 10, middle 24 long and head 34, giving 3, while text "b" has
    // head 35 and gives 0.
    return at + middle.size() == head && line.compare(at, middle.size(), middle) == 0 ? repeats : 0;
}

size_t LogCapture::CountLevel(char level) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level;
    return n;
}

}  // namespace TestSupport
