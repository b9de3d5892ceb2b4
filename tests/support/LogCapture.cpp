#include "LogCapture.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <mutex>

namespace TestSupport {

namespace {
std::vector<LogCapture::Line>* g_lines = nullptr;
// Workers log too (a network worker's drops): lines are recorded and counted under this lock.
std::mutex g_mutex;

void Record(char level, int category, const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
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
}

LogCapture::~LogCapture() {
    EngineCore::Log::SetErrorCallback(nullptr);
    EngineCore::Log::SetMessageCallback(nullptr);
    EngineCore::Log::SetWarningCallback(nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines = nullptr;
}

size_t LogCapture::Count(char level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level && line.text == text;
    return n;
}

size_t LogCapture::CountContaining(char level, const std::string& part) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
}

size_t LogCapture::CountLevel(char level) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level;
    return n;
}

}  // namespace TestSupport
