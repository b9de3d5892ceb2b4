#pragma once
// Stateless readers of everything the client receives: HTTP response headers, the variable and
// environment XML form, the network configuration document, and binary frames with the handling of
// received session and stream frames. Everything read here comes from outside: every length is checked
// against what remains before it is used, and bad input is dropped with a log line.

#include "ClientCore/Network/HTTP/HTTPResponseCallback.h"

#include <cstdint>

namespace EngineCore {
class AIVariable;
class Buffer;
class CommandBuffer;
class Game;
class String;
template <typename V, uint8_t Tag> class StringHashTable;
class XMLEntityTable;
class XMLNode;
struct ParseInfo;
}  // namespace EngineCore

namespace ClientCore {

class NetworkManager;

class MessageParser {
public:
    /// Response header fields (single bits; 8 does not occur). Fields are named at the start of a line, in
    /// any case.
    enum HTTPHeaderField : uint32_t {
        kStatus = 1,          // bool: the status line's code is 200, whatever its reason text
        kSetCookie = 2,       // String
        kContentLength = 4,   // int32_t
        kLastModified = 16,   // String
        kETag = 32,           // String
        kTransferCoding = 64, // bool: the value is "chunked"
    };

    // ---- HTTP ----
    /// Splits received at the end of the response header, its first empty line (ended by CR LF or by LF
    /// alone): header := the bytes up to and with the empty line, body := the rest. False (nothing
    /// changed) while the end has not arrived.
    static bool HTTP_Split_Response(const EngineCore::Buffer& received, EngineCore::String& header,
                                    EngineCore::Buffer& body);
    /// Reads one field into out (bool*, String* or int32_t* by kind): its value up to the line end or the
    /// first ";", without the spaces, double quotes and ";" around it. False when the header is empty, out
    /// is null, the kind is unknown or the field is absent or malformed (Status always reads).
    static bool HTTP_Read_HeaderField(const EngineCore::String& header, uint32_t field, void* out);
    /// The status code of a response header's status line ("HTTP/1.1 204 No Content" gives 204); 0 when
    /// the header does not start with one.
    static uint32_t HTTP_Read_StatusCode(const EngineCore::String& header);
    /// The value of the field name (its case ignored, at the start of a line after the status line),
    /// without the spaces and tabs around it; false when the header has no such field.
    static bool HTTP_Find_Field(const EngineCore::String& header, const char* name, EngineCore::String& value);
    /// The text of the field name (found as HTTP_Find_Field does) as it stands: from right after its colon
    /// to its line end, blanks kept, without the CR of a CR LF (what the cache records and compares); false
    /// when the header has no such field or its line has no end.
    static bool HTTP_Find_FieldText(const EngineCore::String& header, const char* name, EngineCore::String& value);
    /// Whether a response header reads as one answer, the same for every reader of its fields: no NUL byte
    /// and no CR that ends no line (either hides what follows from one reader and not another), every line
    /// after the status line a field (a name, blanks allowed before its colon), none folded onto the line
    /// before it (a line that begins with a blank), Content-Length a decimal number and given once (or
    /// repeated with the same number), Transfer-Encoding and Content-Encoding given once each. Null when it
    /// does; else why not, a static text.
    static const char* HTTP_Check_Header(const EngineCore::String& header);

    /// Where the decoding of a body in chunked transfer coding stands, carried from one call to the next.
    struct HTTPChunkedState {
        uint8_t step = 0;
        uint32_t remaining = 0;  // data bytes left in the current chunk (or the size being read)
        uint32_t digits = 0;     // significant digits of the size being read
        uint32_t lineBytes = 0;  // bytes of the current size or trailer line
        uint32_t trailerBytes = 0;
    };
    enum class HTTPChunkedResult : uint8_t { kMore, kDone, kBroken };
    /// Longest chunk-size line (with its extensions) and longest trailer accepted.
    static constexpr uint32_t kMaxChunkLineBytes = 4096;
    static constexpr uint32_t kMaxChunkTrailerBytes = 64u << 10;
    /// Decodes count bytes of a chunked body, appending the data to out (at most count bytes per call):
    /// kDone once the last chunk and its trailer have come (later bytes are ignored), kBroken on bytes
    /// that are not chunked coding (or a size line, chunk size or trailer beyond its bound), else kMore.
    static HTTPChunkedResult HTTP_Decode_Chunked(HTTPChunkedState& state, const uint8_t* data, uint32_t count,
                                                 EngineCore::Buffer& out);
    /// Most variables an environment (VE) element of a network configuration keeps: the rest are dropped
    /// while the answer is read, and told in one line.
    static constexpr uint32_t kMaxEnvironmentVariables = 4096;
    /// Sets the limits a network configuration is read with: an environment element keeps
    /// kMaxEnvironmentVariables variables, the server list its first NetworkManager::kMaxServers entries
    /// and the user list its first GameManager::kMaxUsers; the rest of each list is dropped while the
    /// answer is read (and counted), so that a huge list costs only its reading.
    static void LimitNetworkConfigurationLists(EngineCore::ParseInfo& info);
    /// The response callback that reads a network configuration.
    static HTTPResponseCallback GetNetworkConfigurationCallback();
    /// Reads a network configuration response (user2: the network manager); see the source. An answer
    /// whose user1 is not null (a value naming it, NetworkManager::NewAnswerToken) is parsed away from the
    /// main thread: the callback answers -16 until its document is ready.
    static int32_t HTTP_Read_NetworkConfiguration(const uint8_t* data, int32_t size, uint32_t contentLength,
                                                  bool complete, const char* headerText, void* user1, void* user2);

    // ---- Variable XML ----
    /// The entities of documents that carry variables (environments, network configurations): the five
    /// of XML and the character references of tab, LF and CR, which the writer uses so that white space at
    /// the ends of a text comes back as it was saved.
    static const EngineCore::XMLEntityTable& GetVariableEntities();
    /// Reads a V (or Var) element into out; answers the variable's name ("" when none).
    static EngineCore::String XMLNode_Read_Variable(EngineCore::AIVariable* out, const EngineCore::XMLNode* node);
    /// Fills the environment of the player a VE element names; false when no such player exists, and false,
    /// told, the environment as it was, when the heap refused a block of the variables read.
    static bool XMLNode_Read_Environment(const EngineCore::XMLNode* node, EngineCore::Game* game);
    /// Stores the variables of the V elements under node (those selected, when selected names a variable or
    /// a pattern with '*'; nil ones too with keepNil) in variables, status 0, in ascending name order (the
    /// later of two of one name wins). False when the heap refused a block on the way: variables may then
    /// hold a part, to be thrown away.
    static bool XMLNode_Read_Variables(const EngineCore::XMLNode* node, const EngineCore::String* selected, bool keepNil,
                                       EngineCore::StringHashTable<EngineCore::AIVariable, 0>& variables);
    /// Whether the variable name is selected by variable: a pattern with '*', or the same name.
    static bool IsSelectedVariable(const EngineCore::String& name, const EngineCore::String& variable);

    // ---- Binary frames ----
    /// Longest frame payload accepted; a longer length marks damaged bytes.
    static constexpr uint32_t kMaxFrameLength = 1u << 20;
    /// Splits the complete frames at the front of received into the message, session and stream buffers
    /// (stream may be null); answers how many leading bytes were consumed.
    static uint32_t KVBIN_ReadFrames(EngineCore::Buffer* received, EngineCore::CommandBuffer* messages,
                                     EngineCore::Buffer* sessions, EngineCore::Buffer* streams);
    /// True when the record at the cursor goes to the server; target gets its user or scene id.
    static bool KVBIN_GetMessageTarget(EngineCore::CommandBuffer* messages, uint32_t& target);
    /// For a one-user record at the cursor: key := AI model name + first (handler) argument, count := the
    /// argument count; answers the position after the handler name, 0 otherwise.
    static uint32_t KVBIN_GetNativeCallKey(EngineCore::CommandBuffer* messages, EngineCore::String& key,
                                           uint8_t& count);
    /// Applies the received session frames from the read cursor on, as many as fit in budget bytes (at
    /// least one); the rest stays for the next call. False without a network manager or game manager.
    static bool KVBIN_ProcessSessionFrames(EngineCore::CommandBuffer* frames, NetworkManager* networkManager,
                                           uint32_t budget = 0xFFFFFFFFu);
    /// Hands received voice frames to their users, passing as many frames as fit in budget bytes (at least
    /// one); incomplete frames and the rest stay for the next call.
    static bool KVBIN_ProcessStreamFrames(EngineCore::Buffer* bytes, NetworkManager* networkManager,
                                          uint32_t budget = 0xFFFFFFFFu);
};

}  // namespace ClientCore
