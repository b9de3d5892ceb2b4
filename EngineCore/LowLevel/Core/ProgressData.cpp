#include "EngineCore/LowLevel/Core/ProgressData.h"

#include "EngineCore/LowLevel/Core/SystemClock.h"

namespace EngineCore {

ProgressData::ProgressData() { Reset(); }

ProgressData::~ProgressData() {
    // Reverse order of declaration: the word list, the three texts, then the list of texts.
    m_words.RemoveAll(true);
    m_thirdText.Empty();
    m_secondText.Empty();
    m_text.Empty();
    m_texts.RemoveAll(true);
}

void ProgressData::Reset() {
    while (m_busy.load(std::memory_order_acquire) != 0) SystemClock::Sleep(0);
    m_flag = 0;
    m_done = 0;
    m_totalSize = 0;
    m_texts.RemoveAll(true);
    m_text.Empty();
    m_word = 0;
    m_secondText.Empty();
    m_thirdText.Empty();
    m_words.RemoveAll(true);
}

}  // namespace EngineCore
