// Cache content files: the "KVC2" header with its validators, checked against a response header built
// from the input (the check reads the copy's own header again: a copy it refuses is never confirmed) and
// replaced by another's, a header written of texts from the input (readable, and each text in it whole or
// left out), and the "SEC2" header of files written through the cache.
#include "FuzzHarness.h"

#include "ClientCore/Cache/CacheEntry.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <string>

using namespace EngineCore;
using ClientCore::CacheEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    const String path(Fuzz::WriteScratch(data, size, "entry.kvc").c_str());
    CacheEntry fetched;
    fetched.SetFriendlyName(String("http://host/game/file.xml"));
    fetched.SetPath(path);
    const bool whole = fetched.ReadHeader(path);
    // A response that gives nothing the copy keeps never confirms it, and a copy the reader refuses is
    // never confirmed by anything.
    const String own("HTTP/1.1 200 OK\r\nETag: \"own\"\r\nTransfer-Encoding: chunked\r\n\r\n");
    if (fetched.CheckHTTPHeader(own) && (!whole || fetched.GetETag() != String(" \"own\""))) __builtin_trap();
    fetched.TakeLength(own);
    if (whole) {
        // A response that repeats the stored validators, and one that changes them.
        std::string header = "HTTP/1.0 200 OK\r\nLast-Modified: ";
        header += fetched.GetLastModified().GetBuffer();
        header += "\r\nETag: ";
        header += fetched.GetETag().GetBuffer();
        header += "\r\nContent-Length: ";
        header += fetched.GetContentLength().GetBuffer();
        header += "\r\n\r\n";
        fetched.CheckHTTPHeader(String(header.c_str()));
        const String changed("HTTP/1.0 200 OK\r\nETag: \"other\"\r\n\r\n");
        fetched.TakeLength(changed);
        fetched.CheckHTTPHeader(changed);
        fetched.TakeValidators(changed);
        fetched.CheckHTTPHeader(String(header.c_str()));
    }
    // Texts of any length (the input up to its first NUL as name and ETag): the header stays readable
    // and holds each text whole or not at all.
    const String input(std::string(reinterpret_cast<const char*>(data), size).c_str());
    const CacheEntry::HeaderTexts texts =
        CacheEntry::FitHeaderTexts(input, fetched.GetLastModified(), input, fetched.GetContentLength());
    Buffer header;
    if (!CacheEntry::BuildHeader(1, texts.name, texts.lastModified, texts.etag, texts.contentLength, header) ||
        header.GetDataSize() > CacheEntry::kHeaderReadSize - 1)
        __builtin_trap();
    if ((!texts.etag.IsEmpty() && texts.etag != input) ||
        (!texts.lastModified.IsEmpty() && texts.lastModified != fetched.GetLastModified()) ||
        (!texts.contentLength.IsEmpty() && texts.contentLength != fetched.GetContentLength()))
        __builtin_trap();
    CacheEntry written;
    written.ReadLocalHeader(path);
    return 0;
}
