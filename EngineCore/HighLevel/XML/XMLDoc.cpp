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

void XMLDoc::Copy(const XMLDoc* source) {
    if (source) XMLNode::Copy(source);
}

void XMLDoc::ReportPosition(const char* p) {
    SetDone(static_cast<uint32_t>(p - m_text));
    NotifyProgress();
}

bool XMLDoc::CreateFromString(const char* text) {
    if (!text || !*text) return false;
    Empty();
    const size_t length = std::strlen(text);
    SetTotalSize(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length));
    NotifyProgress();
    // The error state is not reset here: it stays until ClearError. The count of dropped children is
    // the parse's own.
    for (uint32_t i = 0; i < m_parseInfo.childLimitCount; ++i) m_parseInfo.childLimits[i].dropped = 0;
    if (!Parse(text, nullptr)) {
        Empty();
        return false;
    }
    return true;
}

bool XMLDoc::CreateFromFile(const char* path) {
    if (!path) return false;
    Empty();
    File file;
    if (!file.OpenForRead(path, false, " ", true, nullptr, false)) return false;
    const Buffer& bytes = file.GetBuffer();
    if (bytes.GetDataSize() == 0) return false;
    SetTotalSize(file.GetFileSize());
    NotifyProgress();
    String text;
    text.AppendCharacters(bytes.GetDataSize(), reinterpret_cast<const char*>(bytes.GetData()));
    file.Close();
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
    DisplayOptions options;
    out = Write(&options);
    return true;
}

bool XMLDoc::WriteToBuffer(Buffer& buffer) const {
    String text;
    if (!ToString(text)) return false;
    return buffer.AddData(text.GetLength(), text.GetBuffer());
}

}  // namespace EngineCore
