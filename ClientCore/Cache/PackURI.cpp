#include "ClientCore/Cache/PackURI.h"

#include "ClientCore/Network/HTTP/HTTPRequest.h"

#include "EngineCore/LowLevel/Core/MD5.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <strings.h>

#include <cctype>
#include <cstring>

using EngineCore::String;

namespace ClientCore {
namespace PackURI {

namespace {

// The length of the URI's scheme before its "://"; 0 when there is none.
uint32_t SchemeLength(const String& uri) {
    const char* text = uri.GetBuffer();
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    uint32_t length = 1;
    for (char c = text[length]; std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         c = text[++length]) {
    }
    return std::strncmp(text + length, "://", 3) == 0 ? length : 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A URI's five components (RFC 3986, section 3), each with whether it is there (an empty query differs from
// none).
struct Components {
    String scheme;
    String authority;
    String path;
    String query;
    String fragment;
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// The text from position up to (not including) the first of stops or the end.
String Until(const char* text, uint32_t& position, const char* stops) {
    const uint32_t from = position;
    while (text[position] && !std::strchr(stops, text[position])) ++position;
    String part;
    part.AppendCharacters(position - from, text + from);
    return part;
}

// The components of a URI or of a relative reference, by the grammar's first rule (RFC 3986, appendix B).
Components Split(const String& uri) {
    Components c;
    const char* text = uri.GetBuffer();
    uint32_t at = 0;
    if (std::isalpha(static_cast<unsigned char>(text[0]))) {
        uint32_t end = 1;
        while (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '+' || text[end] == '-' ||
               text[end] == '.')
            ++end;
        if (text[end] == ':') {
            c.hasScheme = true;
            c.scheme.AppendCharacters(end, text);
            at = end + 1;
        }
    }
    if (text[at] == '/' && text[at + 1] == '/') {
        at += 2;
        c.hasAuthority = true;
        c.authority = Until(text, at, "/?#");
    }
    c.path = Until(text, at, "?#");
    if (text[at] == '?') {
        ++at;
        c.hasQuery = true;
        c.query = Until(text, at, "#");
    }
    if (text[at] == '#') {
        ++at;
        c.hasFragment = true;
        c.fragment = Until(text, at, "");
    }
    return c;
}

// The components put together again (RFC 3986, section 5.3).
String Join(const Components& c) {
    String uri;
    if (c.hasScheme) uri += c.scheme + ":";
    if (c.hasAuthority) uri += String("//") + c.authority;
    uri += c.path;
    if (c.hasQuery) uri += String("?") + c.query;
    if (c.hasFragment) uri += String("#") + c.fragment;
    return uri;
}

// A path without its "." and ".." segments (RFC 3986, section 5.2.4): a ".." takes the segment before it off,
// never more than there is.
String RemoveDotSegments(const String& path) {
    String output;
    const char* in = path.GetBuffer();
    while (*in) {
        if (std::strncmp(in, "../", 3) == 0) {
            in += 3;
        } else if (std::strncmp(in, "./", 2) == 0 || std::strncmp(in, "/./", 3) == 0) {
            in += 2;
        } else if (std::strcmp(in, "/.") == 0) {
            output += "/";
            in += 2;
        } else if (std::strncmp(in, "/../", 4) == 0 || std::strcmp(in, "/..") == 0) {
            const uint32_t slash = output.FindLast("/");
            output = slash == String::kNotFound ? String() : output.Left(slash);
            in += 3;
            if (!*in) output += "/";
        } else if (std::strcmp(in, ".") == 0 || std::strcmp(in, "..") == 0) {
            in += std::strlen(in);
        } else {
            // The first segment, with the '/' before it, goes to the output.
            const char* end = std::strchr(in + 1, '/');
            const uint32_t length = end ? static_cast<uint32_t>(end - in) : static_cast<uint32_t>(std::strlen(in));
            output.AppendCharacters(length, in);
            in += length;
        }
    }
    return output;
}

// The base's path with the reference's path in place of its last segment (RFC 3986, section 5.2.3).
String Merge(const Components& base, const String& path) {
    if (base.hasAuthority && base.path.IsEmpty()) return String("/") + path;
    const uint32_t slash = base.path.FindLast("/");
    return slash == String::kNotFound ? path : base.path.Left(slash + 1) + path;
}

bool IsUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A byte that a path or a query holds as it is (RFC 3986, section 3.3 and 3.4: an unreserved character, a
// sub-delimiter, ':', '@', '/' and '?'); any other is written as an escape.
bool StandsAsItIs(char c) { return IsUnreserved(c) || (c != 0 && std::strchr("!$&'()*+,;=:@/?", c) != nullptr); }

// A path or a query in its canonical form (RFC 3986, section 6.2.2.2): an escape of an unreserved character
// is that character, the others have upper-case digits, and every byte that may not stand there as it is (a
// blank, a '"', a byte past ASCII, a '%' that begins no escape) is written as an escape ("%20", "%25"), so
// that the text is one an HTTP request line carries and two spellings of one resource are one text.
String NormalizeEscapes(const String& text) {
    static const char kHex[] = "0123456789ABCDEF";
    String out;
    for (const char* c = text.GetBuffer(); *c; ++c) {
        const int high = c[0] == '%' ? HexDigit(c[1]) : -1;
        const int low = high >= 0 ? HexDigit(c[2]) : -1;
        if (low < 0) {
            const unsigned char byte = static_cast<unsigned char>(*c);
            if (StandsAsItIs(*c)) {
                out += *c;
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            }
            continue;
        }
        const char byte = static_cast<char>(high * 16 + low);
        if (IsUnreserved(byte)) {
            out += byte;
        } else {
            out += '%';
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c[1])));
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c[2])));
        }
        c += 2;
    }
    return out;
}

String LowerCase(const String& text) {
    String lower;
    for (const char* c = text.GetBuffer(); *c; ++c)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return lower;
}

}  // namespace

String Scheme(const String& uri) { return LowerCaseScheme(uri).Left(SchemeLength(uri)); }

String LowerCaseScheme(const String& uri) {
    const uint32_t length = SchemeLength(uri);
    String lower;
    for (uint32_t i = 0; i < length; ++i) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(uri[i])));
    return length ? lower + uri.Mid(length, String::kNotFound) : uri;
}

bool IsFile(const String& uri) {
    // Read in place: a copy that the heap refused would take a local name for a network one.
    return SchemeLength(uri) == 4 && strncasecmp(uri.GetBuffer(), "file", 4) == 0;
}

String LocalPath(const String& uri) {
    if (!IsFile(uri)) return uri;
    const char* text = uri.GetBuffer() + std::strlen("file://");
    String path;
    for (; *text; ++text) {
        const int high = text[0] == '%' ? HexDigit(text[1]) : -1;
        const int low = high >= 0 ? HexDigit(text[2]) : -1;
        if (low < 0 || high + low == 0) {
            path += *text;
            continue;
        }
        path += static_cast<char>(high * 16 + low);
        text += 2;
    }
    return path;
}

String CanonicalFileURI(const String& uri) {
    const char* text = uri.GetBuffer();
    if (strncasecmp(text, "file:", 5) != 0) return uri;
    // "file:/PATH": one slash, the path's own.
    if (text[5] == '/' && text[6] != '/') return String("file://") + (text + 5);
    if (strncasecmp(text + 5, "//localhost/", 12) == 0) return String("file://") + (text + 16);
    return uri;
}

String FromPath(const String& path) {
    String uri("file://");
    for (const char* c = path.GetBuffer(); *c; ++c) {
        if (*c == '%') {
            uri += "%25";
        } else {
            uri += *c;
        }
    }
    return uri;
}

String Resolve(const String& base, const String& reference) {
    const Components b = Split(base);
    const Components r = Split(reference);
    Components t;
    if (r.hasScheme) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else {
        t.hasScheme = b.hasScheme;
        t.scheme = b.scheme;
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = RemoveDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
            if (r.path.IsEmpty()) {
                t.path = b.path;
                t.hasQuery = r.hasQuery || b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            } else {
                t.path = RemoveDotSegments(r.path.GetAt(0) == '/' ? r.path : Merge(b, r.path));
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
        }
    }
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return Join(t);
}

String CanonicalNetworkURI(const String& uri) {
    Components c = Split(uri);
    c.scheme = LowerCase(c.scheme);
    // The host in lower case, without what comes before the last '@' (a user name and password) and without
    // the scheme's own port; a bracketed host's colons are its own.
    const char* authority = c.authority.GetBuffer();
    const char* at = std::strrchr(authority, '@');
    String host = LowerCase(String(at ? at + 1 : authority));
    const uint32_t colon = host.FindLast(":");
    const uint32_t bracket = host.FindLast("]");
    if (colon != String::kNotFound && (bracket == String::kNotFound || colon > bracket)) {
        const String port = host.Mid(colon + 1, String::kNotFound);
        if (port.IsEmpty() || (c.scheme == "http" && port == "80") || (c.scheme == "https" && port == "443"))
            host = host.Left(colon);
    }
    c.authority = host;
    c.path = RemoveDotSegments(NormalizeEscapes(c.path));
    if (c.hasAuthority && c.path.IsEmpty()) c.path = "/";
    c.query = NormalizeEscapes(c.query);
    c.hasFragment = false;
    c.fragment.Empty();
    return Join(c);
}

String RequestURI(const String& uri) {
    const Components given = Split(uri);
    // A name given without a host names no resource to make canonical: it goes as it is, its escapes made
    // canonical so that it is one word of a request line.
    return given.hasScheme && given.hasAuthority ? CanonicalNetworkURI(uri) : NormalizeEscapes(uri);
}

void HTTPRequestParts(const String& uri, String& target, String& host) {
    const String asked = RequestURI(uri);
    const Components c = Split(asked);
    if (!c.hasAuthority) {
        target = asked;
        host.Empty();
        return;
    }
    target = c.path;
    if (c.hasQuery) target += String("?") + c.query;
    host = c.authority;
}

String FolderName(const String& canonicalURI) { return EngineCore::MD5::GetHexDigest(canonicalURI); }

String CacheFileName(const String& name) { return EngineCore::MD5::GetHexDigest(name) + "1"; }

bool NamesNothing(const String& uri) {
    return uri.IsEmpty() || (IsFile(uri) && uri.GetLength() == std::strlen("file://"));
}

String WhyUnsupported(const String& uri) {
    const String scheme = Scheme(uri);
    if (scheme.IsEmpty() || scheme == "http" || scheme == "https" || scheme == "file") return String();
    return String("the URI scheme '") + scheme + "' is not supported (only file:// and http://)";
}

String ForLog(const String& uri) {
    return Scheme(uri).IsEmpty() || IsFile(uri) ? uri : HTTPRequest::URLForLog(uri);
}

}  // namespace PackURI
}  // namespace ClientCore
