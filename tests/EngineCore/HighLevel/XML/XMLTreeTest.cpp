/*
 * Builds, changes, searches and copies XML trees and checks their order, ownership and depth
 * limit. A node taken by a parent is freed with it, while a refused node stays with the caller,
 * who must destroy it. Several refusals return the node just as success does, so the tests look at
 * GetParent or the child list as well. Make builds a parent with one-letter children, and
 * ChildNames turns a child list into a short string in which a wrong position or parent shows. The
 * last test compares the allocator's byte count before and after.
 */
#include "EngineCore/HighLevel/XML/XMLAttr.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;

namespace {

// Names of the children, in order, each with its position when it differs from its index.
std::string ChildNames(const XMLNode& node) {
    std::string out;
    for (uint32_t i = 0; i < node.GetChildCount(); ++i) {
        const XMLNode* c = node.GetChildAt(i);
        out += c->GetName().GetBuffer();
        // Nothing is added while position and index agree, so expected strings are bare names such
        // as XAB.
        if (c->GetPosition() != i) out += "@" + std::to_string(c->GetPosition());
        if (c->GetParent() != &node) out += "(orphan)";
    }
    return out;
}

// An element with children named by the letters of names.
XMLNode* Make(const char* names) {
    // The parent belongs to no tree, so the caller must destroy it, and the children go with it.
    XMLNode* node = XMLNode::Create("p", nullptr);
    for (const char* n = names; *n; ++n) node->AppendChild(std::string(1, *n).c_str(), nullptr);
    return node;
}

}  // namespace

TEST(XMLTree, NewNodesAndDocuments) {
    // A null name is accepted and gives an empty one.
    XMLNode* node = XMLNode::Create(nullptr, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetKind(), XMLNode::kElement);
    EXPECT_EQ(node->GetPosition(), 0u);
    EXPECT_EQ(node->GetParent(), nullptr);
    EXPECT_EQ(node->GetName().GetStoredLength(), 0u);
    EXPECT_EQ(node->GetChildCount() + node->GetAttributeCount(), 0u);
    node->SetKind(XMLNode::kComment);
    EXPECT_EQ(node->GetKind(), XMLNode::kComment);
    XMLNode::Destroy(node);

    XMLDoc doc;
    EXPECT_FALSE(doc.Error());
    EXPECT_STREQ(doc.ErrorDesc(), "no error occurs");
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_EQ(doc.GetRootElement(), nullptr);
    EXPECT_EQ(doc.GetKind(), XMLNode::kDocument);
    EXPECT_EQ(&doc.GetDocument(), &doc);
}

TEST(XMLTree, ANodeWithAValueTakesNoChildren) {
    XMLNode* node = XMLNode::Create("e", "abc");
    XMLNode* loose = XMLNode::Create("x", nullptr);
    // The refusals differ in what they return: AddChild gives the node back, as it does on
    // success, while the other three calls give null. For AddChild only the parent tells whether
    // the node was taken.
    EXPECT_EQ(node->AppendChild("c", nullptr), nullptr);
    EXPECT_EQ(node->AddChild(loose), loose);  // refused, still the caller's
    EXPECT_EQ(node->InsertChildAfter(nullptr, loose), nullptr);
    EXPECT_EQ(node->InsertChildBefore(nullptr, loose), nullptr);
    EXPECT_EQ(node->GetChildCount(), 0u);
    EXPECT_EQ(loose->GetParent(), nullptr);

    // An empty value opens the node again, and both nodes are appended in the order of the calls.
    node->GetValue() = "";
    EXPECT_NE(node->AppendChild("c", nullptr), nullptr);
    EXPECT_EQ(node->AddChild(loose), loose);
    EXPECT_EQ(ChildNames(*node), "cx");

    // Children stay when a value is set later.
    node->GetValue() = "late";
    EXPECT_EQ(node->GetChildCount(), 2u);
    // This also frees loose, which node has taken over; destroying it separately would free it
    // twice.
    XMLNode::Destroy(node);
}

TEST(XMLTree, PositionsFollowInsertionsAndRemovals) {
    XMLNode* node = Make("AB");
    XMLNode* a = node->GetChildAt(0);
    XMLNode* x = XMLNode::Create("X", nullptr);
    EXPECT_EQ(node->InsertChildBefore(a, x), x);
    EXPECT_EQ(ChildNames(*node), "XAB");
    EXPECT_EQ(x->GetNextSibling(nullptr), a);
    EXPECT_STREQ(a->GetNextSibling(nullptr)->GetName().GetBuffer(), "B");
    EXPECT_EQ(node->GetChildAt(2)->GetNextSibling(nullptr), nullptr);

    // After `after`; first when `after` is not a child; appended when it is null.
    EXPECT_NE(node->InsertChildAfter(a, XMLNode::Create("Y", nullptr)), nullptr);
    EXPECT_NE(node->InsertChildAfter(node, XMLNode::Create("Z", nullptr)), nullptr);
    EXPECT_NE(node->InsertChildAfter(nullptr, XMLNode::Create("W", nullptr)), nullptr);
    EXPECT_EQ(ChildNames(*node), "ZXAYBW");

    EXPECT_TRUE(node->RemoveChildAt(0));
    EXPECT_TRUE(node->RemoveChild(a));
    // A new node with the same name is not found, so the search goes by pointer and not by name.
    // The node stays the caller's and is destroyed next.
    EXPECT_FALSE(node->RemoveChild(a = XMLNode::Create("A", nullptr)));
    XMLNode::Destroy(a);
    EXPECT_EQ(ChildNames(*node), "XYBW");
    // True therefore does not prove that something was removed; the child count does.
    EXPECT_TRUE(node->RemoveChildAt(4));  // at the count: nothing changes
    EXPECT_EQ(node->GetChildAt(4), nullptr);
    // The search by name looks only at later siblings: from Y at 1 it passes B and finds W, but
    // not X at 0.
    EXPECT_STREQ(node->GetChildAt(1)->GetNextSibling("W")->GetName().GetBuffer(), "W");
    EXPECT_EQ(node->GetChildAt(1)->GetNextSibling("X"), nullptr);
    XMLNode::Destroy(node);

    XMLNode* abc = Make("ABC");
    // The others move down, B to 0 and C to 1, so index 2 is now past the end.
    abc->RemoveChildAt(0);
    EXPECT_STREQ(abc->GetChildAt(0)->GetNextSibling(nullptr)->GetName().GetBuffer(), "C");
    EXPECT_EQ(abc->GetChildAt(2), nullptr);
    XMLNode::Destroy(abc);
}

TEST(XMLTree, InsertBeforeANodeThatIsNotAChildIsRefused) {
    XMLNode* node = Make("AB");
    XMLNode* stranger = XMLNode::Create("S", nullptr);
    XMLNode* x = XMLNode::Create("X", nullptr);
    // InsertChildAfter puts the node first when its reference is a stranger, but this call
    // refuses. No node here has taken another, so all three are destroyed separately below.
    EXPECT_EQ(node->InsertChildBefore(stranger, x), nullptr);
    EXPECT_EQ(node->InsertChildBefore(node->GetChildAt(1), nullptr), nullptr);
    EXPECT_EQ(ChildNames(*node), "AB");
    EXPECT_EQ(x->GetParent(), nullptr);
    XMLNode::Destroy(x);
    XMLNode::Destroy(stranger);
    XMLNode::Destroy(node);
}

TEST(XMLTree, LookupsByName) {
    XMLNode* node = Make("ab");
    XMLNode* unnamed = node->AppendChild(nullptr, nullptr);
    EXPECT_EQ(node->GetFirstChild(""), unnamed);
    // Null means any name and gives the first child, whereas "" looks for a child whose name is
    // empty.
    EXPECT_STREQ(node->GetFirstChild(nullptr)->GetName().GetBuffer(), "a");
    EXPECT_STREQ(node->GetFirstChild("b")->GetName().GetBuffer(), "b");
    EXPECT_EQ(node->GetFirstChild("B"), nullptr);  // case-sensitive

    // Names may repeat; a lookup gives the one added first.
    XMLAttr* first = node->AddAttribute("k", "1");
    node->AddAttribute("k", "2");
    XMLAttr* empty = node->AddAttribute("", "");
    EXPECT_EQ(node->GetAttributeCount(), 3u);
    EXPECT_EQ(node->GetAttribute("k"), first);
    // For attributes null means the same as "", unlike in GetFirstChild.
    EXPECT_EQ(node->GetAttribute(nullptr), empty);
    EXPECT_EQ(node->GetAttribute(""), empty);
    // Null asks for the node's own value, which is empty here and "v" once it is set below.
    EXPECT_STREQ(node->GetAttributeValue(nullptr), "");
    // A null result means that there is no such attribute; one that exists without a value gives
    // "".
    EXPECT_EQ(node->GetAttributeValue("missing"), nullptr);
    EXPECT_STREQ(node->GetAttributeValue(""), "");
    EXPECT_STREQ(node->GetAttributeValue("k"), "1");
    node->GetValue() = "v";
    EXPECT_STREQ(node->GetAttributeValue(nullptr), "v");

    EXPECT_TRUE(node->RemoveAttributeAt(3));  // at the count: nothing changes
    EXPECT_EQ(node->GetAttributeCount(), 3u);
    EXPECT_EQ(node->GetAttributeAt(3), nullptr);
    EXPECT_TRUE(node->RemoveAttribute(first));
    // The pointer is no longer in the list, so the second call answers false. The other k is now
    // the first match and gives 2.
    EXPECT_FALSE(node->RemoveAttribute(first));
    EXPECT_STREQ(node->GetAttributeValue("k"), "2");
    XMLNode::Destroy(node);
}

TEST(XMLTree, CopyRules) {
    // root (blank value " \t") > holder > full (value "x", children c1 c2, attribute a), deep ("text");
    // root > keeper; a comment after root. Values are set after the children, which then stay.
    XMLDoc source;
    XMLNode* root = source.AppendChild("root", nullptr);
    XMLNode* holder = root->AppendChild("holder", nullptr);
    root->AppendChild("keeper", nullptr);
    XMLNode* full = holder->AppendChild("full", nullptr);
    holder->AppendChild("deep", "text");
    full->AppendChild("c1", nullptr);
    full->AppendChild("c2", nullptr);
    full->AddAttribute("a", nullptr);
    full->GetValue() = "x";
    root->GetValue() = " \t";
    XMLNode* comment = source.AppendChild("#COMMENT", "note");
    comment->SetKind(XMLNode::kComment);

    XMLDoc copy;
    // Must be gone after Copy, which replaces the content instead of adding to it; the count of 2
    // below covers this.
    copy.AppendChild("old", nullptr);
    copy.Copy(&source);
    const XMLNode* r = copy.GetRootElement();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->GetName().GetBuffer(), "root");
    // root loses its blank value and keeps its children, whereas full keeps its value x and loses
    // c1 and c2.
    EXPECT_EQ(r->GetValue().GetStoredLength(), 0u);  // blank value not copied
    EXPECT_EQ(ChildNames(*r), "holderkeeper");
    const XMLNode* f = r->GetChildAt(0)->GetChildAt(0);
    EXPECT_STREQ(f->GetValue().GetBuffer(), "x");
    EXPECT_EQ(f->GetChildCount(), 0u);  // a value keeps no children
    // The attribute was added with a null value and reads as an empty string, not as missing.
    EXPECT_STREQ(f->GetAttributeValue("a"), "");
    EXPECT_STREQ(r->GetChildAt(0)->GetChildAt(1)->GetValue().GetBuffer(), "text");
    ASSERT_EQ(copy.GetChildCount(), 2u);
    EXPECT_EQ(copy.GetChildAt(1)->GetKind(), XMLNode::kComment);
    EXPECT_STREQ(copy.GetChildAt(1)->GetValue().GetBuffer(), "note");

    // Copying from its own line (itself, an ancestor, a descendant) changes nothing.
    XMLNode* holderCopy = r->GetChildAt(0);
    // Copy replaces the target's content, so a source on the same line would be dropped or changed
    // while it is being read.
    holderCopy->Copy(holderCopy);
    holderCopy->Copy(r);
    // The const comes only from how r is declared; the document behind it is not const, so the
    // cast is allowed.
    const_cast<XMLNode*>(r)->Copy(holderCopy);
    EXPECT_EQ(ChildNames(*r), "holderkeeper");
    EXPECT_EQ(ChildNames(*holderCopy), "fulldeep");
}

TEST(XMLTree, RefusesLoops) {
    XMLNode* top = Make("a");
    XMLNode* a = top->GetChildAt(0);
    // A node that became its own descendant would form a loop, and a walk down the tree would not
    // end. All four calls hand the refused node back, and a stays where it was, below top.
    EXPECT_EQ(top->AddChild(top), top);
    EXPECT_EQ(a->AddChild(top), top);
    EXPECT_EQ(a->InsertChildAfter(nullptr, top), top);
    EXPECT_EQ(a->InsertChildBefore(nullptr, a), a);
    EXPECT_EQ(top->GetParent(), nullptr);
    EXPECT_EQ(a->GetChildCount(), 0u);
    EXPECT_EQ(ChildNames(*top), "a");
    XMLNode::Destroy(top);
}

TEST(XMLTree, TreesStayWithinTheDepthLimit) {
    XMLDoc doc;
    XMLNode* node = &doc;
    // level is the depth of the node about to be appended; the root is 1 and the document does not
    // count.
    for (uint32_t level = 1; level <= XMLNode::kMaxDepth; ++level) {
        node = node->AppendChild("n", nullptr);
        ASSERT_NE(node, nullptr) << level;
    }
    EXPECT_EQ(node->AppendChild("n", nullptr), nullptr);
    XMLNode* loose = XMLNode::Create("x", nullptr);
    EXPECT_EQ(node->AddChild(loose), loose);
    EXPECT_EQ(loose->GetParent(), nullptr);

    // A subtree two levels high fits two levels above the bottom, not one.
    loose->AppendChild("y", nullptr);
    // node lies at kMaxDepth and two at kMaxDepth - 2. Below node's parent, loose and its child y
    // would reach kMaxDepth + 1; below two they end exactly at kMaxDepth.
    XMLNode* two = node->GetParent()->GetParent();
    EXPECT_EQ(node->GetParent()->InsertChildAfter(nullptr, loose), loose);
    EXPECT_EQ(loose->GetParent(), nullptr);
    EXPECT_EQ(two->InsertChildBefore(two->GetChildAt(0), loose), loose);
    EXPECT_EQ(loose->GetParent(), two);

    // A copy of the full-depth tree into a node one level down keeps what fits.
    XMLDoc copy;
    XMLNode* holder = copy.AppendChild("holder", nullptr);
    holder->Copy(doc.GetRootElement());
    uint32_t depth = 1;
    // Starts at 1 for holder itself. Near the bottom the first children are the copies of loose
    // and y, since loose was inserted ahead of the long chain.
    for (const XMLNode* n = holder; n->GetChildCount(); n = n->GetChildAt(0)) ++depth;
    EXPECT_EQ(depth, XMLNode::kMaxDepth);
}

TEST(XMLTree, EveryBlockIsReturned) {
    // Read before the documents exist and again after the inner block has destroyed them; the
    // difference is what they failed to give back.
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        XMLDoc doc;
        XMLNode* root = doc.AppendChild("r", nullptr);
        for (int i = 0; i < 50; ++i) {
            XMLNode* c = root->AppendChild("child", i % 2 ? "value" : nullptr);
            c->AddAttribute("name", "value");
        }
        // The test does not destroy the removed child, so the call has to free it or the byte
        // count will be off.
        root->RemoveChildAt(3);
        // root has no attributes, so this is the index at the count, where nothing changes.
        root->RemoveAttributeAt(0);
        XMLDoc copy;
        copy.Copy(&doc);
        // Parsing into a filled document replaces its tree, so the 49 children still there have to
        // be freed as well.
        EXPECT_TRUE(doc.CreateFromString("<a x='1'><b>t</b><!--c--></a>"));
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}
