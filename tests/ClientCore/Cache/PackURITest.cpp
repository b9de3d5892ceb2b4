// Pack URIs as the client reads them: schemes whatever their case, "file://" paths with their escapes
// decoded, paths made into URIs that give them back, and the schemes nothing here fetches or opens.

#include "ClientCore/Cache/PackURI.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using EngineCore::String;
namespace PackURI = ClientCore::PackURI;

namespace {

std::string Text(const String& text) { return text.GetBuffer(); }

TEST(PackURITest, SchemesAreReadWhateverTheirCase) {
    struct Case {
        const char* uri;
        const char* scheme;
        const char* lowered;
        const char* unsupported;  // the refusal's scheme, "" when none
    };
    const std::vector<Case> cases = {
        {"HTTP://Host/Pack.kvk", "http", "http://Host/Pack.kvk", ""},
        {"https://host/x.kvk", "https", "https://host/x.kvk", ""},
        {"File:///a/x.kvk", "file", "file:///a/x.kvk", ""},
        {"gopher://host/x.kvk", "gopher", "gopher://host/x.kvk", "gopher"},
        {"FTP://host:21/x.kvk", "ftp", "ftp://host:21/x.kvk", "ftp"},
        {"svn+SSH://h/x", "svn+ssh", "svn+ssh://h/x", "svn+ssh"},
        {"/plain/path.kvk", "", "/plain/path.kvk", ""},
        {"relative/x://y", "", "relative/x://y", ""},
        {"1abc://x", "", "1abc://x", ""},
        {"http:/one-slash", "", "http:/one-slash", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(Text(PackURI::Scheme(c.uri)), c.scheme);
        EXPECT_EQ(Text(PackURI::LowerCaseScheme(c.uri)), c.lowered);
        const std::string why = Text(PackURI::WhyUnsupported(c.uri));
        EXPECT_EQ(why, *c.unsupported ? std::string("the URI scheme '") + c.unsupported +
                                            "' is not supported (only file:// and http://)"
                                      : std::string());
    }
}

TEST(PackURITest, AFileURIsEscapesAreDecodedIntoItsPathAndAPathComesBackFromItsURI) {
    struct Case {
        const char* uri;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"file:///a%20b/x.kvk", "/a b/x.kvk"},
        {"FILE:///a/%c3%a9t%C3%A9.kvk", "/a/\xC3\xA9t\xC3\xA9.kvk"},
        {"file:///100%25/x.kvk", "/100%/x.kvk"},
        {"file:///a%2Fb", "/a/b"},
        {"file:///bad%zz%4/x%", "/bad%zz%4/x%"},
        {"file:///nul%00here", "/nul%00here"},
        {"http://host/a%20b", "http://host/a%20b"},
        {"/plain/a%20b", "/plain/a%20b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(Text(PackURI::LocalPath(c.uri)), c.path);
    }
    for (const char* path : {"/a b/x.kvk", "/100%41/x.kvk", "/%25/%", "/plain.kvk"}) {
        SCOPED_TRACE(path);
        const String uri = PackURI::FromPath(path);
        EXPECT_TRUE(PackURI::IsFile(uri));
        EXPECT_EQ(Text(PackURI::LocalPath(uri)), path);
    }
    EXPECT_EQ(Text(PackURI::FromPath("/100%41/x.kvk")), "file:///100%2541/x.kvk");
}

// The other forms of a local file's URI (RFC 8089) name the same absolute path as "file:///PATH"; a
// "file://" URI with another host, and anything else, stays as it is.
TEST(PackURITest, TheOtherFormsOfALocalFilesURIBecomeFileSlashSlashSlash) {
    struct Case {
        const char* uri;
        const char* canonical;
    };
    const std::vector<Case> cases = {
        {"file:/games/x.kvk", "file:///games/x.kvk"},
        {"FILE:/a%20b/x.kvk", "file:///a%20b/x.kvk"},
        {"file://localhost/games/x.kvk", "file:///games/x.kvk"},
        {"File://LocalHost/a/b", "file:///a/b"},
        {"file:///games/x.kvk", "file:///games/x.kvk"},
        {"file://Demo.kvk", "file://Demo.kvk"},
        {"file://localhost", "file://localhost"},
        {"file://localhostile/x", "file://localhostile/x"},
        {"file:relative.kvk", "file:relative.kvk"},
        {"/games/file:/x.kvk", "/games/file:/x.kvk"},
        {"http://localhost/x.kvk", "http://localhost/x.kvk"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(Text(PackURI::CanonicalFileURI(c.uri)), c.canonical);
    }
    EXPECT_EQ(Text(PackURI::LocalPath(PackURI::CanonicalFileURI("file://localhost/a%20b/x.kvk"))), "/a b/x.kvk");
}

// A reference is resolved against a fetched pack's URI as RFC 3986 resolves it: the rows are the RFC's own
// examples (section 5.4), against its base "http://a/b/c/d;p?q".
TEST(PackURITest, AReferenceIsResolvedAgainstItsBaseAsRFC3986Does) {
    const std::pair<const char*, const char*> rows[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Text(PackURI::Resolve("http://a/b/c/d;p?q", row.first)), row.second) << row.first;
    // A pack launched by its name from a game fetched at the root of a server, or from a server without a path.
    EXPECT_EQ(Text(PackURI::Resolve("http://h:8080/Start.kvk", "Level2.kvk")), "http://h:8080/Level2.kvk");
    EXPECT_EQ(Text(PackURI::Resolve("http://h", "Level2.kvk")), "http://h/Level2.kvk");
}

// Every spelling of one network URI is one canonical URI, and so one folder name; different resources keep
// different ones.
TEST(PackURITest, EverySpellingOfANetworkURIIsOneCanonicalURI) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://host/games/Game.kvk", "http://host/games/Game.kvk"},
        {"HTTP://HOST/games/Game.kvk", "http://host/games/Game.kvk"},
        {"http://host:80/games/Game.kvk", "http://host/games/Game.kvk"},
        {"http://host:/games/Game.kvk", "http://host/games/Game.kvk"},
        {"http://ada:secret@host/games/Game.kvk", "http://host/games/Game.kvk"},
        {"http://host/games/./levels/../Game.kvk", "http://host/games/Game.kvk"},
        {"http://host/%67ames/Game%2ekvk", "http://host/games/Game.kvk"},
        {"http://host/games/Game.kvk#start", "http://host/games/Game.kvk"},
        {"http://host", "http://host/"},
        {"http://host:8080/Game.kvk", "http://host:8080/Game.kvk"},
        {"https://host:443/Game.kvk", "https://host/Game.kvk"},
        {"http://host/a%2fb/Game.kvk?v=%7e1&w=%3d", "http://host/a%2Fb/Game.kvk?v=~1&w=%3D"},
        {"http://[::1]:80/Game.kvk", "http://[::1]/Game.kvk"},
        {"http://[::1]/Game.kvk", "http://[::1]/Game.kvk"},
        {"http://host/Games/Game.kvk", "http://host/Games/Game.kvk"},
        // What may not stand in a path or a query is escaped: a blank written or escaped is one URI.
        {"http://host/Main Game.kvk", "http://host/Main%20Game.kvk"},
        {"http://host/Main%20Game.kvk", "http://host/Main%20Game.kvk"},
        {"http://host/a%zz/b%", "http://host/a%25zz/b%25"},
        {"http://host/%%41B", "http://host/%25AB"},
        {"http://host/\xc3\xa9t\xc3\xa9.kvk?q=\"x y\"", "http://host/%C3%A9t%C3%A9.kvk?q=%22x%20y%22"},
        {"http://host/a/%2e%2e/b", "http://host/b"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Text(PackURI::CanonicalNetworkURI(row.first)), row.second) << row.first;
        // The canonical URI is its own.
        EXPECT_EQ(Text(PackURI::CanonicalNetworkURI(row.second)), row.second) << row.second;
    }
}

// A cache file's name is the digest of the whole cache name and "1": 33 characters, never one of the names an
// earlier version gave (16 digits and "1") nor a folder's (32 digits), and different for names that differ
// anywhere.
TEST(PackURITest, ACacheFileNameIsTheDigestOfTheWholeName) {
    const std::string a = Text(PackURI::CacheFileName("levels/aaaaaaaa.xml"));
    EXPECT_EQ(a.size(), 33u);
    EXPECT_EQ(a.substr(0, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a.back(), '1');
    EXPECT_EQ(a, Text(PackURI::CacheFileName("levels/aaaaaaaa.xml")));
    for (const char* other : {"levels/aaaaaaab.xml", "levels/aaaaaaaa.xmk", ""})
        EXPECT_NE(Text(PackURI::CacheFileName(other)), a) << other;
}

// A game's folders are named by the digest of the whole canonical URI: 32 hexadecimal digits, never one of the
// names an earlier version gave (17 digits and "0", or 8 digits), and different for URIs that differ anywhere.
TEST(PackURITest, AFolderNameIsTheDigestOfTheWholeURI) {
    const std::string a = Text(PackURI::FolderName("file:///games/aaaaaaaa.kvk"));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a, Text(PackURI::FolderName("file:///games/aaaaaaaa.kvk")));
    for (const char* other : {"file:///games/aaaaaaab.kvk", "file:///gamez/aaaaaaaa.kvk", "http://games/aaaaaaaa.kvk"})
        EXPECT_NE(Text(PackURI::FolderName(other)), a) << other;
    EXPECT_EQ(Text(PackURI::FolderName("")), "d41d8cd98f00b204e9800998ecf8427e");
}

// What names no file at all, which a launch refuses, whatever the scheme's case.
TEST(PackURITest, AURIWithoutAPathNamesNothing) {
    const std::pair<const char*, bool> rows[] = {
        {"", true},          {"file://", true}, {"FILE://", true}, {"file:///", false},
        {"file://x", false}, {"x.kvk", false},  {"http://", false}, {"none", false},
    };
    for (const auto& row : rows) EXPECT_EQ(PackURI::NamesNothing(row.first), row.second) << row.first;
}

// A URI as a line shows it: a local file's whole (its '?', '#' and '@' are its name's), any other without the
// password of its "user:password@", its query and its fragment.
TEST(PackURITest, ALineShowsAURIWithoutItsPasswordAndQuery) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://ada:secret@host:81/Game.kvk?key=k#f", "http://ada@host:81/Game.kvk"},
        {"HTTP://ada:secret@host/Game.kvk", "HTTP://ada@host/Game.kvk"},
        {"https://ada:secret@host/Game.kvk", "https://ada@host/Game.kvk"},
        {"gopher://ada:secret@host/x.kvk", "gopher://ada@host/x.kvk"},
        {"file:///games/a:b@c/x?.kvk", "file:///games/a:b@c/x?.kvk"},
        {"games/a:b@c/x#.kvk", "games/a:b@c/x#.kvk"},
    };
    for (const auto& row : rows) EXPECT_EQ(Text(PackURI::ForLog(row.first)), row.second) << row.first;
}

}  // namespace
