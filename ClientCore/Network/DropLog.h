#pragma once
// Tells the log what the client drops because a peer sends more than it takes (full queues, more users or
// sessions than it keeps), without letting a flood flood the log as well: the first drop is logged at once,
// later ones are counted and logged as one line with their total once the previous line is a second old.
// Flush, called now and then (once a frame), tells the last drops of a burst. Not locked: the owner guards
// it as it guards what it drops from.

#include <cstdint>

namespace ClientCore {

class DropLog {
public:
    /// format: the error line (network category), with one %u for the amount dropped.
    explicit DropLog(const char* format) : m_format(format) {}

    /// Counts amount more dropped; logs the total when no line was logged in the last second.
    void Add(uint32_t amount);
    /// Logs what was counted since the last line once that line is a second old.
    void Flush();

private:
    const char* m_format;
    uint64_t m_lastLineTicks = 0;
    bool m_logged = false;
    uint32_t m_pending = 0;
};

}  // namespace ClientCore
