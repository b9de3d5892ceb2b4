#include "EngineCore/HighLevel/XML/XMLDoc.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"

#include <cstring>

namespace EngineCore {

XMLDoc::XMLDoc() {
    SetKind(kDocument);
    m_parseInfo.errorText = "no error occurs";
}

XMLDoc::~XMLDoc() {
    // The document's handles carry this address, its node part's handles the node's.
    ObjectWatch::Gone(this);
    Empty();
    ObjectToken::Release(m_token);
}

uint32_t XMLDoc::GetToken() { return ObjectToken::Acquire(m_token, ObjectToken::kKindOther, this); }

void XMLDoc::ClearError() {
    m_parseInfo.hasError = false;
    m_parseInfo.errorCode = 0;
    m_parseInfo.errorText = "no error occurs";
}

XMLNode* XMLDoc::GetRootElement() const {
    for (uint32_t i = 0; i < GetChildCount(); ++i) {
        if (GetChildAt(i)->GetKind() == kElement) return GetChildAt(i);
    }
    return nullptr;
}

bool XMLDoc::Copy(const XMLDoc* source) { return !source || XMLNode::Copy(source); }

void XMLDoc::ReportPosition(const char* p) {
    SetDone(static_cast<uint32_t>(p - m_text));
    NotifyProgress();
}

bool XMLDoc::CreateFromString(const char* text, bool clearError) {
    m_outOfMemory = false;
    if (!text || !*text) return false;
    // What the document holds, and its error state, wait aside while the text is read: a parse that the heap
    // cuts short (any block refused, wherever the parse went on without it) puts them back, so nothing of
    // a text read in part stands for the text.
    XMLNode aside;
    SwapContents(aside);
    ParseInfo& info = m_parseInfo;
    const bool hadError = info.hasError;
    const uint32_t errorCode = info.errorCode;
    const char* errorPosition = info.errorPosition;
    String errorText;
    if (clearError) {
        errorText.Swap(info.errorText);
        ClearError();
    }
    const size_t length = std::strlen(text);
    SetTotalSize(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length));
    NotifyProgress();
    // The error state is not reset here (unless asked): it stays until ClearError. The count of dropped
    // children is the parse's own.
    for (uint32_t i = 0; i < info.childLimitCount; ++i) info.childLimits[i].dropped = 0;
    m_parseWatch = Memory::RefusalWatch();
    const bool parsed = Parse(text, nullptr) != nullptr;
    if (m_parseWatch.Refused()) {
        RemoveAll();
        SwapContents(aside);
        if (clearError || !hadError) {
            // What the cut parse recorded is not the text's error.
            if (clearError) info.errorText.Swap(errorText);
            else if (info.hasError) ClearError();
            info.hasError = hadError;
            info.errorCode = errorCode;
            info.errorPosition = errorPosition;
        }
        m_outOfMemory = true;
        return false;
    }
    if (!parsed) {
        Empty();
        return false;
    }
    return true;
}

bool XMLDoc::CreateFromFile(const char* path) {
    m_outOfMemory = false;
    if (!path) return false;
    String text;
    {
        const Memory::RefusalWatch watch;
        File file;
        const bool opened = file.OpenForRead(path, false, " ", true, nullptr, false);
        if (opened && file.GetBuffer().GetDataSize() != 0) {
            const Buffer& bytes = file.GetBuffer();
            SetTotalSize(file.GetFileSize());
            NotifyProgress();
            // As long as the file: a refusal is told by the watch.
            (void)text.TryAppendCharacters(bytes.GetDataSize(), reinterpret_cast<const char*>(bytes.GetData()));
        }
        // A file that could not be read whole for want of memory leaves the document as it was.
        if (watch.Refused()) {
            m_outOfMemory = true;
            return false;
        }
        if (text.IsEmpty()) {
            // Not there, holding no bytes, or only a NUL first.
            Empty();
            return false;
        }
    }
    return CreateFromString(text.GetBuffer());
}

const char* XMLDoc::Parse(const char* text, ParseInfo* info) {
    m_text = text;
    ParseInfo& parseInfo = info ? *info : m_parseInfo;
    XMLNode* root = Create(nullptr, nullptr);
    if (!root) return nullptr;
    root->SetKind(kElement);
    // The root knows its parent before it is in the list: the items around it join the document.
    root->m_parent = this;
    m_level = 1;
    const char* r = root->ParseElement(text, *this, parseInfo);
    if (!r) {
        Destroy(root);
        return nullptr;
    }
    const bool added = GetValue().IsEmpty() && Attach(root, GetChildCount());
    bool stop = false;
    m_level = 1;
    const char* t = root->ParseMarkup(stop, r, *this, parseInfo);
    if (!added) Destroy(root);
    SetDone(GetTotalSize());
    NotifyProgress();
    return t ? t : r;
}

bool XMLDoc::ToString(String& out) const {
    if (m_parseInfo.hasError) return false;
    const Memory::RefusalWatch watch;
    DisplayOptions options;
    String text = Write(&options);
    if (watch.Refused()) return false;
    out.Swap(text);
    return true;
}

bool XMLDoc::WriteToBuffer(Buffer& buffer) const {
    String text;
    if (!ToString(text)) return false;
    return buffer.AddData(text.GetLength(), text.GetBuffer());
}

}  // namespace EngineCore
