// The writers of HTTP request texts, of the variable XML form and of binary frames, and the
// little-endian helpers they share.

#include "ClientCore/Messaging/MessageBuilder.h"

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace ClientCore {

using namespace EngineCore;

namespace {

constexpr const char* kCRLF = "\r\n";

// The frame tag as four bytes in one word, so a worker always reads a whole tag.
std::atomic<uint32_t> g_frameTag{0x334E4D53u};  // "SMN3"

void AddText(Buffer& out, const String& text) { out.AddData(text.GetLength(), text.GetBuffer()); }

// Where the variable XML goes: out, which it may fill up to end bytes (an environment's text is at most
// GameManager::kMaxEnvironmentSize bytes), its bytes counting among the steps of the work it runs in
// (LongWork). Past end, or once that work must end, the writer stops (full): what it left in out is no whole
// text. It counts the control characters left out.
struct VariableWriter {
    Buffer& out;
    // An absolute size: the bytes already in the buffer plus the room, so earlier content does not
    // use up the room. 64 bits keep the sum from wrapping.
    uint64_t end;
    // Runs on over everything written through this writer; WriteVariableAndTell takes differences
    // of it.
    uint32_t left = 0;
    // Bytes added since LongWork was last told.
    uint32_t unstepped = 0;
    bool tooLarge = false;
    bool stopped = false;
    bool refused = false;  // the buffer could not grow: the text would lack a part

    VariableWriter(Buffer& buffer, uint64_t room) : out(buffer), end(buffer.GetDataSize() + room) {}
    // Once one of the three flags is set, Add does nothing more, so callers may go on calling it
    // and ask once at the end.
    bool Full() const { return tooLarge || stopped || refused; }
    void Add(const char* bytes, uint32_t n) {
        if (Full()) return;
        // A piece that does not fit is not begun. With end 100 and 95 bytes held, 5 more fit and 6
        // set tooLarge.
        if (out.GetDataSize() + uint64_t{n} > end) {
            tooLarge = true;
            return;
        }
        if (n && !out.AddData(n, bytes)) {
            refused = true;
            return;
        }
        // Small pieces are gathered so that LongWork is not called for each: two pieces of 10000
        // bytes make one report of 20000, then the count starts again at 0.
        if ((unstepped += n) >= 16 * 1024) {
            stopped = !LongWork::StepBytes(unstepped);
            unstepped = 0;
        }
    }
    void Add(const char* text) { Add(text, static_cast<uint32_t>(std::strlen(text))); }
};

// Text inside an element or a quoted attribute: "&", "<", ">" and '"' become their entities, and tab, LF
// and CR their character references (a reader trims white space at the ends of a text, and normalises
// it in attributes), which the XML reader turns back. The other control characters cannot be carried by
// XML 1.0 at all: they are left out, and counted. Every other byte (non-ASCII text included) is written as
// it is.
void AddEscaped(VariableWriter& out, const String& text) {
    const char* bytes = text.GetBuffer();
    const uint32_t n = text.GetLength();
    // The first byte not yet written. Plain bytes are only passed over and go out as one run when
    // a special byte or the end is reached.
    uint32_t start = 0;
    for (uint32_t i = 0; i < n && !out.Full(); ++i) {
        // Unsigned, since a non-ASCII byte in a signed char would be negative and pass for a
        // control character below.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;"
                             : c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : nullptr;
        const bool refused = !entity && c < 0x20;
        if (!entity && !refused) continue;
        // The run before the special byte goes first, then its entity. For "a<b" this writes "a",
        // the entity, and after the loop "b".
        out.Add(bytes + start, i - start);
        if (entity) out.Add(entity);
        else ++out.left;
        start = i + 1;
    }
    // The run after the last special byte, or the whole text when there was none. If the loop
    // ended because the writer is full, Add ignores it.
    out.Add(bytes + start, n - start);
}

// The variable's element.
void WriteVariable(const AIVariable& variable, const String& name, VariableWriter& out) {
    out.out.Reserve(out.out.GetDataSize() + 100);
    char text[64];
    std::snprintf(text, sizeof text, "<V t=\"%i\" ", static_cast<int>(variable.GetType()));
    out.Add(text);
    // Table elements come with an empty name and get no name attribute.
    if (!name.IsEmpty()) {
        out.Add("n=\"");
        AddEscaped(out, name);
        out.Add("\" ");
    }
    out.Add(">");
    switch (variable.GetType()) {
    case AIVariable::kTypeNumber:
        // Six decimals whatever the value: 1.5 is written as 1.500000.
        std::snprintf(text, sizeof text, "%f", static_cast<double>(variable.GetNumberValue()));
        out.Add(text);
        break;
    case AIVariable::kTypeString: AddEscaped(out, variable.GetStringValue()); break;
    case AIVariable::kTypeBoolean: out.Add(variable.GetBooleanValue() ? "true" : "false"); break;
    case AIVariable::kTypeTable:
        // A null table leaves an empty element, as does a type without a case here.
        if (const AIVariableArray* table = variable.GetTableValue()) {
            // Calls itself for each element, so nested tables become nested elements. A full
            // writer ends the loops at every depth.
            for (uint32_t i = 0; i < table->GetCount() && !out.Full(); ++i) WriteVariable(table->GetAt(i), String(), out);
        }
        break;
    default: break;
    }
    out.Add("</V>");
}

// WriteVariable, then the warning of the characters it left out.
void WriteVariableAndTell(const AIVariable& variable, const String& name, VariableWriter& out) {
    // The writer's count covers earlier variables as well; the difference is what this one lost,
    // in its name, its value and its table elements together.
    const uint32_t before = out.left;
    WriteVariable(variable, name, out);
    const uint32_t left = out.left - before;
    if (left == 0) return;
    String shown;
    // The name is shown up to 128 bytes, with control characters as '?', so that it cannot break
    // up or flood the log line.
    for (uint32_t i = 0; i < name.GetLength() && i < 128; ++i) {
        const unsigned char c = static_cast<unsigned char>(name.GetBuffer()[i]);
        shown += c >= 0x20 && c != 0x7F ? static_cast<char>(c) : '?';
    }
    Log::WarningF(102, "Variable '%s': %u control characters that XML cannot carry left out", shown.GetBuffer(), left);
}

String Decimal(uint32_t value) { return String(value, 10); }

// "Cookie: <cookie>;" when there is a cookie.
void AppendCookieLine(const String& cookie, const char* eol, String& headers) {
    if (cookie.IsEmpty()) return;
    headers += "Cookie: ";
    headers += cookie;
    headers += ";";
    headers += eol;
}

// The request line and the fixed fields: the target and the Host as PackURI::HTTPRequestParts makes them
// for every request.
void WriteRequestHead(const char* method, const String& url, const String& headers, Buffer& out) {
    String target, host;
    PackURI::HTTPRequestParts(url, target, host);
    // The method comes with its trailing space ("GET ", "POST "), so the target follows directly.
    String text(method);
    text += target;
    text += " HTTP/1.0";
    text += kCRLF;
    text += "Host: ";
    text += host;
    text += kCRLF;
    text += "User-Agent: Dravo3D WebPlayer";
    text += kCRLF;
    // Each field in headers must end with its own line end, as the form writers make them. The
    // CRLF added next is then the empty line that closes the head.
    text += headers;
    text += kCRLF;
    AddText(out, text);
}

void SetU32(uint8_t* at, uint32_t value) {
    // Low byte first whatever the machine's own order, and without need of alignment: 0x01020304
    // becomes 04 03 02 01.
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

// Frames of session commands: the header and a payload built beforehand.
void AppendSessionFrame(Buffer* out, uint32_t userId, uint32_t code, const Buffer* payload) {
    // A null payload gives a bare header with length 0.
    const uint32_t length = payload ? payload->GetDataSize() : 0;
    MessageBuilder::KVBIN_WriteHeader(out, 'S', length, userId, code);
    if (length) out->AddData(length, payload->GetData());
}

void AppendApplicationFrame(Buffer* out, uint32_t userId, uint32_t applicationId) {
    Buffer payload;
    MessageBuilder::Buffer_Write_uint32(&payload, applicationId);
    AppendSessionFrame(out, userId, kSessionApplication, &payload);
}

// The name of the current session of the current server in the kernel's record, or empty.
String CurrentSessionName() {
    const Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos();
    // Id 0 means that no server or session is current. Callers see this, and an id missing from
    // the tables, as an empty name.
    if (!infos || infos->currentServer == 0 || infos->currentSession == 0) return String();
    const Kernel::ServerInfos* server = infos->servers.Get(infos->currentServer);
    if (!server) return String();
    const Kernel::SessionInfos* session = server->sessions.Get(infos->currentSession);
    return session ? session->name : String();
}

// ---- HTTP ----

// The form header block: content type, connection, the length when one is given, the cookie.
void WriteFormHeaders(const String& cookie, bool lf, const uint32_t* length, String& headers) {
    const char* eol = lf ? "\n" : kCRLF;
    // Assigned, not appended: what the caller had in headers is replaced.
    headers = "Content-Type: application/x-www-form-urlencoded";
    headers += eol;
    headers += "Connection: close";
    headers += eol;
    // A null length leaves the field out, for a caller that has no body at hand.
    if (length) {
        headers += "Content-Length: ";
        headers += Decimal(*length);
        headers += eol;
    }
    AppendCookieLine(cookie, eol, headers);
}

}  // namespace

void MessageBuilder::HTTP_Write_FormEncoded(const void* bytes, uint32_t count, Buffer& out) {
    static const char kHex[] = "0123456789ABCDEF";
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // A lower bound only: an escaped byte takes three.
    out.Reserve(out.GetDataSize() + count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t c = in[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                           c == '-' || c == '.' || c == '_';
        if (plain) {
            out.AddData(1, &c);
        } else if (c == ' ') {
            out.AddData(1, "+");
        } else {
            // The high half of the byte first, then the low half. "a b/c" becomes "a+b%2Fc", and a
            // UTF-8 character of two bytes becomes two escapes.
            const char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.AddData(3, escape);
        }
    }
}

void MessageBuilder::HTTP_Write_FormHeaders(const String& cookie, bool lf, String& headers) {
    WriteFormHeaders(cookie, lf, nullptr, headers);
}

void MessageBuilder::HTTP_Write_FormHeadersWithLength(const String& cookie, const Buffer& formBody, bool lf,
                                                      String& headers, Buffer& body) {
    // The length of formBody alone: bytes already in body are not counted, though the form is
    // appended after them.
    const uint32_t length = formBody.GetDataSize();
    WriteFormHeaders(cookie, lf, &length, headers);
    if (!formBody.IsEmpty()) body.AddData(formBody.GetDataSize(), formBody.GetData());
}

void MessageBuilder::HTTP_Write_MultipartFile(const String& cookie, const Buffer& fileData, const String& fileName,
                                              bool lf, String& headers, Buffer& body) {
    const char* eol = lf ? "\n" : kCRLF;
    // The delimiter is two dashes and the boundary named in the Content-Type field below; the
    // three places must agree.
    String head("--BirchFile");
    head += eol;
    head += "Content-Disposition: form-data; name=\"KVFile\"; filename=\"";
    head += fileName;
    head += "\"";
    head += eol;
    head += "Content-Type: application/octet-stream";
    head += eol;
    head += "Content-Transfer-Encoding: binary";
    head += eol;
    // The second line end makes the empty line between the part's fields and the file's bytes.
    head += eol;
    AddText(body, head);
    if (!fileData.IsEmpty()) body.AddData(fileData.GetDataSize(), fileData.GetData());
    // This line end belongs to the closing delimiter, not to the file, so the receiver gets the
    // file's bytes unchanged.
    String tail(eol);
    tail += "--BirchFile--";
    tail += eol;
    AddText(body, tail);

    headers = "Content-Type: multipart/form-data; boundary=BirchFile";
    headers += eol;
    headers += "Connection: close";
    headers += eol;
    headers += "Content-Length: ";
    // Counts the whole body with its delimiters and part fields, which is why the body is built
    // before the headers.
    headers += Decimal(body.GetDataSize());
    headers += eol;
    AppendCookieLine(cookie, eol, headers);
}

bool MessageBuilder::HTTP_Write_GetRequest(const String& url, const String& headers, Buffer* out) {
    if (!out) return false;
    WriteRequestHead("GET ", url, headers, *out);
    return true;
}

bool MessageBuilder::HTTP_Write_PostRequest(const String& url, const String& headers, const Buffer& body,
                                            Buffer* out) {
    if (!out) return false;
    WriteRequestHead("POST ", url, headers, *out);
    // No length field is added here: headers must already carry it, as those of
    // HTTP_Write_FormHeadersWithLength and HTTP_Write_MultipartFile do.
    if (!body.IsEmpty()) out->AddData(body.GetDataSize(), body.GetData());
    return true;
}

// ---- Variable XML ----

void MessageBuilder::Buffer_Write_Variable(const AIVariable& variable, const String& name, Buffer* out) {
    if (!out) return;
    // The largest room a uint32_t can name, so in practice only a refused buffer or work that must
    // end stops this writer.
    VariableWriter writer(*out, 0xFFFFFFFFu);
    WriteVariableAndTell(variable, name, writer);
}

bool MessageBuilder::Buffer_Write_Environment(GamePlayer* player, const String& name, Buffer* out) {
    // An empty filter takes every variable.
    return Buffer_Write_Environment(player, name, String(), out);
}

namespace {

// "<VE i=... n=...>": the id as a signed decimal, as the readers expect it back.
void OpenEnvironment(uint32_t playerId, const String& name, uint32_t count, VariableWriter& out) {
    // Room for about 100 bytes a variable, to spare the buffer repeated growth. The count is
    // capped at 100000, so at most 10000000 bytes are asked for ahead, however many variables
    // there are.
    out.out.Reserve(out.out.GetDataSize() + 100u * (count < 100000 ? count : 100000));
    char text[64];
    // An id of 0xFFFFFFFF is written as -1.
    std::snprintf(text, sizeof text, "<VE i=\"%i\" n=\"", static_cast<int32_t>(playerId));
    out.Add(text);
    AddEscaped(out, name);
    out.Add("\">");
}

}  // namespace

bool MessageBuilder::Buffer_Write_Environment(GamePlayer* player, const String& name, const String& filter,
                                              Buffer* out) {
    if (!out || !player) return false;
    const uint32_t count = player->GetEnvironmentVariableCount();
    VariableWriter writer(*out, GameManager::kMaxEnvironmentSize);
    OpenEnvironment(player->GetID(), name, count, writer);
    // Only a filter with '*' in it is matched as a pattern; another must equal the variable's
    // name.
    const bool wildcard = filter.Contains('*');
    for (uint32_t i = 0; i < count && !writer.Full(); ++i) {
        // One step for each variable, taken before the filter, so that a long list of which little
        // matches can still be cut short. The flag makes the writes that follow do nothing, and
        // the function answers false.
        if (!LongWork::Step()) writer.stopped = true;
        const String& variableName = player->GetEnvironmentVariableNameAt(i);
        if (!filter.IsEmpty()) {
            const bool match = wildcard ? variableName.MatchWildcard(filter.GetBuffer(), 0, true) : variableName == filter;
            if (!match) continue;
        }
        WriteVariableAndTell(player->GetEnvironmentVariableAt(i), variableName, writer);
    }
    // The closing tag counts against the room too, so whether the text is whole is known only
    // after it.
    writer.Add("</VE>");
    return !writer.Full();
}

bool MessageBuilder::Buffer_Write_Environment(uint32_t playerId, const String& name,
                                              const StringHashTable<AIVariable, 0>& variables, Buffer* out) {
    if (!out) return false;
    // The same limit and form as for a player's variables, but without a filter, and the work is
    // stepped only by the bytes written.
    VariableWriter writer(*out, GameManager::kMaxEnvironmentSize);
    OpenEnvironment(playerId, name, variables.GetCount(), writer);
    for (uint32_t i = 0; i < variables.GetCount() && !writer.Full(); ++i)
        WriteVariableAndTell(variables.GetAt(i), variables.GetKeyAt(i), writer);
    writer.Add("</VE>");
    return !writer.Full();
}

// ---- Binary frames ----

void MessageBuilder::SetFrameTag(const char tag[4]) {
    uint32_t word;
    // Copied as bytes here and in GetFrameTag, so tag[0] stays the first byte of the frame on any
    // machine.
    std::memcpy(&word, tag, 4);
    // Relaxed order is enough: the word is all there is to pass on, and no other data depends on
    // it.
    g_frameTag.store(word, std::memory_order_relaxed);
}

void MessageBuilder::GetFrameTag(char tag[4]) {
    const uint32_t word = g_frameTag.load(std::memory_order_relaxed);
    std::memcpy(tag, &word, 4);
}

void MessageBuilder::KVBIN_WriteHeader(Buffer* out, uint8_t kind, uint32_t length, uint32_t userId, uint32_t param) {
    if (!out) return;
    uint8_t header[kFrameHeaderSize];
    // The fields lie without padding: tag at 0, kind at 4, length at 5, user id at 9 and param at
    // 13, each number little-endian. The length counts what follows the header, not the header
    // itself.
    GetFrameTag(reinterpret_cast<char*>(header));
    header[4] = kind;
    SetU32(header + 5, length);
    SetU32(header + 9, userId);
    SetU32(header + 13, param);
    out->AddData(kFrameHeaderSize, header);
}

bool MessageBuilder::KVBIN_WriteMessageFrame(CommandBuffer* messages, uint32_t userId, uint32_t param,
                                             Buffer* destination) {
    if (!messages) return true;
    // Handles one record for each call, starting at the read cursor. True means the cursor has
    // moved past the record or to the end of the queue; false means the record is still there.
    const uint32_t start = messages->GetReadCursorPosition();
    const uint32_t used = messages->GetDataSize();
    // A record must lie whole within the queue: u16 size, then size bytes.
    if (start > used || used - start < 3) {
        // A rest too short for a size and a kind byte is given up: the cursor goes to the end, so
        // the same bytes are not tried again.
        messages->SetReadCursorPosition(used);
        return true;
    }
    const uint32_t size = messages->Read_uint16();
    const uint8_t kind = messages->Read_uint8();
    // The size does not count its own two bytes: a size of 5 makes a record of 7. In 32 bits the
    // largest, 65535 + 2, does not wrap.
    const uint32_t recordLength = size + 2;
    if (recordLength > used - start) {
        messages->SetReadCursorPosition(used);
        return true;
    }
    if (!destination) {
        // Without a destination the record is dropped, whatever its kind.
        messages->SetReadCursorPosition(start + recordLength);
        return true;
    }
    // Kind 0x11 goes out as an 'M' frame and 0x22 as a 'B' frame. Another kind writes nothing but
    // is still passed over below.
    if (kind == 0x11 || kind == 0x22) {
        KVBIN_WriteHeader(destination, kind == 0x11 ? 'M' : 'B', recordLength, userId, param);
        // Copied from start, so the receiver gets the record with its size field and kind byte.
        destination->AddData(recordLength, messages->GetData(start));
    }
    if (kind == 0x22) {
        // The cursor goes back to the record's start: unless the caller moves it, the next call
        // writes this record again.
        messages->SetReadCursorPosition(start);
        return false;
    }
    messages->SetReadCursorPosition(start + recordLength);
    return true;
}

bool MessageBuilder::KVBIN_WriteSessionCommand(GameManager* gameManager, uint32_t code, Buffer* destination) {
    if (!gameManager) return false;
    // From here on the answer is true even when nothing is written, as for an unknown code or a
    // join without a session; only a missing manager gives false.
    if (!destination) return true;
    const uint32_t userId = gameManager->GetLocalUserID();
    const uint32_t applicationId = gameManager->GetApplicationID();
    Buffer payload;
    switch (code) {
    case kSessionJoin: {
        const String name = CurrentSessionName();
        // Without a current session there is nothing to join, and the application frame is not
        // sent either.
        if (name.IsEmpty()) return true;
        Buffer_Write_uint32(&payload, applicationId);
        Buffer_Write_string(&payload, name.GetBuffer());
        AppendSessionFrame(destination, userId, code, &payload);
        // The application id follows the join as a frame of its own, although the join's payload
        // holds it too.
        AppendApplicationFrame(destination, userId, applicationId);
        break;
    }
    case kSessionLeave:
        AppendSessionFrame(destination, userId, code, nullptr);
        AppendApplicationFrame(destination, userId, applicationId);
        break;
    case kSessionApplication: AppendApplicationFrame(destination, userId, applicationId); break;
    case kSessionEnterScene: {
        Game* game = gameManager->GetGame();
        Scene* scene = game ? game->GetCurrentPlayerScene() : nullptr;
        // Scene id 0 is sent when the current player has no scene.
        Buffer_Write_uint32(&payload, scene ? scene->GetID() : 0);
        AppendSessionFrame(destination, userId, code, &payload);
        break;
    }
    case kSessionSoundDiffusionList: {
        Game* game = gameManager->GetGame();
        GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
        if (!player) return true;
        const uint32_t count = player->GetSoundDiffusionListUserCount();
        // A fixed 0, the count, then the ids: two users make a payload of 4 + 4 + 8 = 16 bytes. An
        // empty list is sent as well, with count 0.
        Buffer_Write_uint32(&payload, 0);
        Buffer_Write_uint32(&payload, count);
        for (uint32_t i = 0; i < count; ++i) Buffer_Write_uint32(&payload, player->GetSoundDiffusionListUserIDAt(i));
        AppendSessionFrame(destination, userId, code, &payload);
        break;
    }
    case kSessionPing:
        if (NetworkManager* network = gameManager->GetNetworkManager()) {
            // Restarts the connection's ping timer as the ping is written; a pong, otherwise the
            // same bare frame, leaves it alone.
            if (KVBINConnectionManager* bin = network->GetKVBINConnectionManager()) bin->ResetPingTimer();
        }
        AppendSessionFrame(destination, userId, code, nullptr);
        break;
    case kSessionLeaveScene:
    case kSessionPong: AppendSessionFrame(destination, userId, code, nullptr); break;
    default: break;
    }
    return true;
}

namespace {
// The stream-frame writer's copy of its source, which may be its destination (one per thread), made at its
// first frame. A pointer, not a Buffer: a thread_local with a destructor registers it with the C library at
// its first touch, a block whose refusal the C library answers with an abort (at the shutdown's release).
thread_local Buffer* t_streamFrameScratch = nullptr;
}  // namespace

bool MessageBuilder::KVBIN_WriteStreamFrame(Buffer* data, uint32_t userId, uint32_t param, uint32_t format,
                                            Buffer* destination) {
    if (!data) return true;
    if (!t_streamFrameScratch) Memory::Alloc(t_streamFrameScratch, true, __FILE__, __LINE__, MemoryTag::None);
    Buffer& scratch = *t_streamFrameScratch;
    // Copied before the destination is emptied: GameManager::UpdateSoundDiffusion passes one
    // buffer as both, and its voice would be lost otherwise.
    scratch = *data;
    const uint32_t n = scratch.GetDataSize();
    if (!destination) return true;
    // The frame replaces what the destination held, where the other frame writers append.
    destination->Empty(false);
    // The 8 covers the two words before the data: 160 bytes of voice give a length of 168.
    KVBIN_WriteHeader(destination, 'N', n + 8, userId, param);
    Buffer_Write_uint32(destination, n);
    // The voice sender packs the codec into the upper half and the rate into the lower: codec 2 at
    // 8000 Hz is 0x00021F40.
    Buffer_Write_uint32(destination, format);
    if (n) destination->AddData(n, scratch.GetData());
    return true;
}

void MessageBuilder::ReleaseStreamFrameScratch() {
    // Reaches only the calling thread's copy, so each thread that wrote stream frames must release
    // its own.
    if (t_streamFrameScratch) Memory::Free(t_streamFrameScratch, true);
}

uint32_t MessageBuilder::GetStreamFrameScratchSize() {
    // The allocated size, not the bytes in use; 0 on a thread that has no copy.
    return t_streamFrameScratch ? t_streamFrameScratch->GetAllocSize() : 0;
}

// ---- Little-endian helpers ----

void MessageBuilder::Buffer_Write_uint8(Buffer* out, uint32_t value) {
    if (!out) return;
    // Only the low 8 bits are kept: 0x1FF is written as 0xFF.
    const uint8_t byte = static_cast<uint8_t>(value);
    out->AddData(1, &byte);
}

void MessageBuilder::Buffer_Write_uint32(Buffer* out, uint32_t value) {
    if (!out) return;
    uint8_t bytes[4];
    SetU32(bytes, value);
    out->AddData(4, bytes);
}

void MessageBuilder::Buffer_Write_string(Buffer* out, const char* text) {
    if (!out) return;
    // Null is written like an empty string: length 1 and one zero byte.
    if (!text) text = "";
    // The length counts the closing zero, which is written too: "ab" gives 3 and then three bytes,
    // 7 in all.
    const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
    Buffer_Write_uint32(out, length);
    out->AddData(length, text);
}

uint8_t MessageBuilder::Buffer_Read_uint8(const Buffer* in, uint32_t offset) {
    // A read past the end answers 0, just as a stored 0 does; a caller that must tell them apart
    // has to check the size first.
    if (!in || offset >= in->GetDataSize()) return 0;
    return in->GetData()[offset];
}

uint32_t MessageBuilder::Buffer_Read_uint32(const Buffer* in, uint32_t offset) {
    // The offset is checked before the subtraction, which could wrap otherwise. In 10 bytes,
    // offset 6 is the last that can be read; 7 gives 0.
    if (!in || offset > in->GetDataSize() || in->GetDataSize() - offset < 4) return 0;
    const uint8_t* p = in->GetData() + offset;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint8_t MessageBuilder::CommandBuffer_Read_uint8(CommandBuffer* in) { return in ? in->Read_uint8() : 0; }
uint16_t MessageBuilder::CommandBuffer_Read_uint16(CommandBuffer* in) { return in ? in->Read_uint16() : 0; }
uint32_t MessageBuilder::CommandBuffer_Read_uint32(CommandBuffer* in) { return in ? in->Read_uint32() : 0; }
// A null queue gives an empty string rather than null, so the result can be used as text at once.
const char* MessageBuilder::CommandBuffer_Read_string(CommandBuffer* in) { return in ? in->Read_string() : ""; }

}  // namespace ClientCore
