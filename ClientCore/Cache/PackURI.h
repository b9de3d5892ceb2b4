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
/// A network URI in its canonical form, the one that names a pack fetched over the network and the one every
/// HTTP request asks for: the scheme and the host in lower case, without the user name and password (never
/// sent), the default port (80 for http, 443 for https) or the fragment (never sent); percent escapes of
/// letters, digits, '-', '.', '_' and '~' decoded and the others in upper case, and every byte that may not
/// stand in a path or a query as it is escaped ("Main Game.kvk" is "Main%20Game.kvk", a '%' that begins no
/// escape "%25"); the path's dot segments taken out, an empty one "/".
EngineCore::String CanonicalNetworkURI(const EngineCore::String& uri);
/// The URI an HTTP request for a URI asks for, made here for every request the client makes (its own fetches,
/// the cache's, the scripts' documents and environments, uploads), whether it goes out on the client's own
/// connection or through the host's callbacks: CanonicalNetworkURI. A URI without a scheme and a host
/// ("doc.xml") names no resource to make canonical: its text, its escapes made canonical.
EngineCore::String RequestURI(const EngineCore::String& uri);
/// What the request for a URI sends of RequestURI: target, the request line's, its path and query ("/" at
/// least, never a fragment), and host, the Host header's value, its host with its port unless that is the
/// scheme's default ("127.0.0.1:8080", RFC 7230, section 5.4). For a URI without a host: target is all of it,
/// host empty.
void HTTPRequestParts(const EngineCore::String& uri, EngineCore::String& target, EngineCore::String& host);
/// The name of the folders of the game whose pack has that canonical URI (the "file://" URI of the place the
/// system opens, or CanonicalNetworkURI): the MD5 digest of the whole URI, 32 lower-case hexadecimal digits.
/// Two packs never share it, and no name an earlier version gave its folders (17 or 8 characters) is one.
EngineCore::String FolderName(const EngineCore::String& canonicalURI);
/// The name of the file in which the cache keeps what it holds under a cache name: the MD5 digest of the
/// whole name, 32 lower-case hexadecimal digits, then "1" (as wide as a folder's name, so two names never
/// share a file; the "1" keeps it apart from a game's folder beside it in the root cache folder). No name
/// an earlier version gave its cache files (16 digits and "1", StringToCRCName) is one.
EngineCore::String CacheFileName(const EngineCore::String& name);
/// Whether a URI names no file at all: an empty one (a script's nil or ""), or a "file://" URI without a path
/// ("file://", "FILE://").
bool NamesNothing(const EngineCore::String& uri);
/// Why the client can do nothing with a URI whose scheme it neither fetches (http, https) nor opens (file),
/// naming the scheme ("the URI scheme 'gopher' is not supported (only file:// and http://)"); "" for those
/// and for a plain path.
EngineCore::String WhyUnsupported(const EngineCore::String& uri);
/// A URI as the log and the host show it: a local one (a plain path, "file://") as it is, which holds no
/// secret and whose '?' and '#' are the file's name; any other without its query, fragment and password
/// (HTTPRequest::URLForLog), which may hold a session token or a password.
EngineCore::String ForLog(const EngineCore::String& uri);

}  // namespace PackURI
}  // namespace ClientCore
