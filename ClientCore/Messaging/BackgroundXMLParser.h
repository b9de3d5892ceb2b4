#pragma once
// Reads one XML text at a time into a document on a thread of its own, so that a large answer costs the
// main thread no more than the copy of its bytes: the text is decoded (%-escapes) and parsed there, and the
// tree is freed there when its reader is done with it. The network manager owns one for the network
// configuration answers; the reader of those answers (main thread) begins a parse for an answer, asks each
// frame whether it is done, reads the document and discards it.
//
// Threads: Begin, GetOwner, IsDone, GetDocument and Discard are for the main thread. The mutex guards the
// state; the worker touches the text and the document only while the state gives them to it (parsing,
// freeing), the main thread only while the state is idle (the text) or done (the document).

#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <cstdint>

namespace ClientCore {

class BackgroundXMLParser : public EngineCore::Thread {
public:
    /// Idle; the thread starts with the first parse.
    BackgroundXMLParser();
    /// Stops a parse under way (it ends at its next element), waits for the thread and frees everything.
    ~BackgroundXMLParser() override;

    /// Starts reading a copy of size bytes of text for owner (any value but 0 naming what asked). False
    /// when another parse is under way, done or being freed, or when the copy cannot be had. Without a
    /// thread (it cannot start) the text is read at once.
    bool Begin(uintptr_t owner, const uint8_t* text, uint32_t size);
    /// The owner of the parse under way or done; 0 when there is none.
    uintptr_t GetOwner();
    /// Whether the parse of owner has ended (its document may then be read). Asking also tells the parser
    /// that its owner still waits for it (DiscardUnclaimed).
    bool IsDone(uintptr_t owner);
    /// The parsed document once IsDone: empty with its error when the text did not parse.
    EngineCore::XMLDoc& GetDocument() { return m_document; }
    /// Once IsDone: whether the heap refused a block the text's decoding or its parse needed (the document
    /// then holds nothing of the text).
    bool OutOfMemory() const { return m_textRefused || m_document.OutOfMemory(); }
    /// Ends the parse under way or done: a parse stops at its next element, and the tree is freed on the
    /// thread. The next Begin succeeds once that is over.
    void Discard();
    /// Discards a parse whose owner has not asked about it (Begin, IsDone) since the last call: its answer
    /// went away unread. Called once a frame, before the answers are delivered.
    void DiscardUnclaimed();

    uint32_t Run() override;

private:
    enum class State : uint8_t { kIdle, kParsing, kDone, kFreeing };

    // Decodes and parses the text, then frees it (worker).
    void Parse();
    // Frees the text and the tree and returns to idle (worker).
    void Free();

    EngineCore::Mutex m_mutex;
    State m_state = State::kIdle;
    uintptr_t m_owner = 0;
    bool m_discarded = false;
    bool m_claimed = false;  // main thread only
    std::atomic<bool> m_stopParse{false};
    std::atomic<bool> m_quit{false};
    EngineCore::String m_text;
    // The text could not be decoded whole (worker, read once done).
    bool m_textRefused = false;
    EngineCore::XMLDoc m_document;
};

}  // namespace ClientCore
