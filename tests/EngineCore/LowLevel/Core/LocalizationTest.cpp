/*
 * These tests pin down how Localization stores texts by language, section and key, and what a
 * lookup returns when nothing matches. Language 0 holds the descriptions that bring the numbered
 * languages into being, so a test adds those entries first, mostly through AddLanguages, and only
 * then texts for languages 1 and up. Results are read back as copies through Get, or straight from
 * GetString where the identity of the returned object matters. The static assertions check at
 * compile time which kinds of key GetString takes.
 */
#include "EngineCore/LowLevel/Core/Localization.h"

#include "EngineCore/LowLevel/Core/CRC32.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

using namespace EngineCore;

namespace {

// Whether GetString accepts a key of type Key; the returned reference may be the key itself, so a key that
// dies at the end of the call must be refused.
template <typename Key, typename = void> struct AcceptsKey : std::false_type {};
// Chosen only if the GetString call compiles. std::declval yields an lvalue for String& and an
// rvalue for plain String, so the two stand for a named key and a temporary.
template <typename Key>
struct AcceptsKey<Key, std::void_t<decltype(std::declval<const Localization&>().GetString(
                           1, String(), std::declval<Key>()))>> : std::true_type {};

static_assert(AcceptsKey<String&>::value, "a named key is accepted");
static_assert(AcceptsKey<const String&>::value, "a named constant key is accepted");
static_assert(AcceptsKey<ConstString&>::value, "a named view is accepted");
static_assert(!AcceptsKey<String>::value, "a temporary String key could dangle");
static_assert(!AcceptsKey<ConstString>::value, "a temporary view key could dangle");
static_assert(!AcceptsKey<const char*>::value, "a C text key would make a temporary");

// The result may refer to keyString itself, so it is copied into a std::string before that local
// dies. A missing text therefore comes back as the key's own name.
std::string Get(const Localization& l, uint32_t language, const char* section, const char* key) {
    const String keyString(key);
    return l.GetString(language, section, keyString).GetBuffer();
}

// Each name adds two language-0 keys, which create one language. On an object with no language-0
// entries, {"FR", "US"} makes FR language 1 and US language 2.
void AddLanguages(Localization& l, std::initializer_list<const char*> shortNames) {
    uint32_t i = 1;
    for (const char* name : shortNames) {
        String shortKey, longKey;
        shortKey.Format("Short_Language_Description_%u", i);
        longKey.Format("Long_Language_Description_%u", i);
        l.AddString(0, "_Localization", shortKey, name);
        l.AddString(0, "_Localization", longKey, String(name) + " (long)");
        ++i;
    }
}

}  // namespace

TEST(Localization, LookupsFallBackToTheCallersKey) {
    Localization l;
    AddLanguages(l, {"FR", "US"});
    l.AddString(1, "Menu", "Quit", "Quitter");
    l.AddString(2, "Game", "Quit", "Quit game");

    // Comparing addresses shows that the fallback hands back the caller's own object, not an equal
    // copy.
    const String quit("Quit");
    EXPECT_EQ(&l.GetString(2, "Menu", quit), &quit);  // no section "Menu" in language 2
    EXPECT_EQ(&l.GetString(3, "Menu", quit), &quit);  // no language 3
    EXPECT_EQ(&l.GetString(0, "Menu", quit), &quit);  // not a language-0 key
    EXPECT_EQ(Get(l, 1, "Menu", "Quit"), "Quitter");
    EXPECT_EQ(Get(l, 2, "Game", "Quit"), "Quit game");
    EXPECT_EQ(Get(l, 1, "Menu", "Play"), "Play");
    // Found despite the different section name, as language 0 ignores the section on lookup.
    EXPECT_EQ(Get(l, 0, "ignored", "Short_Language_Description_2"), "US");
}

TEST(Localization, EveryTwoLanguageZeroKeysMakeOneLanguage) {
    Localization l;
    const char* keys[] = {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"};
    // Entry i is (i + 1) / 2 rounded down: at i = 2 three keys exist, which still make one
    // language.
    const uint32_t languagesAfter[] = {0, 1, 1, 2, 2, 3, 3, 4};
    for (int i = 0; i < 8; ++i) {
        l.AddString(0, "s", keys[i], "t");
        // The newest language takes texts; the one after it does not exist yet.
        const uint32_t languages = languagesAfter[i];
        // This text must be dropped, so the lookup falls back to the key "probe" instead of giving
        // "x".
        l.AddString(languages + 1, "s", "probe", "x");
        EXPECT_EQ(Get(l, languages + 1, "s", "probe"), "probe") << i;
        if (languages > 0) {
            l.AddString(languages, "s", "probe", "x");
            EXPECT_EQ(Get(l, languages, "s", "probe"), "x") << i;
        }
    }
    l.AddString(0, "s", "k8", "again");  // a present key adds no language
    l.AddString(5, "s", "probe", "x");
    EXPECT_EQ(Get(l, 5, "s", "probe"), "probe");
}

TEST(Localization, EmptyTextReplacesOnLanguageZeroOnly) {
    Localization l;
    AddLanguages(l, {"FR"});
    l.AddString(0, "s", "k", "old");
    l.AddString(1, "s", "k", "old");
    l.AddString(0, "s", "k", "");
    l.AddString(1, "s", "k", "");
    l.AddString(1, "s", "k", ConstString(""));
    // An empty stored text still counts as found; a fallback would have given "k".
    EXPECT_EQ(Get(l, 0, "s", "k"), "");
    EXPECT_EQ(Get(l, 1, "s", "k"), "old");
    l.AddString(1, "s", "k", "new");
    EXPECT_EQ(Get(l, 1, "s", "k"), "new");
}

TEST(Localization, NamesAreKeptOnlyAsTheirCRC) {
    // "plumless" and "buckeroo" are a known CRC-32 collision: they share one entry.
    ASSERT_EQ(CRC32::Compute("plumless"), CRC32::Compute("buckeroo"));
    Localization l;
    AddLanguages(l, {"FR"});
    l.AddString(1, "s", "plumless", "first");
    l.AddString(1, "s", "buckeroo", "second");
    // Both names lead to the same entry, so the later text has replaced "first".
    EXPECT_EQ(Get(l, 1, "s", "plumless"), "second");
    // An empty name counts as "" (CRC 0), whichever empty String it is.
    l.AddString(1, String(), String(), "empty");
    const String nul(ConstString(""));
    EXPECT_STREQ(l.GetString(1, nul, nul).GetBuffer(), "empty");
}

TEST(Localization, LanguageChoice) {
    Localization empty;
    EXPECT_EQ(empty.GetDefaultLanguage(), 1u);
    EXPECT_EQ(empty.FindLanguage("FR"), 0u);

    Localization one;
    AddLanguages(one, {"FR"});
    EXPECT_EQ(one.GetDefaultLanguage(), 1u);  // at most two texts
    EXPECT_EQ(one.FindLanguage("FR"), 1u);

    Localization three;
    AddLanguages(three, {"FR", "US", "Unknown"});
    EXPECT_EQ(three.FindLanguage("US"), 2u);
    // An unknown name gives language 1 once languages exist, but 0 on the empty object above.
    EXPECT_EQ(three.FindLanguage("DE"), 1u);
    // "U" begins both "US" and "Unknown", yet a prefix is no match.
    EXPECT_EQ(three.FindLanguage("U"), 1u);
    EXPECT_EQ(three.GetDefaultLanguage(), 3u);
}
