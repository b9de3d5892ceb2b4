#include "LogCapture.h"

#include "EngineCore/LowLevel/Core/Log.h"

namespace TestSupport {

namespace {
std::vector<LogCapture::Line>* g_lines = nullptr;

void Record(char level, int category, const char* text) {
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
    g_lines = nullptr;
}

void LogCapture::Clear() {
    m_lines.clear();
    EngineCore::Log::ForgetRepeats();
}

size_t LogCapture::Count(char level, const std::string& text) const {
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level && line.text == text;
    return n;
}

size_t LogCapture::CountLevel(char level) const {
    size_t n = 0;
    for (const Line& line : m_lines) n += line.level == level;
    return n;
}

}  // namespace TestSupport
