// The game manager's outgoing-message hook, its native handlers and the hooks it installs on a game.

#include "ClientCore/Game/GameManager.h"

#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstring>

namespace ClientCore {

using namespace EngineCore;

namespace {

// Reads the little-endian arguments of one record between p and end; nothing is read past end.
class ArgumentReader {
public:
    ArgumentReader(const uint8_t* data, uint32_t p, uint32_t end) : m_data(data), m_p(p), m_end(end) {}
    // Testing m_p <= m_end first keeps the unsigned subtraction from wrapping, and comparing the
    // remainder avoids an overflow in m_p + n.
    bool Has(uint32_t n) const { return m_p <= m_end && m_end - m_p >= n; }
    // Does no bounds check itself, so callers must have Has(n) succeed first. n may be at most 4,
    // the width of the result. Bytes 0x34 0x12 with n = 2 give 0x1234.
    uint32_t Take(uint32_t n) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(m_data[m_p + i]) << (8 * i);
        m_p += n;
        return value;
    }
    // The length prefix counts the terminating zero, so "ab" is stored with length 3. A zero
    // length, a length past the end or a missing terminator gives nullptr. The result points into
    // the message data and is valid only as long as that data is.
    const char* TakeString() {
        if (!Has(4)) return nullptr;
        const uint32_t n = Take(4);
        if (n == 0 || !Has(n) || m_data[m_p + n - 1] != 0) return nullptr;
        const char* text = reinterpret_cast<const char*>(m_data + m_p);
        m_p += n;
        return text;
    }

private:
    const uint8_t* m_data;
    uint32_t m_p;
    uint32_t m_end;
};

// Widths of the integer tags 2 to 7 and whether they are signed.
bool DecodeArgument(ArgumentReader& reader, GameManager::ExternalAIVariable& slot) {
    // False means that the record ended too early or a string was malformed; the caller then
    // stops, because the position of the next argument is unknown.
    if (!reader.Has(1)) return false;
    const uint32_t tag = reader.Take(1);
    static const uint32_t kWidth[8] = {0, 1, 1, 1, 2, 2, 4, 4};
    switch (tag) {
    case 1:
        if (!reader.Has(1)) return false;
        slot.SetType(GameManager::ExternalAIVariable::kBoolean);
        slot.SetBooleanValue(reader.Take(1) != 0);
        return true;
    case 2: case 3: case 4: case 5: case 6: case 7: {
        const uint32_t width = kWidth[tag];
        if (!reader.Has(width)) return false;
        const uint32_t raw = reader.Take(width);
        float value = static_cast<float>(raw);
        // Take zero-extends, so the signed tags must be narrowed before conversion: byte 0xFF
        // becomes -1 under tag 2 but 255 under tag 3.
        if (tag == 2) value = static_cast<float>(static_cast<int8_t>(raw));
        else if (tag == 4) value = static_cast<float>(static_cast<int16_t>(raw));
        else if (tag == 6) value = static_cast<float>(static_cast<int32_t>(raw));
        slot.SetType(GameManager::ExternalAIVariable::kNumber);
        slot.SetNumberValue(value);
        return true;
    }
    case 8: {
        if (!reader.Has(4)) return false;
        const uint32_t bits = reader.Take(4);
        float value;
        // Copies the bit pattern instead of converting the integer, so 0x3F800000 becomes 1.0.
        std::memcpy(&value, &bits, sizeof(value));
        slot.SetType(GameManager::ExternalAIVariable::kNumber);
        slot.SetNumberValue(value);
        return true;
    }
    case 9: {
        const char* text = reader.TakeString();
        if (!text) return false;
        slot.SetType(GameManager::ExternalAIVariable::kString);
        slot.SetStringValue(text);
        return true;
    }
    case 10:
        // An object reference carries a token that means nothing to the host: skipped, the slot unchanged.
        if (!reader.Has(4)) return false;
        reader.Take(4);
        return true;
    default:
        return true;
    }
}

}  // namespace

// Handlers are looked up by model and handler name joined into one key, with null counting as
// empty. Registering an existing key fails and keeps the first handler.
bool GameManager::RegisterNativeHandler(const char* model, const char* handler, NativeHandler function,
                                        void* userData) {
    String key(model ? model : "");
    key += handler ? handler : "";
    if (m_nativeHandlers.Contains(key) || !m_nativeHandlers.Add(key, function)) return false;
    if (!m_nativeHandlerData.Add(key, userData)) {
        // Undoes the first insertion so that the function and user data tables hold the same keys.
        m_nativeHandlers.Remove(key);
        return false;
    }
    return true;
}

// Has two routes: with a session connected and a target found, the message is framed and sent over
// the network; otherwise a matching native handler is called locally. Only the network route can
// return true.
bool GameManager::HandleOutgoingMessage(CommandBuffer* messages) {
    if (!messages || messages->IsEmpty()) return false;
    uint32_t target = GetLocalUserID();
    if (IsSessionConnected() && MessageParser::KVBIN_GetMessageTarget(messages, target)) {
        const bool consumed = MessageBuilder::KVBIN_WriteMessageFrame(messages, GetLocalUserID(), target, &m_outgoingFrames);
        KVBINConnectionManager* bin = m_networkManager ? m_networkManager->GetKVBINConnectionManager() : nullptr;
        if (bin && !m_outgoingFrames.IsEmpty()) bin->SendMessages(m_outgoingFrames);
        // The frame buffer is a member reused between messages; without this, frames already
        // handled would be sent again with the next message.
        m_outgoingFrames.Empty(false);
        return consumed;
    }
    if (m_nativeHandlers.IsEmpty()) return false;

    const uint32_t start = messages->GetReadCursorPosition();
    const uint32_t size = messages->GetDataSize();
    if (start > size || size - start < 2) return false;
    // The 16-bit length excludes its own two bytes: a record starting at 10 with length 20 ends at
    // 32.
    const uint32_t recordEnd = start + 2 + ReadLittle16(messages->GetData(start));
    String key;
    uint8_t count = 0;
    const uint32_t p = MessageParser::KVBIN_GetNativeCallKey(messages, key, count);
    // A record without a handler name, or one whose name runs past the record, calls nothing.
    if (p == 0 || count == 0 || recordEnd > size || p > recordEnd) return false;
    NativeHandler* function = m_nativeHandlers.Get(key);
    if (!function || !*function) return false;
    void* const* data = m_nativeHandlerData.Get(key);
    void* userData = data ? *data : nullptr;

    // count includes the handler name, so a count of 3 means two arguments. The check above rules
    // out 0, which would wrap here. The cap bounds the writes to m_nativeArguments.
    uint32_t arguments = count - 1u;
    if (arguments > kMaxNativeArguments) arguments = kMaxNativeArguments;
    ArgumentReader reader(messages->GetData(), p, recordEnd);
    for (uint32_t i = 0; i < arguments; ++i)
        if (!DecodeArgument(reader, m_nativeArguments[i])) {
            // Only the arguments decoded before the failure are passed on: if the third one fails,
            // the handler still runs, with a count of 2.
            arguments = i;
            break;
        }
    (*function)(static_cast<uint8_t>(arguments), m_nativeArguments, userData);
    // The message still goes on to the user's AI.
    return false;
}

// ---- Hooks ----

bool GameManager::OnSaveEnvironment(GamePlayer* player, const String& name, void* userData) {
    // The hooks are static-style callbacks that get their GameManager through userData; a null
    // pointer reports failure instead of being dereferenced.
    return userData && static_cast<GameManager*>(userData)->SaveEnvironment(player, name);
}

bool GameManager::OnLoadEnvironment(GamePlayer* player, const String& name, void* userData) {
    return userData && static_cast<GameManager*>(userData)->LoadEnvironment(player, name);
}

bool GameManager::OnSaveEnvironmentVariable(GamePlayer* player, const String& name, const String& variable,
                                            void* userData) {
    return userData && static_cast<GameManager*>(userData)->SaveEnvironmentVariable(player, name, variable);
}

bool GameManager::OnLoadEnvironmentVariable(GamePlayer* player, const String& name, const String& variable,
                                            void* userData) {
    return userData && static_cast<GameManager*>(userData)->LoadEnvironmentVariable(player, name, variable);
}

bool GameManager::OnWritePlayerFile(GamePlayer* player, const String& fileName, const Buffer& bytes, void* userData) {
    return userData && static_cast<GameManager*>(userData)->WritePlayerFile(player, fileName, bytes);
}

// Returns 1 only when HandleOutgoingMessage consumed the message; 0 also covers a null userData
// and messages passed to a native handler.
int GameManager::OnMessage(CommandBuffer& messages, void* userData) {
    return userData && static_cast<GameManager*>(userData)->HandleOutgoingMessage(&messages) ? 1 : 0;
}

}  // namespace ClientCore
