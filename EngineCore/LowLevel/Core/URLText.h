#pragma once
// How a URL may be shown and kept: lines and files name a URL without the password of its
// "user:password@", and lines without its query and fragment, which may hold a session token. Plain
// functions on texts; nothing is owned.

#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

class URLText {
public:
    /// The URL as a line may show it: without its query, its fragment or anything from a control character
    /// on, and without a password.
    static String ForLog(const String& url);
    /// The URL without the password of a "user:password@" before its host (the user name stays), as it may be
    /// stored; any other text as it is.
    static String WithoutPassword(const String& url);
    /// A name that may be a URL, as a line may show it: a text without "://" as it is, a URL as ForLog shows it.
    static String NameForLog(const String& name);
};

}  // namespace EngineCore
