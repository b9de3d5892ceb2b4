#pragma once
// One node of the engine's XML tree: an element, a processing instruction, a comment, a CDATA section,
// a DOCTYPE or a document. A node owns its attributes and its children; removing or destroying a node
// destroys its whole subtree. Nodes are made with Create; a node that no parent accepted stays its
// creator's to destroy (Destroy).
//
// Rules the tree keeps:
// - A node's position (its flags' low 24 bits) always equals its index in its parent's child list.
// - A node whose value is not empty takes no new children (the adding operations refuse).
// - A tree is at most kMaxDepth levels deep, counted from its top node (level 0), so the recursive
//   operations (writing, copying, destroying) have a bounded stack. The adding operations refuse a child
//   that would go deeper, and a child that is this node or one of its ancestors.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class XMLAttr;
class XMLDoc;
class XMLTextSink;
struct DisplayOptions;
struct ParseInfo;

class XMLNode {
public:
    /// Node kinds (bits 24 to 30 of the flags).
    enum Kind : uint32_t {
        kElement = 1,
        kInstruction = 2,  // processing instruction or XML declaration
        kComment = 3,
        kCData = 4,
        kDoctype = 5,
        kDocument = 6,
    };
    /// Deepest level a node may stand at below the top of its tree (a document's root element is level 1).
    static constexpr uint32_t kMaxDepth = 256;
    /// Most children one node may hold: positions have 24 bits.
    static constexpr uint32_t kMaxChildren = 0x1000000;

    /// An element with no name, value, parent, attributes or children.
    XMLNode();
    /// RemoveAll, then frees the texts and lists.
    ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    /// Allocates (memory tag 0) an element with the name (null = empty) and the value (null = none);
    /// null when the allocation fails, the copies of its texts included.
    static XMLNode* Create(const char* name, const char* value);
    /// Destroys a node made by Create, with its subtree, and returns its block.
    static void Destroy(XMLNode* node);

    String& GetName() { return m_name; }
    const String& GetName() const { return m_name; }
    String& GetValue() { return m_value; }
    const String& GetValue() const { return m_value; }
    /// The node whose child list holds this node; null for a document and for a node not in a tree.
    XMLNode* GetParent() const { return m_parent; }
    uint32_t GetKind() const { return (m_flags >> 24) & 0x7F; }
    /// Sets the kind (0 to 127); the position stays.
    void SetKind(uint32_t kind) { m_flags = (m_flags & 0x00FFFFFFu) | ((kind & 0x7F) << 24); }
    /// Index of this node in its parent's child list (0 when it has no parent).
    uint32_t GetPosition() const { return m_flags & 0x00FFFFFFu; }

    uint32_t GetChildCount() const { return m_children.GetCount(); }
    /// The child at index, or null when index is not below the count.
    XMLNode* GetChildAt(uint32_t index) const;
    /// Null name: the first child. Otherwise the first child whose name matches (an empty name matches "").
    XMLNode* GetFirstChild(const char* name) const;
    /// The first node after this one in its parent's list (whose name matches, when name is not null).
    XMLNode* GetNextSibling(const char* name) const;

    uint32_t GetAttributeCount() const { return m_attributes.GetCount(); }
    /// The attribute at index, or null when index is not below the count.
    XMLAttr* GetAttributeAt(uint32_t index) const;
    /// The first attribute whose name matches; an empty name matches "" and null.
    XMLAttr* GetAttribute(const char* name) const;
    /// Null name: this node's value text. Otherwise the value text of the first attribute whose name
    /// matches, or null when none does. An empty value gives "".
    const char* GetAttributeValue(const char* name) const;
    /// Appends a new attribute (names may repeat); null when it cannot be created.
    XMLAttr* AddAttribute(const char* name, const char* value);
    /// Removes and destroys the attribute; false when it is not in this node's list.
    bool RemoveAttribute(XMLAttr* attribute);
    /// Removes and destroys the attribute at index; an index at or past the count changes nothing.
    /// Always true.
    bool RemoveAttributeAt(uint32_t index);

    /// Appends a child that the caller created and returns it. Refused (the child stays the caller's) when
    /// child is null, this node has a value, or the tree rules above forbid it.
    XMLNode* AddChild(XMLNode* child);
    /// Creates a child (name, value) and appends it; null when this node has a value or nothing was added.
    XMLNode* AppendChild(const char* name, const char* value);
    /// Inserts child right after `after` (first when `after` is not a child; appended when it is null).
    /// Null when refused (this node has a value, child is null, or the tree rules forbid it).
    XMLNode* InsertChildAfter(XMLNode* after, XMLNode* child);
    /// Inserts child at the place of `before`, which moves up one place (appended when `before` is null).
    /// Null when refused, and also when `before` is not a child of this node.
    XMLNode* InsertChildBefore(XMLNode* before, XMLNode* child);
    /// Removes the child and destroys its subtree; false when it is not a child of this node.
    bool RemoveChild(XMLNode* child);
    /// Removes the child at index and destroys its subtree; an index at or past the count changes nothing.
    /// Always true.
    bool RemoveChildAt(uint32_t index);
    /// Destroys every attribute and every child, first to last; name and value stay.
    void RemoveAll();
    /// Makes this node a deep copy of source, in place of its name, value, kind, attributes and children.
    /// Values made only of space, tab, CR and LF are not copied, and a copied node with a value keeps no
    /// children. Nothing happens (true) when source is null, this node, or one of its ancestors or
    /// descendants. False, the node as it was, when the heap refused a block of the copy.
    bool Copy(const XMLNode* source);

    /// The text of this node and its subtree, laid out by options (its depth is raised and lowered while
    /// writing and left as found). Null options write without indentation and without encoding.
    String Write(DisplayOptions* options) const;
    /// The same text, into a sink.
    void WriteTo(XMLTextSink& sink, DisplayOptions& options) const;

private:
    friend class XMLDoc;

    // The level the next child of this node would stand at (this node's ancestors + 1).
    uint32_t ChildLevel() const;
    // Whether child may join this node's list: not this node or an ancestor, and within kMaxDepth.
    bool MayAdopt(const XMLNode* child) const;
    // Puts child at index (index = count appends) and renumbers the following children. No rule is
    // checked but the 24-bit positions; false when the list cannot grow.
    bool Attach(XMLNode* child, uint32_t index);
    // Sets the positions of the children from index on.
    void Renumber(uint32_t from);
    // Exchanges the attributes and children of this node and other (their parents follow); nothing is copied.
    void SwapContents(XMLNode& other);
    // Index of child in the list, or 0xFFFFFFFF.
    uint32_t IndexOfChild(const XMLNode* child) const;
    // Copies name, value, kind and attributes of source (the node itself, not its children).
    void CopyNode(const XMLNode& source);
    // Copies source's children under this node, which stands at level `level`.
    void CopyChildren(const XMLNode& source, uint32_t level);

    // Reader (XMLNodeParse.cpp).
    const char* ParseElement(const char* p, XMLDoc& doc, ParseInfo& info);
    const char* ParseMarkup(bool& stop, const char* p, XMLDoc& doc, ParseInfo& info);
    const char* ParseAttributes(const char* p, XMLDoc& doc, ParseInfo& info, const char* instructionEnd);
    const char* ParseInstruction(const char* p, XMLDoc& doc, ParseInfo& info);
    const char* ParseItem(const char* p, uint32_t kind, XMLDoc& doc, ParseInfo& info);
    void ReadTextRun(const char* begin, const char* end, XMLDoc& doc, const ParseInfo& info);

    String m_name;
    uint32_t m_flags = kElement << 24;
    XMLNode* m_parent = nullptr;
    Array<XMLAttr*> m_attributes;
    Array<XMLNode*> m_children;
    String m_value;
};

}  // namespace EngineCore
