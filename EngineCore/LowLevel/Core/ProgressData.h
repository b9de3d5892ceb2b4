#pragma once
// Base of objects that report the progress of a long operation (XML documents, packs, the mesh generator):
// bytes done out of a total, a progress callback, and a busy flag that an owner whose work runs on another
// thread holds while it works. The record owns the texts and blocks of its members.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class ProgressData {
public:
    /// Called after each step of the work; it reads the counters itself.
    using Callback = void (*)();

    /// Everything zero and empty, no callback; then Reset.
    ProgressData();
    /// Frees the members; does not wait for the busy flag.
    virtual ~ProgressData();
    ProgressData(const ProgressData&) = delete;
    ProgressData& operator=(const ProgressData&) = delete;

    /// Waits (yielding) while the busy flag is set, then zeroes the counters and frees the texts and lists.
    /// The busy flag, the callback and the constructor-only word are left as they are.
    void Reset();

    uint32_t GetDone() const { return m_done; }
    void SetDone(uint32_t done) { m_done = done; }
    uint32_t GetTotalSize() const { return m_totalSize; }
    void SetTotalSize(uint32_t total) { m_totalSize = total; }
    bool IsBusy() const { return m_busy.load(std::memory_order_acquire) != 0; }
    void SetBusy(bool busy) { m_busy.store(busy ? 1 : 0, std::memory_order_release); }
    Callback GetProgressCallback() const { return m_callback; }
    void SetProgressCallback(Callback callback) { m_callback = callback; }
    /// Calls the progress callback when one is set.
    void NotifyProgress() const {
        if (m_callback) m_callback();
    }

private:
    uint32_t m_done = 0;
    uint32_t m_totalSize = 0;
    // The members below are cleared and freed with the record; nothing in the engine fills them yet.
    Array<String> m_texts;
    String m_text;
    uint32_t m_word = 0;
    String m_secondText;
    String m_thirdText;
    Array<uint32_t> m_words;
    uint32_t m_constructorWord = 0;
    // Set by an owner whose work runs on another thread; Reset waits for it.
    std::atomic<uint8_t> m_busy{0};
    uint8_t m_flag = 0;
    Callback m_callback = nullptr;
};

}  // namespace EngineCore
