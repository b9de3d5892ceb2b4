#pragma once
// Records every log line (level, category, text) while it lives, through the log's three callbacks, and
// removes the callbacks when it goes. One capture at a time. Any thread may log into it, and Count and
// CountLevel may run meanwhile; Lines is for when no other thread logs any more.

#include <string>
#include <vector>

namespace TestSupport {

class LogCapture {
public:
    struct Line {
        char level;  // 'E' error, 'M' message, 'W' warning
        int category;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Line>& Lines() const { return m_lines; }
    /// How many times a line of level with exactly text was logged: the lines written, plus the repeats
    /// of it that the log held back and counted (the log is asked to tell its counts first).
    size_t Count(char level, const std::string& text) const;
    /// How many lines of level hold part somewhere in their text.
    size_t CountContaining(char level, const std::string& part) const;
    /// How many lines of level there are.
    size_t CountLevel(char level) const;
    /// Forgets the lines captured so far, and the log's count of repeated lines, so that every kind of
    /// line is written again.
    void Clear();

private:
    std::vector<Line> m_lines;
};

/// How many lines with exactly text one logged line stands for: 1 for text itself, N for the log's count
/// "Repeated N more times, not shown: text", else 0.
size_t Occurrences(const std::string& line, const std::string& text);

}  // namespace TestSupport
