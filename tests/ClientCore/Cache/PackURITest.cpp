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

}  // namespace
