#pragma once
// The URIs of packs and cached files as the client reads them: the scheme is matched without regard to
// case ("HTTP://" is "http://"), and a "file://" URI's path has its percent escapes decoded when it becomes
// a local path ("file:///a%20b/x.kvk" is "/a b/x.kvk"). Stateless.

namespace EngineCore {
class String;
}

namespace ClientCore {
namespace PackURI {

/// The URI's scheme in lower case ("http" for "HTTP://host/x"); "" when it has none (a plain path). A scheme
/// is a letter, then letters, digits, '+', '-' and '.', before "://".
EngineCore::String Scheme(const EngineCore::String& uri);
/// The URI with its scheme in lower case; a plain path as it is.
EngineCore::String LowerCaseScheme(const EngineCore::String& uri);
/// Whether the URI is a "file://" one (any case).
bool IsFile(const EngineCore::String& uri);
/// The local path of a "file://" URI, its percent escapes ("%20", "%2f", "%25") decoded; an escape that is not
/// two hexadecimal digits, or that would make a NUL, stays as it is. A URI of another kind as it is.
EngineCore::String LocalPath(const EngineCore::String& uri);
/// The other forms of a local file's URI, "file:/PATH" and "file://localhost/PATH" (scheme and host in any
/// case), as "file:///PATH"; any other text as it is. (The client reads "file://NAME" as a name relative to
/// a folder, so only the command line takes these forms.)
EngineCore::String CanonicalFileURI(const EngineCore::String& uri);
/// A path as a "file://" URI: its '%' escaped, so that LocalPath gives the path back.
EngineCore::String FromPath(const EngineCore::String& path);
/// A reference resolved against an absolute base URI as RFC 3986 (section 5.2) resolves it: "Level2.kvk"
/// against "http://host/games/Main.kvk" is "http://host/games/Level2.kvk", "../x.kvk", "/x.kvk", "//other/x",
/// "?q" likewise; a reference with a scheme of its own stays itself (its dot segments taken out).
EngineCore::String Resolve(const EngineCore::String& base, const EngineCore::String& reference);
/// A network URI in its canonical form, the one that names a pack fetched over the network: the scheme and
/// the host in lower case, without the user name and password (never sent), the default port (80 for http,
/// 443 for https) or the fragment (never sent); percent escapes of letters, digits, '-', '.', '_' and '~'
/// decoded and the others in upper case; the path's dot segments taken out, an empty one "/".
EngineCore::String CanonicalNetworkURI(const EngineCore::String& uri);
/// The name of the folders of the game whose pack has that canonical URI (the "file://" URI of the place the
/// system opens, or CanonicalNetworkURI): the MD5 digest of the whole URI, 32 lower-case hexadecimal digits.
/// Two packs never share it, and no name an earlier version gave its folders (17 or 8 characters) is one.
EngineCore::String FolderName(const EngineCore::String& canonicalURI);
/// Whether a URI names no file at all: an empty one (a script's nil or ""), or a "file://" URI without a path
/// ("file://", "FILE://").
bool NamesNothing(const EngineCore::String& uri);
/// Why the client can do nothing with a URI whose scheme it neither fetches (http, https) nor opens (file),
/// naming the scheme ("the URI scheme 'gopher' is not supported (only file:// and http://)"); "" for those
/// and for a plain path.
EngineCore::String WhyUnsupported(const EngineCore::String& uri);

}  // namespace PackURI
}  // namespace ClientCore
