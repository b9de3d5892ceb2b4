#include "ClientCore/Cache/PackURI.h"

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

String WhyUnsupported(const String& uri) {
    const String scheme = Scheme(uri);
    if (scheme.IsEmpty() || scheme == "http" || scheme == "https" || scheme == "file") return String();
    return String("the URI scheme '") + scheme + "' is not supported (only file:// and http://)";
}

}  // namespace PackURI
}  // namespace ClientCore
