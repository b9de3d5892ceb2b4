#pragma once
// Stateless writers of everything the client sends: HTTP/1.0 request texts and their header blocks,
// the variable and environment XML form of script values, and the frames of the binary protocol, with
// the little-endian read and write helpers that the frame code shares. Writers append to the caller's
// buffer and never clear it first (the stream-frame writer excepted, which replaces its destination).

#include <cstdint>

namespace EngineCore {
class AIVariable;
class Buffer;
class CommandBuffer;
class GamePlayer;
class String;
template <typename V, uint8_t Tag> class StringHashTable;
}  // namespace EngineCore

namespace ClientCore {

class GameManager;

class MessageBuilder {
public:
    // ---- HTTP request texts ----
    /// headers := the form header block without a length (GET requests).
    static void HTTP_Write_FormHeaders(const EngineCore::String& cookie, bool lf, EngineCore::String& headers);
    /// headers := the form header block with the byte count of formBody; formBody is appended to body.
    static void HTTP_Write_FormHeadersWithLength(const EngineCore::String& cookie, const EngineCore::Buffer& formBody,
                                                 bool lf, EngineCore::String& headers, EngineCore::Buffer& body);
    /// Appends the one-part multipart body to body, then headers := the multipart header block.
    static void HTTP_Write_MultipartFile(const EngineCore::String& cookie, const EngineCore::Buffer& fileData,
                                         const EngineCore::String& fileName, bool lf, EngineCore::String& headers,
                                         EngineCore::Buffer& body);
    /// Appends count bytes as application/x-www-form-urlencoded text: ASCII letters, digits and "*-._" as
    /// they are, the blank as "+", every other byte as "%XX" (upper-case hexadecimal).
    static void HTTP_Write_FormEncoded(const void* bytes, uint32_t count, EngineCore::Buffer& out);
    /// Appends the GET request text for url to out, which asks for the URI the request is for and names its
    /// host as PackURI::HTTPRequestParts makes them (never as url is spelled); false (nothing written) for a
    /// null out.
    static bool HTTP_Write_GetRequest(const EngineCore::String& url, const EngineCore::String& headers,
                                      EngineCore::Buffer* out);
    /// Appends the POST request text for url (as HTTP_Write_GetRequest) and the body bytes to out; false for a
    /// null out.
    static bool HTTP_Write_PostRequest(const EngineCore::String& url, const EngineCore::String& headers,
                                       const EngineCore::Buffer& body, EngineCore::Buffer* out);

    // ---- Variable XML ----
    /// Appends one V element for the variable (its name attribute only when name is not empty).
    static void Buffer_Write_Variable(const EngineCore::AIVariable& variable, const EngineCore::String& name,
                                      EngineCore::Buffer* out);
    /// Appends the player's environment as one VE element; false when out or player is null, and when the
    /// element would pass GameManager::kMaxEnvironmentSize bytes or the work it is written in must end
    /// (LongWork): the writing stops there, and what it left in out is no whole element. An environment's
    /// text is checked against that size as it is written, so a larger one costs no more than that size.
    static bool Buffer_Write_Environment(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                         EngineCore::Buffer* out);
    /// The same with only the variables whose names match filter (a wildcard pattern when it holds "*").
    static bool Buffer_Write_Environment(EngineCore::GamePlayer* player, const EngineCore::String& name,
                                         const EngineCore::String& filter, EngineCore::Buffer* out);
    /// Appends one VE element of that player id and environment name holding every variable of the table;
    /// false as above.
    static bool Buffer_Write_Environment(uint32_t playerId, const EngineCore::String& name,
                                         const EngineCore::StringHashTable<EngineCore::AIVariable, 0>& variables,
                                         EngineCore::Buffer* out);

    // ---- Binary frames ----
    /// Size of a frame header: tag, kind, length, user id, parameter.
    static constexpr uint32_t kFrameHeaderSize = 17;
    /// The 4-byte tag that opens every frame: "SMN3" (player mode, the default) or "SMS3" (edition mode).
    static void SetFrameTag(const char tag[4]);
    static void GetFrameTag(char tag[4]);

    /// Frames the AI message record at the read cursor ('M' for a one-user record, 'B' for a scene record).
    /// True when the record was consumed (cursor past it); a scene record stays (cursor back, false).
    static bool KVBIN_WriteMessageFrame(EngineCore::CommandBuffer* messages, uint32_t userId, uint32_t param,
                                        EngineCore::Buffer* destination);
    /// Appends the frame(s) of one session command; false only without a game manager.
    static bool KVBIN_WriteSessionCommand(GameManager* gameManager, uint32_t code, EngineCore::Buffer* destination);
    /// Replaces destination's content by one 'N' frame around data's bytes (data may be destination). The
    /// bytes are copied aside first, into a scratch buffer of the calling thread that calls share.
    static bool KVBIN_WriteStreamFrame(EngineCore::Buffer* data, uint32_t userId, uint32_t param, uint32_t format,
                                       EngineCore::Buffer* destination);
    /// Gives back the storage of the calling thread's stream-frame scratch (when a game is unloaded).
    static void ReleaseStreamFrameScratch();
    /// Bytes of storage that the calling thread's stream-frame scratch holds.
    static uint32_t GetStreamFrameScratchSize();
    /// Appends a frame header with the current tag.
    static void KVBIN_WriteHeader(EngineCore::Buffer* out, uint8_t kind, uint32_t length, uint32_t userId,
                                  uint32_t param);

    // ---- Little-endian helpers ----
    static void Buffer_Write_uint8(EngineCore::Buffer* out, uint32_t value);
    static void Buffer_Write_uint32(EngineCore::Buffer* out, uint32_t value);
    /// u32 (characters + 1), the characters and their NUL (a null text writes as "").
    static void Buffer_Write_string(EngineCore::Buffer* out, const char* text);
    /// The byte / u32 at offset; 0 when it does not lie within the used bytes.
    static uint8_t Buffer_Read_uint8(const EngineCore::Buffer* in, uint32_t offset);
    static uint32_t Buffer_Read_uint32(const EngineCore::Buffer* in, uint32_t offset);
    /// Reads at the cursor and advances it (past the end: 0 and the buffer's read-error flag).
    static uint8_t CommandBuffer_Read_uint8(EngineCore::CommandBuffer* in);
    static uint16_t CommandBuffer_Read_uint16(EngineCore::CommandBuffer* in);
    static uint32_t CommandBuffer_Read_uint32(EngineCore::CommandBuffer* in);
    static const char* CommandBuffer_Read_string(EngineCore::CommandBuffer* in);
};

/// Session command codes (the param of an 'S' frame).
enum SessionCommand : uint32_t {
    kSessionJoin = 1,
    kSessionLeave = 2,
    kSessionApplication = 4,
    kSessionEnterScene = 16,
    kSessionLeaveScene = 32,
    kSessionSoundDiffusionList = 64,
    kSessionPing = 256,
    kSessionPong = 512,
    kSessionResetStates = 1024,
};

}  // namespace ClientCore
