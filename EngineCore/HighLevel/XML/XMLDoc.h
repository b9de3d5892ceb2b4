#pragma once
// An XML document: the document node (kind 6) whose children are the top-level items, the reader that
// turns a NUL-terminated text into the tree, and the writer that turns the tree back into text.
//
// The error state (ParseInfo's hasError, errorCode, errorText, errorPosition) is set by the first error of
// a parse and stays through later parses and Empty, until ClearError; while it is set the document refuses
// to be written. The reader keeps pointers into the caller's text only while a parse runs (errorPosition
// excepted, which points into the text of the failed parse). Progress of a parse is reported through the
// ProgressData part: the total is the text length, done the offset of each element as it starts.

#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ProgressData.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class Buffer;

class XMLDoc : public XMLNode, public ProgressData {
public:
    /// An empty document without error ("no error occurs").
    XMLDoc();
    /// Empty, then frees the reader's texts.
    ~XMLDoc() override;

    /// Whether an error is recorded.
    bool Error() const { return m_parseInfo.hasError; }
    /// The message of the recorded error ("no error occurs" when none).
    const char* ErrorDesc() const { return m_parseInfo.errorText.GetBuffer(); }
    /// Forgets the recorded error (its position stays).
    void ClearError();
    /// The document's parse options and error state.
    ParseInfo& GetParseInfo() { return m_parseInfo; }
    const ParseInfo& GetParseInfo() const { return m_parseInfo; }

    /// The first top-level element, or null.
    XMLNode* GetRootElement() const;
    /// True when the document node has no children.
    bool IsEmpty() const { return GetChildCount() == 0; }
    /// Destroys the tree; the error state stays.
    void Empty() { RemoveAll(); }
    /// Makes this document's tree a deep copy of source's (XMLNode::Copy of the two document nodes); false,
    /// the tree as it was, when the heap refused a block of the copy.
    bool Copy(const XMLDoc* source);
    XMLDoc& GetDocument() { return *this; }
    const XMLDoc& GetDocument() const { return *this; }

    /// Parses a whole text into the document, in place of what it held. False for a null or empty text (the
    /// document is then left as it was); false after a failure of the text (the document is then empty);
    /// false when the heap refused a block the parse needed (OutOfMemory: the document and its error state
    /// are then left as they were, nothing of the text kept). With clearError the error state is forgotten
    /// first, so that the parse records its own.
    bool CreateFromString(const char* text, bool clearError = false);
    /// Reads the file at path (through File: cache, packs, open hook, disk) and parses its text (up to a
    /// first NUL byte). False for a null path (the document left as it was); false, with the document
    /// emptied, when the file cannot be opened, holds no bytes or does not parse; false, the document left as
    /// it was, when the heap refused a block for the text or its parse (OutOfMemory).
    bool CreateFromFile(const char* path);
    /// Whether the last CreateFromString or CreateFromFile failed because the heap refused a block: the
    /// document was left as it was. The caller tells it.
    bool OutOfMemory() const { return m_outOfMemory; }
    /// Reads text into the document with info (null = the document's own ParseInfo). The position after
    /// what was read, or null on failure.
    const char* Parse(const char* text, ParseInfo* info);

    /// out = the document's text with the default layout; false (out untouched) while an error is recorded,
    /// and when the heap refused a block of the text (a part of it is never the document's text).
    bool ToString(String& out) const;
    /// A number that names this document for its lifetime and no other live document (its object token,
    /// made on first use; 0 when none can be made).
    uint32_t GetToken();

    /// Appends the text of ToString to buffer (without a NUL); false when ToString is, or when the buffer
    /// cannot take it.
    [[nodiscard]] bool WriteToBuffer(Buffer& buffer) const;

    /// What loading the document's last completed download gave (1 loaded, -3 failed), or 0 while no
    /// completed download has been loaded. Kept for the xml script package, which loads a received file
    /// once, when it sees the download complete.
    float GetReceiveResult() const { return m_receiveResult; }
    void SetReceiveResult(float result) { m_receiveResult = result; }

private:
    friend class XMLNode;

    // Reports the offset of p in the text being parsed as the work done.
    void ReportPosition(const char* p);
    // Whether the heap refused a block since the parse began: the parse stops at its next element.
    bool ParseRefused() const { return m_parseWatch.Refused(); }

    const char* m_text = nullptr;
    ParseInfo m_parseInfo;
    String m_scratch;
    const char* m_cursor = nullptr;
    // Level of the element being read (the root element is level 1).
    uint32_t m_level = 0;
    uint32_t m_token = 0;
    float m_receiveResult = 0.0f;
    // What the heap refused since the parse under way began.
    Memory::RefusalWatch m_parseWatch;
    bool m_outOfMemory = false;
};

}  // namespace EngineCore
