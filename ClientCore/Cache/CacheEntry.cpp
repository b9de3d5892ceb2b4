#include "ClientCore/Cache/CacheEntry.h"

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/MD5.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using EngineCore::Buffer;
using EngineCore::FileManager;
using EngineCore::Kernel;
using EngineCore::String;

namespace ClientCore {

namespace {

FileManager* GetFileManager() {
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetFileManager() : nullptr;
}

// Appends one length byte (the low 8 bits of the text's length) and exactly that many of its bytes.
void AppendShortText(Buffer& out, const String& text) {
    const uint8_t n = static_cast<uint8_t>(text.GetLength());
    out.AddData(1, &n);
    out.AddData(n, text.GetBuffer());
}

// The two texts a content file's header may name the URI its bytes came from by: that URI as the request asked
// for it (its canonical URI, without a user name or password), and its digest, which the header keeps when
// the URI does not fit beside the validators (32 hexadecimal digits, which no URI is).
void SourceTexts(const String& uri, String& named, String& digest) {
    named = PackURI::CanonicalNetworkURI(uri);
    digest = EngineCore::MD5::GetHexDigest(named);
}

}  // namespace

CacheEntry::CacheEntry() { m_flags.Set(kHeaderDirty, true); }

CacheEntry::~CacheEntry() {
    ClosePack();
    SettleDownload();
    ReleasePartFile();
    if (m_writeRecord) {
        if (m_writeRecord->done.load(std::memory_order_acquire)) EngineCore::Memory::Free(m_writeRecord, true);
        else m_writeRecord->callerOwned = false;  // the file manager frees it once written
        m_writeRecord = nullptr;
    }
    RemoveAllChunks();
    m_chunks.RemoveAll(true);
}

void CacheEntry::SetFriendlyName(const String& name) {
    m_friendlyName = name;
    SetStreamed(false);
}

void CacheEntry::SetStreamed(bool streamed) {
    if (streamed) m_kind = kStream;
    else if (m_friendlyName.EndsWith(".kvk")) m_kind = kPack;
    else if (m_friendlyName.BeginsWith("temp/")) m_kind = kTemporary;
    else m_kind = kOrdinary;
}

Buffer* CacheEntry::AddChunk(uint32_t reserve) {
    Buffer* chunk = nullptr;
    if (!EngineCore::Memory::Alloc(chunk, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) return nullptr;
    if ((reserve && !chunk->Reserve(reserve)) || m_chunks.Add(chunk) == EngineCore::Array<Buffer*, 0>::kInvalidIndex) {
        EngineCore::Memory::Free(chunk, true);
        return nullptr;
    }
    return chunk;
}

void CacheEntry::RemoveChunkAt(uint32_t i) {
    if (i >= m_chunks.GetCount()) return;
    Buffer* chunk = m_chunks[i];
    m_chunks.RemoveAt(i);
    EngineCore::Memory::Free(chunk, true);
}

void CacheEntry::RemoveAllChunks() {
    while (!m_chunks.IsEmpty()) RemoveChunkAt(m_chunks.GetCount() - 1);
}

void CacheEntry::ResetChunks() {
    while (m_chunks.GetCount() > 1) RemoveChunkAt(m_chunks.GetCount() - 1);
    if (!m_chunks.IsEmpty()) m_chunks[0]->Empty(true);
}

void CacheEntry::SetReceiveStatus(int32_t received, uint32_t total, bool done) {
    m_received = received;
    m_receiveTotal = total;
    m_flags.Set(kReceiveDone, done);
}

void CacheEntry::SetSendStatus(int32_t sent, bool done) {
    m_sent = sent;
    m_flags.Set(kSendDone, done);
}

float CacheEntry::GetStatus() {
    if (GetFlag(kRemoved)) return -1.0f;
    if (GetFlag(kProcessed)) {
        const bool writing = FlushContent();
        // A failed download leaves the old file, once nothing of it is being written.
        if (m_received == -2) {
            if (!writing) DiscardDownload();
            return TellEnd(-2.0f);
        }
        // Every byte came, with or without a length: some are still on their way to the file.
        if (writing) return 0.99f;
        // A whole one takes the old file's place.
        if (!CommitDownload()) return TellEnd(-2.0f);
        if (!GetFlag(kLoaded)) SetFlag(kLoaded, Load());
        // An ordinary file in place is complete: until the engine has read it into its memory, reads and
        // sends take it from the disk. A pack is complete once it is open.
        if (GetFlag(kLoaded) || (m_kind == kOrdinary && IsFileComplete())) return TellEnd(1.0f);
        return 0.99f;
    }
    if (m_received == -1) return -1.0f;
    if (m_receiveTotal == 0) return 0.0f;
    const float ratio = static_cast<float>(static_cast<uint32_t>(m_received)) / static_cast<float>(m_receiveTotal);
    return ratio < 0.99f ? ratio : 0.99f;
}

float CacheEntry::GetSendStatus() const {
    if (GetFlag(kSendDone)) return 1.0f;
    if (m_sent == -2) return -2.0f;
    if (m_sent == -1) return -1.0f;
    if (m_sendTotal == 0) return 0.0f;
    const float ratio = static_cast<float>(static_cast<uint32_t>(m_sent)) / static_cast<float>(m_sendTotal);
    return ratio < 0.99f ? ratio : 0.99f;
}

bool CacheEntry::DecimalEquals(const String& text, uint64_t value) {
    const char* p = text.GetBuffer();
    while (*p == ' ' || *p == '\t') ++p;
    uint64_t parsed = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        parsed = parsed * 10 + static_cast<uint64_t>(*p - '0');
        if (parsed > 0xFFFFFFFFull) return false;  // no file here is that large
    }
    return parsed == value;
}

bool CacheEntry::CheckHTTPHeader(const String& header) {
    if (GetFlag(kRawFile) || m_kind == kTemporary) return true;
    SetFlag(kHeaderChecked, true);
    if (header.IsEmpty()) return false;
    // The copy's own header, read again: only a whole copy is compared, and with what it says of itself
    // (the entry's texts may be those of a later answer whose download failed).
    CacheEntry copy;
    if (!copy.ReadHeader(GetFinalPath())) return false;
    // A copy is of the URI its header names, and only that URI's answer can confirm it: whatever another URI
    // serves under the same name (a pack of another site, a name fetched from elsewhere before), its
    // validators say nothing of this copy.
    if (!copy.IsCopyOf(m_transferURI)) return false;
    // Each value as it stands after its field's colon, the blank after it kept, as the content files
    // record it. A validator confirms the copy only when the copy has it and the response repeats it: the
    // response's own validators say nothing of a copy without them.
    bool valid = true;
    bool confirmed = false;
    String value;
    if (MessageParser::HTTP_Find_FieldText(header, "Last-Modified", value)) {
        valid = copy.m_lastModified == value;
        confirmed = valid && !value.IsEmpty();
    }
    if (!copy.m_etag.IsEmpty() && MessageParser::HTTP_Find_FieldText(header, "ETag", value)) {
        valid = valid && copy.m_etag == value;
        confirmed = confirmed || copy.m_etag == value;
    }
    if (MessageParser::HTTP_Find_FieldText(header, "Content-Length", value)) {
        // The copy is whole (its reader checked its size against this text).
        const bool same = copy.m_contentLength == value;
        valid = valid && same;
        confirmed = confirmed || same;
    }
    if (!valid || !confirmed) return false;
    m_headerSize = copy.m_headerSize;
    return true;
}

void CacheEntry::TakeValidators(const String& header) {
    if (GetFlag(kRawFile) || m_kind == kTemporary) return;
    SetFlag(kHeaderChecked, true);
    if (header.IsEmpty()) return;
    MessageParser::HTTP_Find_FieldText(header, "Last-Modified", m_lastModified);
    MessageParser::HTTP_Find_FieldText(header, "ETag", m_etag);
    MessageParser::HTTP_Find_FieldText(header, "Content-Length", m_contentLength);
}

void CacheEntry::TakeLength(const String& header) {
    if (GetFlag(kRawFile) || m_kind == kTemporary) return;
    String coding, length;
    const bool chunked = MessageParser::HTTP_Find_Field(header, "Transfer-Encoding", coding) &&
                         coding.Compare(String("identity"), false) != 0;
    m_lengthPending = chunked || !MessageParser::HTTP_Find_FieldText(header, "Content-Length", length);
    if (m_lengthPending) m_contentLength.Empty();
}

void CacheEntry::BeginDownloadFile(uint32_t dayStamp, const EngineCore::FolderHandle* folder) {
    // The whole file is written anew, its header first, whatever the old file's header said: without it
    // the first hand-over would replace the file with the body alone.
    SetFlag(kHeaderDirty, true);
    m_dayStamp = dayStamp;
    // A failure of an earlier download of the entry is no failure of this one.
    if (m_writeRecord && !IsWriting()) {
        m_writeRecord->failed = false;
        m_writeRecord->error = 0;
    }
    // A download cut short (a failure, a limit, the end of the run) must not leave a file that a later run
    // could take for the entry: its bytes take the entry's name only once they are all written.
    if (!m_finalPath.IsEmpty() || m_path.IsEmpty()) return;
    ReleasePartFile();
    m_partError = 0;
    // Its file is one the download makes itself, in the folder the cache holds, under a name that nothing had:
    // a link or a file put at "<name>.part" is never written through, nor deleted.
    const uint32_t slash = m_path.FindLast("/");
    if (slash == String::kNotFound) {
        m_partError = EINVAL;
    } else if (folder) {
        m_partError = m_partFolder.Share(*folder);
    } else {
        // A folder name that the heap cut short would be another folder.
        const EngineCore::Memory::RefusalWatch watch;
        const String folderPath = m_path.Left(slash);
        m_partError = watch.Refused() ? ENOMEM : m_partFolder.Open(folderPath, false);
    }
    char made[NAME_MAX + 1] = {};
    struct stat info;
    if (!m_partError) {
        m_partFile = m_partFolder.CreateScratch(m_path.GetBuffer() + slash + 1, ".part", made, &info);
        if (m_partFile < 0) m_partError = errno ? errno : EIO;
    }
    // A name that the heap cut short would be another file's: the file made goes, and the download fails.
    const EngineCore::Memory::RefusalWatch naming;
    String part = slash == String::kNotFound ? m_path : m_path.Left(slash + 1);
    part += m_partFile >= 0 ? made : "part";
    if (m_partFile >= 0) {
        m_partDevice = static_cast<uint64_t>(info.st_dev);
        m_partInode = static_cast<uint64_t>(info.st_ino);
    }
    // The engine reads the download's file and the entry's by their paths (a stream follows the download's):
    // a file that no path reaches is not made, as it could not be read back.
    const bool unnamed = naming.Refused() || (m_partFile >= 0 && !EngineCore::FileUtils::PathFits(part));
    if (unnamed) {
        if (m_partFile >= 0) (void)m_partFolder.DeleteRegularFile(made, &info);
        ReleasePartFile();
        m_partError = naming.Refused() ? ENOMEM : ENAMETOOLONG;
    }
    // Failed or not (the download's writes then fail with the reason, and FailStoring tells it), the entry's
    // own name is the download's no longer: nothing is written under it.
    m_finalPath = m_path;
    m_path.Swap(part);
}

void CacheEntry::ReleasePartFile() {
    if (m_partFile >= 0) close(m_partFile);
    m_partFile = -1;
    m_partFolder.Close();
}

bool CacheEntry::CommitDownload() {
    if (m_finalPath.IsEmpty()) return true;
    // Whole: the header and every byte received are in the file, and no write failed on the way.
    int error = 0;
    struct stat info;
    const bool measured = !GetWriteError(error) && m_received >= 0 && fstat(m_partFile, &info) == 0;
    // A file that cannot be measured is not put in place: its reason is the failure's.
    if (!measured && error == 0 && m_received >= 0) error = errno;
    bool whole = measured && static_cast<uint64_t>(info.st_size) == uint64_t{m_headerSize} + static_cast<uint32_t>(m_received);
    if (whole && m_lengthPending) whole = WriteLengthText(error);
    if (whole) {
        // Directly in the folder it was made in: the download's file and the entry's.
        const uint32_t partSlash = m_path.FindLast("/");
        const uint32_t finalSlash = m_finalPath.FindLast("/");
        if (m_partFolder.PutInPlace(m_partFile, m_path.GetBuffer() + partSlash + 1,
                                    m_finalPath.GetBuffer() + finalSlash + 1)) {
            ReleasePartFile();
            m_path = m_finalPath;
            m_finalPath.Empty();
            FileChanged();
            return true;
        }
        error = errno;
    }
    FailStoring(error);
    return false;
}

bool CacheEntry::WriteLengthText(int& error) {
    char text[kLengthTextSize + 1];
    std::snprintf(text, sizeof text, "%*u", static_cast<int>(kLengthTextSize), static_cast<uint32_t>(m_received));
    // The text stands last in the header, right before its closing '\n'.
    if (m_headerSize < kFixedHeaderSize + kLengthTextSize ||
        !EngineCore::FileUtils::OverwriteBytes(m_partFile, m_headerSize - 1u - kLengthTextSize, text, kLengthTextSize)) {
        error = errno;
        return false;
    }
    m_contentLength = text;
    m_lengthPending = false;
    return true;
}

void CacheEntry::DiscardDownload() {
    m_lengthPending = false;
    if (m_finalPath.IsEmpty()) return;
    if (m_partFile >= 0) {
        // Only the very file the download made: what took its name meanwhile stays.
        struct stat made {};
        made.st_dev = static_cast<dev_t>(m_partDevice);
        made.st_ino = static_cast<ino_t>(m_partInode);
        const uint32_t slash = m_path.FindLast("/");
        (void)m_partFolder.DeleteRegularFile(m_path.GetBuffer() + slash + 1, &made);
    }
    ReleasePartFile();
    m_partError = 0;
    m_path = m_finalPath;
    m_finalPath.Empty();
}

void CacheEntry::AbandonDownload() {
    EndTransfer();
    m_fetchOpen = false;
    m_transferURI.Empty();
    m_transferPostData.Empty();
    {
        EngineCore::ScopedLock lock(m_mutex);
        RemoveAllChunks();
    }
    // A write of its bytes still under way would make the temporary file again.
    WaitForWriter();
    if (m_writeRecord && !IsWriting()) {
        m_writeRecord->failed = false;
        m_writeRecord->error = 0;
    }
    DiscardDownload();
}

void CacheEntry::WaitForWriter() {
    FileManager* manager = GetFileManager();
    // At most about two seconds: nothing waits for ever on a disk that hangs.
    for (int i = 0; manager && i < 2000 && IsWriting(); ++i) {
        manager->HandOver();
        EngineCore::SystemClock::Sleep(1000);
    }
}

void CacheEntry::FileChanged() {
    if (FileManager* manager = GetFileManager()) manager->InvalidateCachedFile(m_path);
    // The header read before is no longer the file's: what the file is now, its fetch says.
    m_source.Empty();
    ClosePack();
    SetFlag(kPreloadQueued, false);
    SetFlag(kLoaded, m_kind == kPack && m_loadedByClient);
}

void CacheEntry::ClosePack() {
    if (!m_pack) return;
    EngineCore::Memory::Free(m_pack, true);
    m_pack = nullptr;
}

bool CacheEntry::IsFileComplete() const {
    return GetFlag(kProcessed) && !GetFlag(kRemoved) && m_received >= 0 && m_finalPath.IsEmpty() &&
           !m_path.IsEmpty() && GetPendingBytes() == 0 && !GetFlag(kWritePending) && !IsWriting();
}

void CacheEntry::BeginTransfer(uint32_t transfer, const String& uri, const String& postData, bool stream) {
    m_transfer = transfer;
    m_fetchOpen = true;
    m_transferURI = uri;
    m_transferPostData = postData;
    m_transferStream = stream;
}

bool CacheEntry::IsFetchOf(const String& uri, const String& postData, bool stream) const {
    return m_fetchOpen && m_transferURI == uri && m_transferPostData == postData && m_transferStream == stream;
}

bool CacheEntry::IsFetchedFrom(const String& uri) const {
    return !uri.IsEmpty() && m_transferURI == uri && m_transferPostData.IsEmpty() && !m_transferStream;
}

bool CacheEntry::IsServedBy(const String& uri) const {
    return IsFetchedFrom(uri) || (m_transferURI.IsEmpty() && IsCopyOf(uri));
}

bool CacheEntry::IsCopyOf(const String& uri) const {
    if (m_source.IsEmpty() || uri.IsEmpty()) return false;
    String named, digest;
    SourceTexts(uri, named, digest);
    return m_source == named || m_source == digest;
}

void CacheEntry::FailStoring(int error) {
    m_failure = "could not be stored in the cache: ";
    m_failure += error ? EngineCore::FileUtils::Reason(error) : "the file is incomplete";
    EngineCore::Log::ErrorF(102, "%s %s", HTTPRequest::URLForLog(m_friendlyName).GetBuffer(), m_failure.GetBuffer());
    {
        EngineCore::ScopedLock lock(m_mutex);
        RemoveAllChunks();
    }
    DiscardDownload();
    EndTransfer();
    SetReceiveStatus(-2, m_receiveTotal, true);
    SetFlag(kProcessed, true);
}

bool CacheEntry::GetWriteError(int& error) const {
    if (m_partError) {
        error = m_partError;
        return true;
    }
    if (!m_writeRecord || !m_writeRecord->done.load(std::memory_order_acquire) || !m_writeRecord->failed)
        return false;
    error = m_writeRecord->error;
    return true;
}

bool CacheEntry::IsWriting() const { return m_writeRecord && !m_writeRecord->done.load(std::memory_order_acquire); }

uint32_t CacheEntry::GetPendingBytes() const {
    uint64_t pending = 0;
    for (uint32_t i = 0; i < m_chunks.GetCount(); ++i) pending += m_chunks[i]->GetDataSize();
    return pending > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pending);
}

void CacheEntry::SettleDownload() {
    if (m_finalPath.IsEmpty()) return;
    FileManager* manager = GetFileManager();
    const bool complete = GetFlag(kProcessed) && m_received >= 0;
    // At most about two seconds: the end of the run must not wait on a disk that hangs.
    for (int i = 0; manager && i < 2000 && (complete ? FlushContent() : IsWriting()); ++i) {
        manager->HandOver();
        EngineCore::SystemClock::Sleep(1000);
    }
    // A download that is not whole is told and removed by CommitDownload itself.
    if (complete && !IsWriting()) (void)CommitDownload();
    else DiscardDownload();
}

CacheEntry::HeaderTexts CacheEntry::FitHeaderTexts(const String& source, const String& lastModified,
                                                   const String& etag, const String& contentLength) {
    // Room for the four texts in a header that the readers accept.
    constexpr uint32_t kRoom = kHeaderReadSize - 1 - kFixedHeaderSize;
    String name, shortName;
    SourceTexts(source, name, shortName);
    HeaderTexts texts;
    uint32_t used = shortName.GetLength();
    // A validator goes in whole or not at all: one cut would never match its response again, and would
    // push the header past what the readers accept (the file fetched again at every run). Left out, the
    // copy is checked on the others. The Content-Length comes first: the reader checks the file against it.
    auto keep = [&](const String& text, String& into) {
        if (text.GetLength() > kRoom - used) return;
        into = text;
        used += text.GetLength();
    };
    keep(contentLength, texts.contentLength);
    keep(lastModified, texts.lastModified);
    keep(etag, texts.etag);
    // A long URI would not leave the header readable either: the header keeps its digest.
    texts.name = name.GetLength() <= kRoom - used + shortName.GetLength() ? name : shortName;
    return texts;
}

bool CacheEntry::BuildHeader(uint32_t dayStamp, const String& name, const String& lastModified, const String& etag,
                             const String& contentLength, Buffer& out) {
    out.Empty(false);
    const uint16_t size = static_cast<uint16_t>(kFixedHeaderSize + (name.GetLength() & 0xFF) +
                                                (lastModified.GetLength() & 0xFF) + (etag.GetLength() & 0xFF) +
                                                (contentLength.GetLength() & 0xFF));
    if (!out.Reserve(size)) return false;
    uint8_t fixed[10] = {'K', 'V', 'C', '2', 0, 0, 0, 0, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    EngineCore::WriteLittle32(fixed + 4, dayStamp);
    out.AddData(sizeof(fixed), fixed);
    AppendShortText(out, name);
    AppendShortText(out, lastModified);
    AppendShortText(out, etag);
    AppendShortText(out, contentLength);
    const uint8_t end = '\n';
    out.AddData(1, &end);
    return out.GetDataSize() == size;
}

bool CacheEntry::ReadHead(const String& path, Buffer& out) {
    if (path.IsEmpty()) {
        errno = ENOENT;
        return false;
    }
    if (!out.LoadFromFile(path.GetBuffer(), 0, kHeaderReadSize)) return false;
    errno = 0;
    return !out.IsEmpty();
}

bool CacheEntry::ReadHeader(const String& path) {
    if (GetFlag(kRawFile) || m_kind == kTemporary) return true;
    Buffer head;
    return ReadHead(path, head) && TakeHeader(path, head);
}

bool CacheEntry::TakeHeader(const String& path, const Buffer& head) {
    if (GetFlag(kRawFile) || m_kind == kTemporary) return true;
    if (head.GetDataSize() < 10 || std::memcmp(head.GetData(), "KVC2", 4) != 0) return false;
    const uint8_t* bytes = head.GetData();
    const int32_t size = EngineCore::ReadLittle16(bytes + 8);
    m_headerSize = static_cast<uint16_t>(size);
    if (size == 0 || size > 254 || size > static_cast<int32_t>(head.GetDataSize()) || bytes[size - 1] != '\n')
        return false;
    int32_t p = 10;
    // Every length must leave its text and the next length byte inside the header.
    auto next = [&](String* into) {
        if (p >= size) return false;
        const int32_t n = bytes[p];
        if (n >= size - p) return false;
        if (into) {
            into->Empty();
            into->AppendCharacters(static_cast<uint32_t>(n), reinterpret_cast<const char*>(bytes + p + 1));
        }
        p += n + 1;
        return true;
    };
    if (!next(&m_source) || !next(&m_lastModified) || !next(&m_etag)) return false;
    uint32_t fileSize = 0;
    if (!EngineCore::FileUtils::GetFileSize(path, fileSize)) return false;
    if (!next(&m_contentLength)) return false;
    const bool valid = fileSize >= static_cast<uint32_t>(size) && DecimalEquals(m_contentLength, fileSize - size);
    if (valid) m_dayStamp = EngineCore::ReadLittle32(bytes + 4);
    return valid;
}

bool CacheEntry::ReadLocalHeader(const String& path) {
    if (GetFlag(kRawFile) || m_kind == kTemporary) return true;
    Buffer head;
    const bool read = ReadHead(path, head);
    m_headerSize = 4;
    return read && TakeLocalHeader(head);
}

bool CacheEntry::TakeLocalHeader(const Buffer& head) {
    if (GetFlag(kRawFile) || m_kind == kTemporary) return true;
    m_headerSize = 4;
    return head.GetDataSize() >= 4 && std::memcmp(head.GetData(), "SEC2", 4) == 0;
}

bool CacheEntry::HandChunksToWriter() {
    FileManager* manager = GetFileManager();
    if (!m_writeRecord && manager) {
        if (EngineCore::Memory::Alloc(m_writeRecord, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) {
            m_writeRecord->callerOwned = true;
            m_writeRecord->done.store(true, std::memory_order_release);
        } else {
            m_writeRecord = nullptr;
        }
    }
    const bool start = GetFlag(kHeaderDirty);
    // A write that starts the file anew owes nothing to a failure of an earlier one.
    if (start && m_writeRecord && !IsWriting()) {
        m_writeRecord->failed = false;
        m_writeRecord->error = 0;
    }
    // A busy record is filled at a later call; a failed one is the caller's to tell.
    if (!m_writeRecord || !manager || IsWriting() || m_writeRecord->failed) return false;
    Buffer header;
    if (start) {
        // A header whose texts the heap cut short (a validator, the room for the length) would describe
        // another file: it waits for a later call, as the bytes do when they find no room.
        const EngineCore::Memory::RefusalWatch watch;
        String blankLength;
        for (uint32_t i = 0; i < kLengthTextSize; ++i) blankLength += ' ';
        const HeaderTexts texts =
            FitHeaderTexts(m_transferURI, m_lastModified, m_etag, m_lengthPending ? blankLength : m_contentLength);
        if (watch.Refused() ||
            !BuildHeader(m_dayStamp, texts.name, texts.lastModified, texts.etag, texts.contentLength, header))
            return false;
    }
    const uint32_t pending = GetPendingBytes();
    Buffer& data = m_writeRecord->data;
    data.Empty(false);
    if ((!start && pending == 0) || !data.Reserve(header.GetDataSize() + pending)) return false;  // no memory: later
    data.AddData(header.GetDataSize(), header.GetData());
    for (uint32_t i = 0; i < m_chunks.GetCount(); ++i) data.AddData(m_chunks[i]->GetDataSize(), m_chunks[i]->GetData());
    // A download writes into the file it made beside the entry's, by a descriptor of its own that the write
    // closes; the name only tells it.
    if (m_partFile < 0 || !m_writeRecord->name.TryAssign(m_path.GetBuffer(), m_path.GetLength())) return false;
    m_writeRecord->descriptor = fcntl(m_partFile, F_DUPFD_CLOEXEC, 0);
    if (m_writeRecord->descriptor < 0) {
        // No descriptor left: the download cannot write, and fails rather than waits.
        m_partError = errno;
        return false;
    }
    m_writeRecord->append = start ? 0 : 1;
    m_writeRecord->ready.store(true, std::memory_order_release);
    if (!manager->AddFileToWrite(m_writeRecord)) {
        close(m_writeRecord->descriptor);
        m_writeRecord->descriptor = -1;
        return false;
    }
    if (start) m_headerSize = static_cast<uint16_t>(header.GetDataSize());
    SetFlag(kHeaderDirty, false);
    SetFlag(kWritePending, true);
    EngineCore::ScopedLock lock(m_mutex);
    RemoveAllChunks();
    return true;
}

bool CacheEntry::FlushContent() {
    FileManager* manager = GetFileManager();
    if (GetFlag(kWritePending) && !(manager && manager->IsFileQueuedForWrite(m_path))) SetFlag(kWritePending, false);
    if (m_kind == kTemporary || m_kind == kStream) return GetFlag(kWritePending);
    while (!m_chunks.IsEmpty() && m_chunks.GetFirst()->IsEmpty()) RemoveChunkAt(0);
    // A download's header is written even when no byte follows it (an empty answer).
    const bool headerDue = GetFlag(kHeaderDirty) && !m_finalPath.IsEmpty();
    if (GetFlag(kWritePending) || (m_chunks.IsEmpty() && !headerDue)) return GetFlag(kWritePending);
    int error = 0;
    if (GetWriteError(error)) {
        // The file takes no more bytes: they go, and the commit tells why.
        EngineCore::ScopedLock lock(m_mutex);
        RemoveAllChunks();
        return false;
    }
    HandChunksToWriter();
    return true;
}

bool CacheEntry::Load() {
    if (!GetFlag(kProcessed) || FlushContent()) return false;
    FileManager* manager = GetFileManager();
    if (m_kind == kPack) {
        // Never two of it: a pack opened on the file before goes first.
        ClosePack();
        EngineCore::PakFile* pack = nullptr;
        if (!EngineCore::Memory::Alloc(pack, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) return true;
        if (!pack->Open(m_path, 0, nullptr, String(""), m_headerSize)) {
            EngineCore::Log::ErrorF(102, "Packfile : %s failed to load from cache",
                                    HTTPRequest::URLForLog(m_friendlyName).GetBuffer());
            EngineCore::Memory::Free(pack, true);
            return false;
        }
        EngineCore::Log::MessageF(102, "Packfile : %s loaded from cache",
                                  HTTPRequest::URLForLog(m_friendlyName).GetBuffer());
        if (!manager) {
            EngineCore::Memory::Free(pack, true);
            return true;
        }
        const uint32_t length = m_friendlyName.GetLength();
        pack->SetFriendlyName(m_friendlyName.Left(length > 4 ? length - 4 : 0));
        manager->AddPakFile(pack);
        pack->SetDirectoryEnabled(true);
        m_pack = pack;
        return true;
    }
    if (m_kind == kOrdinary && manager) {
        if (!GetFlag(kPreloadQueued)) {
            // A preload queued before the file last changed may still read its old bytes: the new one
            // waits for it, and whatever it stored goes.
            if (manager->IsFileQueuedForPreload(m_path)) return false;
            manager->InvalidateCachedFile(m_path);
            SetFlag(kPreloadQueued, manager->QueueFileForPreload(m_path));
        }
        if (GetFlag(kPreloadQueued)) return !manager->IsFileQueuedForPreload(m_path);
        return true;
    }
    return true;
}

CacheGameEntry::~CacheGameEntry() {
    for (uint32_t i = 0; i < m_files.GetCount(); ++i) {
        CacheFileEntry* entry = m_files.GetAt(i);
        if (entry) EngineCore::Memory::Free(entry, true);
    }
    m_files.RemoveAll(true);
}

CacheFileEntry* CacheGameEntry::GetFileEntry(const String& name) {
    CacheFileEntry** entry = m_files.Get(name);
    return entry ? *entry : nullptr;
}

bool CacheGameEntry::SetFileEntry(const String& name, CacheFileEntry* entry) {
    if (CacheFileEntry** existing = m_files.Get(name)) {
        *existing = entry;
        return true;
    }
    return m_files.Add(name, entry);
}

}  // namespace ClientCore
