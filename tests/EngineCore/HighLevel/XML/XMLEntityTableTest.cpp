/*
 * Checks the default table that swaps five markup characters for their entities and back. Each
 * text is encoded and decoded through one output string, so every call must replace what the
 * previous one left there. Unknown or unfinished entities must pass through unchanged, and input
 * and output may share a string.
 */
#include "EngineCore/HighLevel/XML/XMLEntityTable.h"
#include "EngineCore/HighLevel/XML/XMLOptions.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

using namespace EngineCore;

TEST(XMLEntityTable, EncodesAndDecodesTheFiveEntities) {
    const XMLEntityTable& table = XMLEntityTable::GetDefault();
    ASSERT_EQ(table.count, 5u);
    EXPECT_EQ(DisplayOptions().entityTable, &table);
    EXPECT_EQ(ParseInfo().entityTable, &table);

    const struct {
        const char* plain;
        const char* encoded;
    } pairs[] = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
        {"none", "none"},
        {"&&", "&amp;&amp;"},
    };
    for (const auto& p : pairs) {
        String out;
        table.Encode(String(p.plain), out);
        EXPECT_STREQ(out.GetBuffer(), p.encoded);
        table.Decode(String(p.encoded), out);
        EXPECT_STREQ(out.GetBuffer(), p.plain);
    }

    const struct {
        const char* in;
        const char* out;
    } decodes[] = {
        {"&amp;lt;", "&lt;"},  // what a replacement produced is not scanned again
        {"&#65;&nbsp;&am", "&#65;&nbsp;&am"},
        {"x&lt", "x&lt"},
        {"&", "&"},
        {"&gt;&gt", ">&gt"},
    };
    for (const auto& d : decodes) {
        String text(d.in);
        table.Decode(text, text);  // in and out may be one String
        EXPECT_STREQ(text.GetBuffer(), d.out) << d.in;
    }

    // Unchanged texts keep their stored length, "" included.
    String empty("x");
    empty = ConstString("");
    String out("old");
    table.Encode(empty, out);
    // The stored length counts the terminator, so an empty text has length 1; the previous content
    // of the output must be gone.
    EXPECT_EQ(out.GetStoredLength(), 1u);
    String same("a<b");
    // Encoding in place has to cope with a result longer than its source: 3 characters become 6.
    table.Encode(same, same);
    EXPECT_STREQ(same.GetBuffer(), "a&lt;b");
}
