/*
 * Cuts URLs down to what a log line or a stored file may show; ForLog trims the tail first and
 * passes the rest to WithoutPassword.
 */
#include "EngineCore/LowLevel/Core/URLText.h"

namespace EngineCore {

String URLText::ForLog(const String& url) {
    uint32_t end = 0;
    const char* text = url.GetBuffer();
    while (text[end] && text[end] != '?' && text[end] != '#' && static_cast<unsigned char>(text[end]) >= 0x20 &&
           text[end] != 0x7F)
        ++end;
    return WithoutPassword(url.Left(end));
}

String URLText::WithoutPassword(const String& url) {
    const uint32_t scheme = url.Find("://", 0);
    if (scheme == String::kNotFound) return url;
    // The authority ends at the path, the query or the fragment; its last '@' ends the user information.
    const uint32_t host = scheme + 3;
    uint32_t authorityEnd = host;
    const char* text = url.GetBuffer();
    while (text[authorityEnd] && text[authorityEnd] != '/' && text[authorityEnd] != '?' && text[authorityEnd] != '#')
        ++authorityEnd;
    const uint32_t at = url.FindLast("@", host, authorityEnd);
    const uint32_t colon = at == String::kNotFound ? String::kNotFound : url.Find(":", host, at);
    if (colon == String::kNotFound) return url;
    return url.Left(colon) + url.Mid(at, url.GetLength() - at);
}

String URLText::NameForLog(const String& name) {
    return name.Find("://", 0) == String::kNotFound ? name : ForLog(name);
}

}  // namespace EngineCore
