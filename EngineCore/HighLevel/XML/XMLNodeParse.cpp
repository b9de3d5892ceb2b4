// The reader's part of XMLNode: one forward pass over a NUL-terminated text that builds nodes as it goes.
// Errors with a message go through ParseInfo::Record (the first one wins); every other failure returns
// null and leaves the error state alone.
#include "EngineCore/HighLevel/XML/XMLAttr.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLText.h"
#include "EngineCore/LowLevel/Core/LongWork.h"

namespace EngineCore {

namespace {

// Error codes of the reader.
constexpr uint32_t kNotClosed = 2;
constexpr uint32_t kNotWellFormed = 3;
constexpr uint32_t kAttributeError = 4;
constexpr uint32_t kTooDeep = 5;
constexpr uint32_t kStopped = 6;

// The steps an element counts in the work a parse runs in: a look every 64 elements.
constexpr int32_t kStepsPerElement = LongWork::kStepsBetweenLooks / 64;

}  // namespace

void XMLNode::ReadTextRun(const char* begin, const char* end, XMLDoc& doc, const ParseInfo& info) {
    XMLCopyRange(begin, end, doc.m_scratch, info.trimSpaces);
    // Only a run with something in it becomes the value: the writer's indentation leaves none.
    if (XMLIsBlank(doc.m_scratch)) m_value.Empty();
    else m_value = doc.m_scratch;
    if (!m_value.IsEmpty() && info.decodeEntities && info.entityTable) info.entityTable->Decode(m_value, m_value);
}

const char* XMLNode::ParseElement(const char* p, XMLDoc& doc, ParseInfo& info) {
    RemoveAll();
    doc.ReportPosition(p);
    // A text of millions of elements takes a while: each element counts among the steps of the work the
    // parse runs in (LongWork), and one that must end ends the parse, as failed.
    if ((info.stop && info.stop->load(std::memory_order_relaxed)) || !LongWork::Step(kStepsPerElement)) {
        info.Record(kStopped, "parse stopped", p);
        return nullptr;
    }
    // A block the heap refused (a child that could not join, a name or text left short) ends the parse:
    // its caller throws away what was read.
    if (doc.ParseRefused()) return nullptr;
    const char* q = XMLFindChar(p, '<', 0);
    if (!q || !*q) return nullptr;
    // An end tag: no element here, the caller closes its own.
    if (q[1] == '/') return q;

    bool stop = false;
    const char* r = ParseMarkup(stop, q, doc, info);
    doc.m_cursor = r;
    if (!r) return nullptr;
    // One comment, CDATA section or DOCTYPE went to the parent.
    if (stop) return r;
    if (!*r) return nullptr;
    q = r;
    // Instructions just before an end tag leave nothing to read here either.
    if (q[0] == '<' && q[1] == '/') return q;

    if (doc.m_level > kMaxDepth) {
        info.Record(kTooDeep, "elements nested too deep", q);
        return nullptr;
    }
    const char* n = XMLFindAnyOf(q + 1, " />\t\r\n");
    doc.m_cursor = n;
    if (!n || !*n) return nullptr;
    XMLCopyRange(q + 1, n, m_name, false);

    q = ParseAttributes(n, doc, info, nullptr);
    if (!q || !*q) return nullptr;
    if (*q == '/') {
        if (q[1] == '>') return q + 2;
        info.Record(kNotClosed, "Element must be closed.", q + 1);
        return nullptr;
    }

    // q is the '>' of the start tag.
    const char* t = q + 1;
    const char* e = XMLFindChar(t, '<', '\\');
    doc.m_cursor = e;
    if (!e || !*e) {
        info.Record(kNotClosed, " not closed ", t);
        return nullptr;
    }
    if (e > t) ReadTextRun(t, e, doc, info);
    q = e;

    for (;;) {
        if (!*q) return q;

        // The next item: an element, or one comment, CDATA section or DOCTYPE, or nothing before an end tag.
        XMLNode* c = Create(nullptr, nullptr);
        if (!c) return nullptr;
        c->m_parent = this;
        c->SetKind(GetKind());
        ++doc.m_level;
        r = c->ParseElement(q, doc, info);
        --doc.m_level;
        if (!r || !*r) {
            Destroy(c);
            return nullptr;
        }
        // Text before a child makes the node refuse it: the child is read and dropped. So is a child past
        // the most the parse keeps.
        ParseInfo::ChildLimit* limit = info.childLimitCount != 0 && !c->m_name.IsEmpty() ? info.FindChildLimit(m_name)
                                                                                        : nullptr;
        if (limit && m_children.GetCount() >= limit->most) {
            ++limit->dropped;
            Destroy(c);
        } else if (c->m_name.IsEmpty() || !m_value.IsEmpty() || !Attach(c, m_children.GetCount())) {
            Destroy(c);
        }
        q = r;

        if (q[0] == '<' && q[1] == '/') {
            const char* s = XMLSkipWhitespace(q + 2);
            if (!s || !*s) return nullptr;
            doc.m_scratch.Empty();
            e = XMLFindAnyOf(s, " >");
            doc.m_cursor = e;
            if (!e || !*e) {
                info.Record(kNotClosed, "not closed ", s);
                return nullptr;
            }
            XMLCopyRange(s, e, doc.m_scratch, false);
            // The end tag takes one more character: its '>' or the space after its name.
            if (doc.m_scratch == m_name) return e + 1;
            if (info.lenientEndTags) {
                q = e + 1;
                continue;
            }
            info.Record(kNotWellFormed, "not wel-formed.", e + 1);
            return nullptr;
        }
        // Text after a child becomes the value unless the node has one; otherwise the next item skips it.
        if (m_value.IsEmpty() && *q != '<') {
            e = XMLFindChar(q, '<', '\\');
            doc.m_cursor = e;
            if (!e || !*e) {
                info.Record(kNotClosed, "it must be closed ", q);
                return nullptr;
            }
            ReadTextRun(q, e, doc, info);
            q = e;
        }
    }
}

const char* XMLNode::ParseMarkup(bool& stop, const char* p, XMLDoc& doc, ParseInfo& info) {
    static const struct {
        const char* opener;
        uint32_t length;
        uint32_t kind;
    } kItems[] = {{"<!--", 4, kComment}, {"<![CDATA[", 9, kCData}, {"<!DOCTYPE", 9, kDoctype}};

    stop = false;
    // At the top of the document every item in a row is read; inside an element one item per call.
    const bool topLevel = !m_parent || m_parent->GetKind() == kDocument;
    for (;;) {
        bool progress = false;
        p = XMLSkipWhitespace(p);
        if (XMLCompare(p, "<?", 2) == 0) {
            const char* r = ParseInstruction(p, doc, info);
            if (!r) return nullptr;
            progress = r != p;
            p = r;
        }
        for (const auto& item : kItems) {
            p = XMLSkipWhitespace(p);
            if (XMLCompare(p, item.opener, item.length) != 0) continue;
            const char* r = ParseItem(p, item.kind, doc, info);
            if (!r) return nullptr;
            if (r == p) continue;
            if (!topLevel) {
                stop = true;
                return r;
            }
            progress = true;
            p = r;
        }
        if (!progress) return p;
    }
}

const char* XMLNode::ParseItem(const char* p, uint32_t kind, XMLDoc& doc, ParseInfo& info) {
    const char* terminator = kind == kComment ? "-->" : kind == kCData ? "]]>" : ">";
    const uint32_t terminatorLength = kind == kDoctype ? 1 : 3;
    const uint32_t openerLength = kind == kComment ? 4 : 9;
    const char* name = kind == kComment ? "#COMMENT" : kind == kCData ? "#CDATA" : "#DOCTYPE";

    const char* end = XMLFindText(p, terminator, terminatorLength, info.escape);
    if (!end || !*end) return nullptr;
    // The item joins this node's parent, at the level of the element being read.
    if (doc.m_level > kMaxDepth) {
        info.Record(kTooDeep, "elements nested too deep", p);
        return nullptr;
    }
    XMLNode* node = Create(name, nullptr);
    if (!node) return nullptr;
    node->SetKind(kind);
    // A DOCTYPE's value keeps the space after the keyword (" html").
    XMLCopyRange(p + openerLength, end, node->m_value, false);
    if (!m_parent || !m_parent->m_value.IsEmpty() || !m_parent->Attach(node, m_parent->m_children.GetCount())) {
        Destroy(node);
    }
    return end + terminatorLength;
}

const char* XMLNode::ParseInstruction(const char* p, XMLDoc& doc, ParseInfo& info) {
    const char* end = XMLFindText(p, "?>", 2, info.escape);
    if (!end || !*end) return nullptr;
    XMLNode* node = Create(nullptr, nullptr);
    if (!node) return nullptr;
    node->SetKind(kInstruction);
    const char* nameEnd = XMLFindAnyOf(p + 2, " ?>");
    XMLCopyRange(p + 2, nameEnd, node->m_name, false);
    // Its attributes are read as far as they go: a fault there does not stop the parse.
    node->ParseAttributes(nameEnd, doc, info, end);
    // Instructions always join the document, wherever they stand (so before an unfinished root element).
    if (!doc.m_value.IsEmpty() || !doc.Attach(node, doc.m_children.GetCount())) Destroy(node);
    return end + 2;
}

const char* XMLNode::ParseAttributes(const char* p, XMLDoc& doc, ParseInfo& info, const char* instructionEnd) {
    for (;;) {
        p = XMLSkipWhitespace(p);
        if (!p || !*p) return nullptr;
        if (instructionEnd && p >= instructionEnd) return p;
        if (*p == '/' || *p == '>') return p;

        const char* e = XMLFindAnyOf(p, " =");
        doc.m_cursor = e;
        if (!e || !*e) {
            info.Record(kAttributeError, "attribute has error ", p);
            return nullptr;
        }
        XMLAttr* a = XMLAttr::Create(nullptr, nullptr);
        if (!a) return nullptr;
        if (m_attributes.Add(a) == Array<XMLAttr*>::kInvalidIndex) {
            XMLAttr::Destroy(a);
            return nullptr;
        }
        XMLCopyRange(p, e, a->GetName(), false);

        // Without '=' the attribute keeps an empty value.
        p = XMLSkipWhitespace(e);
        if (!p || !*p) return nullptr;
        if (*p != '=') continue;
        p = XMLSkipWhitespace(p + 1);
        if (!p || !*p) return nullptr;

        const char quote = (*p == '\'' || *p == '"') ? *p : 0;
        if (quote) {
            // A backslash keeps the value open; it stays in the value with the character after it.
            ++p;
            e = XMLFindChar(p, quote, '\\');
        } else {
            // An unquoted value ends at the first space or '>' (so "1/" in <a x=1/>).
            e = XMLFindAnyOf(p, " >");
            if (!instructionEnd && (!e || !*e)) return nullptr;
        }
        XMLCopyRange(p, e, a->GetValue(), info.trimSpaces);
        if (info.decodeEntities && info.entityTable) info.entityTable->Decode(a->GetValue(), a->GetValue());
        p = e;
        if (quote) {
            if (!*p) return nullptr;
            ++p;
        }
    }
}

}  // namespace EngineCore
