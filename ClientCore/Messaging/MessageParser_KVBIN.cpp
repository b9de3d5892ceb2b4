// The readers of binary frames: splitting received bytes into frames, peeking at queued AI message
// records, and acting on received session and voice stream frames (main thread).

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameUser.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

namespace ClientCore {

using namespace EngineCore;

namespace {

constexpr uint32_t kHeader = MessageBuilder::kFrameHeaderSize;

uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

void PutU32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Offset of the next tag in bytes [from, size), or Buffer::kNotFound.
uint32_t FindTag(const Buffer& bytes, uint32_t from) {
    char tag[4];
    MessageBuilder::GetFrameTag(tag);
    return bytes.FindData(4, tag, from);
}

// Reads inside one frame's payload: every read is checked against the frame's end.
struct PayloadReader {
    const uint8_t* data;
    uint32_t at;
    uint32_t end;
    bool bad = false;

    uint8_t U8() {
        if (bad || end - at < 1) return Fail();
        return data[at++];
    }
    uint32_t Word() {
        if (bad || end - at < 4) return Fail();
        const uint32_t value = U32(data + at);
        at += 4;
        return value;
    }
    // A u32 length counting the NUL, then the characters and the NUL: the characters where they lie
    // ("" once bad).
    const char* TextInPlace() {
        const uint32_t length = Word();
        if (bad || length == 0 || length > end - at || data[at + length - 1] != 0) {
            Fail();
            return "";
        }
        const char* text = reinterpret_cast<const char*>(data + at);
        at += length;
        return text;
    }
    String Text() { return String(TextInPlace()); }
    uint32_t Remaining() const { return end - at; }
    uint8_t Fail() {
        bad = true;
        return 0;
    }
};

struct FrameHeader {
    uint8_t kind;
    uint32_t length;
    uint32_t userId;
    uint32_t param;
};

FrameHeader ReadHeader(const uint8_t* p) { return FrameHeader{p[4], U32(p + 5), U32(p + 9), U32(p + 13)}; }

// Applies one 'S' frame. False when its payload is malformed (nothing was changed then).
bool ApplySessionFrame(const FrameHeader& frame, const uint8_t* payload, NetworkManager* network, GameManager* game) {
    NetworkManager::NetworkInfos* infos = network->GetNetworkInfo();
    KVBINConnectionManager* bin = network->GetKVBINConnectionManager();
    const bool local = frame.userId == game->GetLocalUserID();
    PayloadReader reader{payload, 0, frame.length};
    switch (frame.param) {
    case kSessionPing:
        if (bin) bin->SendCommand(kSessionPong);
        break;
    case kSessionPong: {
        // Only a Pong that answers the Ping in flight measures a round trip: one that answers nothing
        // would count from an old Ping (or from start-up) and report a delay that grows without end.
        float delay = 0.0f;
        if (!bin || !bin->TakePingAnswer(delay)) break;
        if (NetworkManager::ServerInfos* server = network->GetCurrentServerInfo()) {
            server->currentPingDelay = delay;
            server->averagePingDelay = (server->averagePingDelay + server->currentPingDelay) * 0.5f;
        }
        break;
    }
    case kSessionJoin:
        if (local) {
            if (infos) infos->sessionStatus = 2;
            Game* running = game->GetGame();
            Scene* scene = running ? running->GetCurrentPlayerScene() : nullptr;
            if (scene && scene->GetID() != 0 && bin) bin->SendCommand(kSessionEnterScene);
        } else {
            game->AddPendingUser(frame.userId, 0);
        }
        break;
    case kSessionLeave:
        if (local) {
            if (infos) infos->sessionStatus = 0;
        } else {
            game->QueueUserRemoval(frame.userId);
        }
        break;
    case kSessionResetStates:
        if (infos) infos->serverStatus = infos->sessionStatus = 0;
        break;
    case kSessionEnterScene:
    case kSessionLeaveScene: {
        if (local) break;
        const uint32_t sceneId = frame.param == kSessionEnterScene ? reader.Word() : 0;
        if (reader.bad) return false;
        if (GameUser* user = game->GetGameUser(frame.userId)) user->SetSceneId(sceneId);
        else game->AddPendingUser(frame.userId, sceneId);
        break;
    }
    case kSessionApplication: {
        if (frame.length == 0) break;
        // Read the whole list before changing anything: a damaged list changes nothing. Entries past the
        // most a server record keeps are read over (what follows the list comes after them) and dropped.
        const uint32_t count = reader.Word();
        if (reader.bad || count > reader.Remaining() / 9) return false;
        Array<NetworkManager::SessionInfos, 0> list;
        for (uint32_t i = 0; i < count; ++i) {
            if (i >= NetworkManager::kMaxSessions) {
                reader.TextInPlace();
                reader.Word();
                if (reader.bad) return false;
                continue;
            }
            NetworkManager::SessionInfos entry;
            entry.name = reader.Text();
            entry.userCount = reader.Word();
            if (reader.bad || list.Add(entry) == 0xFFFFFFFFu) return false;
        }
        bool hasLocalUser = false;
        uint32_t localUser = 0;
        if (reader.Remaining() > 0 && reader.U8() == 'U') {
            localUser = reader.Word();
            if (reader.bad) return false;
            hasLocalUser = true;
        }
        if (count > list.GetCount()) network->GetSessionDrops().Add(count - list.GetCount());
        if (NetworkManager::ServerInfos* server = network->GetCurrentServerInfo()) {
            server->sessions.RemoveAll(false);
            for (uint32_t i = 0; i < list.GetCount(); ++i) {
                const uint32_t key = CRC32::Compute(list[i].name.GetBuffer());
                if (!server->sessions.Contains(key)) server->sessions.Add(key, list[i]);
            }
        }
        if (infos) {
            infos->serverStatus = infos->currentServerId != 0 ? 2 : 0;
            infos->sessionStatus = infos->currentSessionId != 0 ? 2 : 0;
        }
        if (hasLocalUser) game->RenameLocalUser(localUser);
        break;
    }
    default: break;
    }
    return true;
}

// Appends the AI message record of one frame's payload, whose size the caller checked; with user set, it
// becomes a message for that user. A record whose content is malformed is dropped in one line, here on the
// worker, so that the main thread only ever takes whole, sound records.
void AppendMessageRecord(CommandBuffer& messages, const uint8_t* payload, uint32_t length, const uint32_t* user) {
    const uint32_t start = messages.GetDataSize();
    if (length == 0 || !messages.AddData(length, payload)) return;
    uint8_t* records = messages.GetData(start);
    if (user) {
        records[2] = 0x11;
        PutU32(records + 3, *user);
    }
    bool cut = false;
    const uint32_t whole = MessageManager::CheckRawRecords(records, length, cut);
    if (whole == length) return;
    messages.SetDataSize(start + whole);
    Log::Error(116, "Malformed AI message record dropped");
}

}  // namespace

uint32_t MessageParser::KVBIN_ReadFrames(Buffer* received, CommandBuffer* messages, Buffer* sessions, Buffer* streams) {
    if (!received) return 0;
    const uint32_t size = received->GetDataSize();
    uint32_t consumed = 0;
    uint32_t p = FindTag(*received, 0);
    while (p != Buffer::kNotFound && size - p >= kHeader) {
        const uint8_t* at = received->GetData(p);
        const FrameHeader frame = ReadHeader(at);
        if (frame.length > kMaxFrameLength) {
            // No frame is that long: these are damaged bytes. Skip the tag and look for the next one. A
            // peer can send such headers without end, each with another length: they are counted.
            Log::NumberedErrorF(116, "Skipped %u more binary frames with a bad length",
                                "Binary frame with a bad length (%u bytes) skipped", frame.length);
            consumed = p + 4;
            p = FindTag(*received, consumed);
            continue;
        }
        if (size - p - kHeader < frame.length) break;  // incomplete: waits for more bytes
        const uint8_t* payload = at + kHeader;
        switch (frame.kind) {
        case 'S':
            if (sessions) sessions->AddData(kHeader + frame.length, at);
            break;
        case 'N':
            if (streams) streams->AddData(kHeader + frame.length, at);
            break;
        case 'M':
        case 'B':
        case 'C':
            // One whole record, whose size field counts the rest of the payload: the message queue holds
            // nothing but whole records, so it can be taken in parts. A relay is rewritten as a message for
            // the user the header names, so its record needs its size, kind and id.
            if (frame.length < (frame.kind == 'M' ? 2u : 7u) || 2u + ReadLittle16(payload) != frame.length) {
                Log::Error(116, "Malformed AI message frame dropped");
                break;
            }
            if (messages) AppendMessageRecord(*messages, payload, frame.length, frame.kind == 'M' ? nullptr : &frame.param);
            break;
        default: break;
        }
        consumed = p + kHeader + frame.length;
        p = FindTag(*received, consumed);
    }
    // Bytes that hold no tag can never start a frame: keep only what could be the start of one.
    if (p == Buffer::kNotFound && size - consumed > 3) consumed = size - 3;
    return consumed;
}

bool MessageParser::KVBIN_GetMessageTarget(CommandBuffer* messages, uint32_t& target) {
    if (!messages) return false;
    const uint32_t start = messages->GetReadCursorPosition();
    if (start > messages->GetDataSize() || messages->GetDataSize() - start < 4) return false;
    messages->Read_uint16();
    const uint8_t kind = messages->Read_uint8();
    const uint32_t id = messages->Read_uint32();
    messages->SetReadCursorPosition(start);
    messages->ClearReadError();
    if (kind == 0x11) {
        if (id == target) return false;
        target = id;
        return true;
    }
    if (kind == 0x22) {
        target = id;
        return true;
    }
    return false;
}

uint32_t MessageParser::KVBIN_GetNativeCallKey(CommandBuffer* messages, String& key, uint8_t& count) {
    if (!messages) return 0;
    const uint32_t start = messages->GetReadCursorPosition();
    if (start > messages->GetDataSize() || messages->GetDataSize() - start < 4) return 0;
    messages->Read_uint16();
    uint32_t after = 0;
    if (messages->Read_uint8() == 0x11) {
        messages->Read_uint32();
        key = messages->Read_string();
        count = messages->Read_uint8();
        messages->Read_uint8();
        key += messages->Read_string();
        after = messages->HasReadError() ? 0 : messages->GetReadCursorPosition();
    }
    messages->SetReadCursorPosition(start);
    messages->ClearReadError();
    return after;
}

bool MessageParser::KVBIN_ProcessSessionFrames(CommandBuffer* frames, NetworkManager* networkManager,
                                               uint32_t budget) {
    GameManager* game = networkManager ? networkManager->GetGameManager() : nullptr;
    if (!game || !frames) return false;
    KVBINConnectionManager* bin = networkManager->GetKVBINConnectionManager();
    const uint32_t size = frames->GetDataSize();
    uint32_t cursor = frames->GetReadCursorPosition();
    if (cursor > size) cursor = size;
    uint64_t applied = 0;
    while (size - cursor >= 5) {
        const uint32_t p = FindTag(*frames, cursor);
        if (p == Buffer::kNotFound || size - p < kHeader) break;
        const FrameHeader frame = ReadHeader(frames->GetData(p));
        const uint32_t payloadStart = p + kHeader;
        if (frame.kind != 'S') {
            cursor = payloadStart;
            continue;
        }
        if (frame.length > size - payloadStart) {
            // The splitter hands over whole frames only; a frame running past the data is damaged.
            Log::Error(116, "Malformed session frame dropped");
            cursor = size;
            break;
        }
        // The budget is spent: the rest waits for the next call.
        if (applied != 0 && applied + kHeader + frame.length > budget) break;
        applied += kHeader + frame.length;
        if (bin) bin->ResetIdleTimeOut();
        if (!ApplySessionFrame(frame, frames->GetData(payloadStart), networkManager, game))
            Log::Error(116, "Malformed session frame dropped");
        cursor = payloadStart + frame.length;
    }
    if (cursor >= size) frames->Empty(false);
    else frames->RemoveLeft(cursor);
    frames->SetReadCursorPosition(0);
    return true;
}

bool MessageParser::KVBIN_ProcessStreamFrames(Buffer* bytes, NetworkManager* networkManager, uint32_t budget) {
    GameManager* game = networkManager ? networkManager->GetGameManager() : nullptr;
    if (!game || !bytes) return false;
    KVBINConnectionManager* bin = networkManager->GetKVBINConnectionManager();
    const uint32_t size = bytes->GetDataSize();
    uint32_t position = 0;
    uint64_t passed = 0;
    while (size - position > 4) {
        const uint32_t p = FindTag(*bytes, position);
        if (p == Buffer::kNotFound) {
            // Bytes that hold no tag can never start a frame: keep only what could be the start of one.
            if (size - position > 3) position = size - 3;
            break;
        }
        if (size - p < kHeader) {
            position = p;
            break;
        }
        const FrameHeader frame = ReadHeader(bytes->GetData(p));
        const uint32_t payloadStart = p + kHeader;
        // The budget is spent: the rest waits for the next call.
        const uint64_t frameBytes = kHeader + uint64_t{frame.length <= kMaxFrameLength ? frame.length : 0};
        if (passed != 0 && passed + frameBytes > budget) break;
        passed += frameBytes;
        if (frame.kind != 'N') {
            // Another kind is passed over whole once it is all here.
            if (frame.length > kMaxFrameLength) position = p + 4;
            else if (frame.length > size - payloadStart) break;
            else position = payloadStart + frame.length;
            continue;
        }
        if (bin) bin->ResetIdleTimeOut();
        if (frame.length < 8 || frame.length > kMaxFrameLength) {
            Log::Error(116, "Malformed stream frame dropped");
            position = p + 4;
            continue;
        }
        if (size - payloadStart < 8) break;
        const uint8_t* payload = bytes->GetData(payloadStart);
        const uint32_t n = U32(payload);
        const uint32_t format = U32(payload + 4);
        if (n > frame.length - 8) {
            Log::Error(116, "Malformed stream frame dropped");
            position = p + 4;
            continue;
        }
        if (size - payloadStart - 8 < n) break;  // the voice data is not all here yet
        position = payloadStart + frame.length > size ? size : payloadStart + frame.length;
        if (GameUser* user = game->GetGameUser(frame.userId))
            user->PushVoiceData(payload + 8, n, static_cast<uint16_t>(format & 0xFFFF),
                                static_cast<uint8_t>((format >> 16) & 0xFF));
    }
    if (position >= size) bytes->Empty(false);
    else bytes->RemoveLeft(position);
    return true;
}

}  // namespace ClientCore
