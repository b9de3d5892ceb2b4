// Hostile text for the reader: random bytes, damaged documents, deep nesting and failing allocations must
// end in a clean result (a tree or a failure), never a crash, a hang or a leak.
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/RefusalsInTurn.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace EngineCore;

namespace {

const char kSample[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE cfg>\n<cfg a='1' b=\"x&amp;y\">\n\t<!-- note -->\n"
    "\t<item k=v>text</item>\n\t<![CDATA[raw<>]]>\n\t<list><e/><e x=''/><e>&lt;</e></list>tail\n</cfg>\n";

// Writes and reads back whatever was parsed, so the writer sees every tree the reader can build.
void Exercise(const std::string& text) {
    XMLDoc doc;
    if (doc.CreateFromString(text.c_str())) {
        String out;
        if (doc.ToString(out)) {
            XMLDoc again;
            again.CreateFromString(out.GetBuffer());
        }
        XMLDoc copy;
        copy.Copy(&doc);
    }
}

}  // namespace

TEST(XMLHostile, RandomAndDamagedText) {
    std::mt19937 rng(4242);
    static const char kBytes[] = "<>/=\"'!?-[]&;\\ \tabxCDATA#";
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        if (round % 3 == 0) {
            for (size_t n = rng() % 120; n; --n) text += static_cast<char>(rng() % 255 + 1);
        } else if (round % 3 == 1) {
            for (size_t n = rng() % 120; n; --n) text += kBytes[rng() % (sizeof(kBytes) - 1)];
        } else {
            text = kSample;
            for (int k = rng() % 5 + 1; k; --k) {
                const size_t at = rng() % text.size();
                switch (rng() % 3) {
                    case 0: text[at] = kBytes[rng() % (sizeof(kBytes) - 1)]; break;
                    case 1: text.erase(at, rng() % 8 + 1); break;
                    default: text.resize(at); break;
                }
                if (text.empty()) text = "<";
            }
        }
        Exercise(text);
    }
}

TEST(XMLHostile, DeepNestingIsRefused) {
    for (const char* open : {"<a>", "<a x='1'>", "<a><!--c-->", "<a><?p?>"}) {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += open;
        XMLDoc doc;
        EXPECT_FALSE(doc.CreateFromString(text.c_str())) << open;
        EXPECT_EQ(doc.GetParseInfo().errorCode, 5u) << open;
        EXPECT_TRUE(doc.IsEmpty());
    }
}

// The heap refusing every block from the budget on: a parse, a text and a copy that end there leave nothing
// of theirs behind (a run that ended for want of memory goes on in this process, every later block granted).
TEST(XMLHostile, FailingAllocationsEndCleanly) {
    const uint32_t before = Memory::GetAllocatedBytes();
    bool succeeded = false;
    for (uint32_t budget = 0; budget < 2000 && !succeeded; budget += 3) {
        {
            XMLDoc doc;
            bool parsed = false;
            TestSupport::WithHeapRefusal(budget + 1, true, [&] {
                parsed = doc.CreateFromString(kSample);
                String out;
                doc.ToString(out);
                XMLDoc copy;
                copy.Copy(&doc);
            });
            succeeded = parsed && !TestSupport::RunEnded();
        }
        ASSERT_EQ(Memory::GetAllocatedBytes(), before) << "budget " << budget;
    }
    EXPECT_TRUE(succeeded);
}

namespace {
using TestSupport::WithHeapRefusal;
std::string Text(const XMLDoc& doc) {
    String out;
    return doc.ToString(out) ? out.GetBuffer() : "<error>";
}
}  // namespace

// Every block a parse asks the heap for, refused in turn (alone, and with every later one): the parse gives
// the whole tree, or fails with OutOfMemory and leaves the document and its error state as they were (the
// tree read before, no error recorded, with the error cleared as asked or not). Before, a child that could
// not join its parent, or whose name could not be copied, was dropped and the parse went on: true, with part
// of the text. A copy of a tree is whole or leaves its target as it was the same way. A block of the engine's
// own (a node, a name) refused again once the reserve went ends the run there.
TEST(XMLHostile, EveryBlockOfAParseOrACopyRefusedInTurnGivesTheWholeTreeOrLeavesTheDocumentAsItWas) {
    const char* old = "<old a='1'><kept>yes</kept></old>";
    XMLDoc whole;
    const uint32_t blocks = WithHeapRefusal(0, false, [&] { ASSERT_TRUE(whole.CreateFromString(kSample)); });
    const std::string expected = Text(whole);
    ASSERT_GT(blocks, 30u);
    // A copied node with a value keeps no children: the copy's own text.
    XMLDoc copy;
    ASSERT_TRUE(copy.Copy(&whole));
    const std::string copied = Text(copy);
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            for (const bool clearError : {false, true}) {
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and later" : "") +
                             (clearError ? ", error cleared" : ""));
                XMLDoc doc;
                ASSERT_TRUE(doc.CreateFromString(old));
                const std::string before = Text(doc);
                bool parsed = false;
                WithHeapRefusal(refused, later, [&] { parsed = doc.CreateFromString(kSample, clearError); });
                if (TestSupport::RunEnded()) {
                    // A block of the engine's own refused again: the run ended there.
                    EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                } else if (parsed) {
                    EXPECT_EQ(Text(doc), expected);
                } else {
                    EXPECT_TRUE(doc.OutOfMemory());
                    EXPECT_FALSE(doc.Error());
                    EXPECT_EQ(Text(doc), before);
                }
                // The copy of the whole tree into a document holding another.
                ASSERT_TRUE(doc.CreateFromString(old));
                bool done = false;
                WithHeapRefusal(refused, later, [&] { done = doc.Copy(&whole); });
                if (TestSupport::RunEnded()) {
                    EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                } else {
                    EXPECT_EQ(Text(doc), done ? copied : before);
                }
            }
        }
    }
}
