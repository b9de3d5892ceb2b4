#include "ClientCore/Messaging/BackgroundXMLParser.h"

namespace ClientCore {

using namespace EngineCore;

BackgroundXMLParser::BackgroundXMLParser() {
    m_mutex.Init();
    m_document.GetParseInfo().stop = &m_stopParse;
}

BackgroundXMLParser::~BackgroundXMLParser() {
    m_stopParse.store(true, std::memory_order_relaxed);
    m_quit.store(true, std::memory_order_release);
    Wake();
    WaitWhileRunning();
    m_mutex.Destroy();
}

bool BackgroundXMLParser::Begin(uintptr_t owner, const uint8_t* text, uint32_t size) {
    if (owner == 0 || !text || size == 0) return false;
    {
        ScopedLock lock(m_mutex);
        if (m_state != State::kIdle) return false;
    }
    // Idle: the worker touches neither the text nor the document.
    m_text.Empty();
    // As long as the peer's answer: a text the heap refuses is not parsed.
    if (!m_text.TryAppendCharacters(size, reinterpret_cast<const char*>(text)) || m_text.IsEmpty()) return false;
    // Without its thread the text is parsed here, at once.
    const bool threaded = IsRunning() || Start("the parser of network answers", EngineCore::WithoutThread::kGoOn);
    {
        ScopedLock lock(m_mutex);
        m_owner = owner;
        m_discarded = false;
        m_stopParse.store(false, std::memory_order_relaxed);
        m_state = threaded ? State::kParsing : State::kDone;
    }
    m_claimed = true;
    if (threaded) Wake();
    else Parse();
    return true;
}

uintptr_t BackgroundXMLParser::GetOwner() {
    ScopedLock lock(m_mutex);
    return m_owner;
}

bool BackgroundXMLParser::IsDone(uintptr_t owner) {
    ScopedLock lock(m_mutex);
    if (owner == 0 || owner != m_owner) return false;
    m_claimed = true;
    return m_state == State::kDone;
}

void BackgroundXMLParser::Discard() {
    {
        ScopedLock lock(m_mutex);
        if (m_state == State::kParsing) {
            m_discarded = true;
            m_stopParse.store(true, std::memory_order_relaxed);
        } else if (m_state == State::kDone) {
            m_state = State::kFreeing;
        } else {
            return;
        }
        m_owner = 0;
    }
    if (IsRunning()) Wake();
    else Free();
}

void BackgroundXMLParser::DiscardUnclaimed() {
    if (!m_claimed && GetOwner() != 0) Discard();
    m_claimed = false;
}

void BackgroundXMLParser::Parse() {
    m_document.ClearError();
    const EngineCore::Memory::RefusalWatch watch;
    m_text.DecodeURL();
    // A text left as it was (not decoded) is not read.
    m_textRefused = watch.Refused();
    if (!m_textRefused) m_document.CreateFromString(m_text.GetBuffer());
    m_text.Empty();
}

void BackgroundXMLParser::Free() {
    m_document.Empty();
    m_document.ClearError();
    m_text.Empty();
    ScopedLock lock(m_mutex);
    m_state = State::kIdle;
    m_owner = 0;
    m_discarded = false;
    m_stopParse.store(false, std::memory_order_relaxed);
}

uint32_t BackgroundXMLParser::Run() {
    while (!m_quit.load(std::memory_order_acquire)) {
        WaitForWake();
        State state;
        {
            ScopedLock lock(m_mutex);
            state = m_state;
        }
        if (state == State::kParsing) {
            Parse();
            ScopedLock lock(m_mutex);
            state = m_state = m_discarded ? State::kFreeing : State::kDone;
        }
        // A tree nobody wants any more (or a parse cut short) is freed here, not on the main thread.
        if (state == State::kFreeing) Free();
    }
    return 0;
}

}  // namespace ClientCore
