/*
 * Holds, edits, copies and writes the XML tree, in which each node owns its attribute and child
 * lists. The adding operations first check that the node has no value and that MayAdopt agrees,
 * then leave the list, the parent link and the positions to Attach. Positions are stored in the
 * children, so insertion and removal renumber whatever follows, and GetNextSibling relies on that.
 * Copy builds a complete second tree before it touches this one, then exchanges the contents.
 * WriteTo walks the tree depth first, with the current indentation depth carried in the options it
 * shares with its recursive calls.
 */
#include "EngineCore/HighLevel/XML/XMLNode.h"

#include "EngineCore/HighLevel/XML/XMLAttr.h"
#include "EngineCore/HighLevel/XML/XMLOptions.h"
#include "EngineCore/HighLevel/XML/XMLText.h"
#include "EngineCore/HighLevel/XML/XMLTextSink.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"

#include <cstring>

namespace EngineCore {

namespace {

// Cannot collide with a real index, since a list holds at most kMaxChildren (0x1000000) children.
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// Lookup rule for names: an empty name (stored length 0 or 1) matches exactly "", any other name matches
// the same bytes. Null matches an empty name only where the caller allows it.
bool NameMatches(const String& name, const char* wanted, bool nullMatchesEmpty) {
    if (!wanted) return nullMatchesEmpty && name.IsEmpty();
    return name == wanted;
}

// Height of the subtree below node (0 without children), counted no further than limit + 1.
uint32_t SubtreeHeight(const XMLNode& node, uint32_t limit) {
    uint32_t height = 0;
    for (uint32_t i = 0; i < node.GetChildCount(); ++i) {
        // With no levels left, one child already exceeds the limit, so 1 is returned without
        // looking deeper. This also bounds the recursion when the subtree is deeper than allowed.
        if (limit == 0) return 1;
        const uint32_t h = 1 + SubtreeHeight(*node.GetChildAt(i), limit - 1);
        if (h > height) height = h;
        if (height > limit) break;
    }
    return height;
}

}  // namespace

XMLNode::XMLNode() = default;

XMLNode::~XMLNode() {
    ObjectWatch::Gone(this);
    RemoveAll();
}

XMLNode* XMLNode::Create(const char* name, const char* value) {
    XMLNode* node = nullptr;
    if (!Memory::Alloc(node, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    // A node whose texts cannot be copied is not made: it would stand for another one.
    if (!node->m_name.TryAssign(name ? name : "", name ? static_cast<uint32_t>(std::strlen(name)) : 0) ||
        (value && !node->m_value.TryAssign(value, static_cast<uint32_t>(std::strlen(value))))) {
        Destroy(node);
        return nullptr;
    }
    return node;
}

void XMLNode::Destroy(XMLNode* node) {
    Memory::Free(node, true);
}

XMLNode* XMLNode::GetChildAt(uint32_t index) const {
    return index < m_children.GetCount() ? m_children[index] : nullptr;
}

XMLNode* XMLNode::GetFirstChild(const char* name) const {
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) {
        if (!name || NameMatches(m_children[i]->m_name, name, false)) return m_children[i];
    }
    return nullptr;
}

XMLNode* XMLNode::GetNextSibling(const char* name) const {
    if (!m_parent) return nullptr;
    const Array<XMLNode*>& siblings = m_parent->m_children;
    // Starts from the stored position instead of searching the list, so a stale position would
    // skip or repeat siblings.
    for (uint32_t i = GetPosition() + 1; i < siblings.GetCount(); ++i) {
        if (!name || NameMatches(siblings[i]->m_name, name, false)) return siblings[i];
    }
    return nullptr;
}

XMLAttr* XMLNode::GetAttributeAt(uint32_t index) const {
    return index < m_attributes.GetCount() ? m_attributes[index] : nullptr;
}

XMLAttr* XMLNode::GetAttribute(const char* name) const {
    for (uint32_t i = 0; i < m_attributes.GetCount(); ++i) {
        if (NameMatches(m_attributes[i]->GetName(), name, true)) return m_attributes[i];
    }
    return nullptr;
}

const char* XMLNode::GetAttributeValue(const char* name) const {
    if (!name) return m_value.GetBuffer();
    const XMLAttr* attribute = GetAttribute(name);
    return attribute ? attribute->GetValue().GetBuffer() : nullptr;
}

XMLAttr* XMLNode::AddAttribute(const char* name, const char* value) {
    XMLAttr* attribute = XMLAttr::Create(name, value);
    if (!attribute) return nullptr;
    if (m_attributes.Add(attribute) == Array<XMLAttr*>::kInvalidIndex) {
        XMLAttr::Destroy(attribute);
        return nullptr;
    }
    return attribute;
}

bool XMLNode::RemoveAttribute(XMLAttr* attribute) {
    uint32_t index;
    if (!attribute || !m_attributes.Search(attribute, index)) return false;
    return RemoveAttributeAt(index);
}

bool XMLNode::RemoveAttributeAt(uint32_t index) {
    if (index < m_attributes.GetCount()) {
        XMLAttr* attribute = m_attributes[index];
        // Leaves the list before it is destroyed, so the list does not hold a pointer to a freed
        // attribute.
        m_attributes.RemoveAt(index);
        XMLAttr::Destroy(attribute);
    }
    return true;
}

uint32_t XMLNode::ChildLevel() const {
    uint32_t level = 1;
    for (const XMLNode* a = m_parent; a; a = a->m_parent) ++level;
    return level;
}

// Walks up from this node, which finds loops and counts the child's future level in one pass, then
// measures the child's own subtree against the levels left. Under a top node the walk ends with
// level 2, lowered to 1, so the child may bring up to 256 - 1 = 255 levels of its own.
bool XMLNode::MayAdopt(const XMLNode* child) const {
    uint32_t level = 1;
    for (const XMLNode* a = this; a; a = a->m_parent, ++level) {
        if (a == child) return false;  // the tree would become a loop
    }
    --level;  // the level child would stand at
    // Must precede the subtraction below, which is unsigned and would wrap to a huge limit for a
    // level past kMaxDepth.
    if (level > kMaxDepth) return false;
    return SubtreeHeight(*child, kMaxDepth - level) <= kMaxDepth - level;
}

bool XMLNode::Attach(XMLNode* child, uint32_t index) {
    // Both refusals come before the child is changed, so a refused child keeps its parent link and
    // position.
    if (m_children.GetCount() >= kMaxChildren || !m_children.InsertAt(index, child)) return false;
    child->m_parent = this;
    Renumber(index);
    return true;
}

void XMLNode::Renumber(uint32_t from) {
    for (uint32_t i = from; i < m_children.GetCount(); ++i) {
        XMLNode* c = m_children[i];
        // Keeps the kind bits and replaces the position. The index fits in 24 bits because Attach
        // stops at kMaxChildren, which makes 0xFFFFFF the highest one.
        c->m_flags = (c->m_flags & 0x7F000000u) | i;
    }
}

void XMLNode::SwapContents(XMLNode& other) {
    m_attributes.Swap(other.m_attributes);
    m_children.Swap(other.m_children);
    // Only the parent links need mending: each child keeps its place in its list, so its stored
    // position stays right.
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children[i]->m_parent = this;
    for (uint32_t i = 0; i < other.m_children.GetCount(); ++i) other.m_children[i]->m_parent = &other;
}

uint32_t XMLNode::IndexOfChild(const XMLNode* child) const {
    uint32_t index;
    return child && m_children.Search(const_cast<XMLNode*>(child), index) ? index : kNotFound;
}

XMLNode* XMLNode::AddChild(XMLNode* child) {
    // The same pointer comes back whether or not the child joined, here and when Attach fails, so
    // the return value alone does not tell the caller who owns the child.
    if (!child || !m_value.IsEmpty() || !MayAdopt(child)) return child;
    Attach(child, m_children.GetCount());
    return child;
}

XMLNode* XMLNode::AppendChild(const char* name, const char* value) {
    if (!m_value.IsEmpty()) return nullptr;
    XMLNode* child = Create(name, value);
    if (!child) return nullptr;
    // The new child has no children yet, so MayAdopt can refuse it only for its level. The caller
    // has not seen it, so it is destroyed here on refusal.
    if (!MayAdopt(child) || !Attach(child, m_children.GetCount())) {
        Destroy(child);
        return nullptr;
    }
    return child;
}

XMLNode* XMLNode::InsertChildAfter(XMLNode* after, XMLNode* child) {
    if (!m_value.IsEmpty()) return nullptr;
    if (!after) return AddChild(child);
    const uint32_t i = IndexOfChild(after);
    if (!child || !MayAdopt(child)) return nullptr;
    // Not a child: the new child goes first.
    const uint32_t k = i == kNotFound ? 0 : i + 1;
    return Attach(child, k) ? child : nullptr;
}

XMLNode* XMLNode::InsertChildBefore(XMLNode* before, XMLNode* child) {
    if (!m_value.IsEmpty()) return nullptr;
    if (!before) return AddChild(child);
    const uint32_t i = IndexOfChild(before);
    if (i == kNotFound || !child || !MayAdopt(child)) return nullptr;
    return Attach(child, i) ? child : nullptr;
}

bool XMLNode::RemoveChild(XMLNode* child) {
    const uint32_t index = IndexOfChild(child);
    if (index == kNotFound) return false;
    return RemoveChildAt(index);
}

bool XMLNode::RemoveChildAt(uint32_t index) {
    if (index < m_children.GetCount()) {
        XMLNode* child = m_children[index];
        m_children.RemoveAt(index);
        // Closes the gap in the positions: after index 1 of 4 is removed, the former children 2
        // and 3 become 1 and 2. The child is destroyed last, when the list no longer refers to it.
        Renumber(index);
        Destroy(child);
    }
    return true;
}

void XMLNode::RemoveAll() {
    for (uint32_t i = 0; i < m_attributes.GetCount(); ++i) XMLAttr::Destroy(m_attributes[i]);
    m_attributes.RemoveAll();
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) Destroy(m_children[i]);
    m_children.RemoveAll();
}

void XMLNode::CopyNode(const XMLNode& source) {
    RemoveAll();
    m_name = source.m_name;
    // A blank value must not be carried over: CopyChildren skips a node with a value, so line
    // breaks kept as text would cost the copy all its children.
    if (!XMLIsBlank(source.m_value)) m_value = source.m_value;
    else m_value.Empty();
    SetKind(source.GetKind());
    for (uint32_t i = 0; i < source.m_attributes.GetCount(); ++i) {
        const XMLAttr* a = source.m_attributes[i];
        // The result is not checked here. A block refused by the heap is noticed by the watch in
        // Copy, which then discards the whole copy; the same holds for children skipped in
        // CopyChildren.
        AddAttribute(a->GetName().GetBuffer(), a->GetValue().GetBuffer());
    }
}

void XMLNode::CopyChildren(const XMLNode& source, uint32_t level) {
    // A node with a value takes no children; nothing is kept below the deepest level.
    if (!m_value.IsEmpty() || level >= kMaxDepth) return;
    for (uint32_t i = 0; i < source.m_children.GetCount(); ++i) {
        const XMLNode& from = *source.m_children[i];
        XMLNode* child = Create(nullptr, nullptr);
        if (!child) continue;
        // The child joins while still empty and is filled afterwards, so each level is linked to
        // its parent before the recursion goes below it.
        if (!Attach(child, m_children.GetCount())) {
            Destroy(child);
            continue;
        }
        child->CopyNode(from);
        child->CopyChildren(from, level + 1);
    }
}

bool XMLNode::Copy(const XMLNode* source) {
    if (!source) return true;
    // Copying from within this node's own line would read what the copy destroys, or never end.
    for (const XMLNode* a = this; a; a = a->m_parent) {
        if (a == source) return true;
    }
    for (const XMLNode* a = source->m_parent; a; a = a->m_parent) {
        if (a == this) return true;
    }
    // Made aside, at this node's level, and taken only whole: a copy the heap left short is no copy.
    const Memory::RefusalWatch watch;
    XMLNode copy;
    copy.CopyNode(*source);
    // The temporary node has no parent, so the level has to come from this node: ChildLevel() - 1
    // is its own level, 0 at the top. Source levels that would land below kMaxDepth are left out.
    copy.CopyChildren(*source, ChildLevel() - 1);
    // Returning here lets the destructor of the temporary node destroy the partial tree, while
    // this node has not been touched.
    if (watch.Refused()) return false;
    RemoveAll();
    m_name.Swap(copy.m_name);
    m_value.Swap(copy.m_value);
    // The kind is set by itself because the flags also hold this node's position, which belongs to
    // its place in its parent and must not come from the copy.
    SetKind(copy.GetKind());
    SwapContents(copy);
    return true;
}

void XMLNode::WriteTo(XMLTextSink& sink, DisplayOptions& options) const {
    if (sink.Ended()) return;
    // The line break goes before a node rather than after it, so indented text begins with one.
    if (options.indent) {
        sink.Put("\r\n", 2);
        sink.PutTabs(options.depth);
    }
    const uint32_t attributeCount = m_attributes.GetCount();
    const uint32_t childCount = m_children.GetCount();
    switch (GetKind()) {
        case kDocument:
            // A document passes its own depth on unchanged, so top-level items are not indented
            // further than the document itself.
            for (uint32_t i = 0; i < childCount; ++i) m_children[i]->WriteTo(sink, options);
            return;
        case kInstruction:
            sink.Put("<?", 2);
            sink.Put(m_name);
            if (attributeCount) sink.Put(' ');
            for (uint32_t i = 0; i < attributeCount; ++i) m_attributes[i]->WriteTo(sink, options);
            sink.Put("?>", 2);
            return;
        case kComment:
            sink.Put("<!--", 4);
            // Written as it stands, without the entity table, as are CDATA and DOCTYPE values;
            // only element text goes through PutEncoded here.
            sink.Put(m_value);
            sink.Put("-->", 3);
            return;
        case kCData:
            sink.Put("<![CDATA[", 9);
            sink.Put(m_value);
            sink.Put("]]>", 3);
            return;
        case kDoctype:
            sink.Put("<!DOCTYPE", 9);
            sink.Put(m_value);
            sink.Put('>');
            return;
        default:
            break;
    }
    sink.Put('<');
    sink.Put(m_name);
    if (attributeCount) sink.Put(' ');
    for (uint32_t i = 0; i < attributeCount; ++i) m_attributes[i]->WriteTo(sink, options);
    if (m_value.IsEmpty() && childCount == 0) {
        sink.Put("/>", 2);
        return;
    }
    sink.Put('>');
    // Only an element with children gets its end tag on a line of its own. One with text alone
    // stays on one line, as in <a>hi</a>, so no layout whitespace is added to its text.
    const bool nested = options.indent && childCount;
    if (nested) ++options.depth;
    for (uint32_t i = 0; i < childCount; ++i) m_children[i]->WriteTo(sink, options);
    // An element's text follows its children.
    if (!m_value.IsEmpty()) sink.PutEncoded(m_value, options.encodeEntities ? options.entityTable : nullptr);
    if (nested) {
        sink.Put("\r\n", 2);
        // The end tag lines up with its start tag: for an element at depth 0 the children are
        // written at depth 1 and the end tag gets 0 tabs. The depth itself is lowered at the end,
        // which leaves the options as they were found.
        sink.PutTabs(options.depth - 1);
    }
    sink.Put("</", 2);
    sink.Put(m_name);
    sink.Put('>');
    if (nested) --options.depth;
}

String XMLNode::Write(DisplayOptions* options) const {
    DisplayOptions plain;
    plain.indent = false;
    plain.encodeEntities = false;
    // The caller's options are used directly, not copied, so the depth they hold on entry is where
    // the indentation starts.
    DisplayOptions& o = options ? *options : plain;
    return XMLTextSink::Build([&](XMLTextSink& sink) { WriteTo(sink, o); });
}

}  // namespace EngineCore
