// Binary frames: the writers' exact bytes, the splitter, the record peeks, and hostile byte streams.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "support/FakeClock.h"
#include "support/KVBINTestPeer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace EngineCore;
using ClientCore::GameManager;
using ClientCore::MessageBuilder;
using ClientCore::MessageParser;
using TestSupport::KVBINTestPeer;

namespace {

std::string Text(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetDataSize()); }
void Put(Buffer& b, const std::string& s) { b.AddData(static_cast<uint32_t>(s.size()), s.data()); }
std::string U32(uint32_t v) { return KVBINTestPeer::U32(v); }
std::string Frame(char kind, uint32_t user, uint32_t param, const std::string& payload, const char* tag = "SMN3") {
    return KVBINTestPeer::Frame(kind, user, param, payload, tag);
}

// A one-user record (kind 0x11) for user with a model name and one string argument.
std::string UserRecord(uint32_t user, const std::string& model, const std::string& handler) {
    std::string body = std::string(1, '\x11') + U32(user) + KVBINTestPeer::Str(model) + std::string(1, '\x01') +
                       std::string(1, '\x09') + KVBINTestPeer::Str(handler);
    const uint16_t size = static_cast<uint16_t>(body.size());
    return std::string(1, static_cast<char>(size & 0xFF)) + std::string(1, static_cast<char>(size >> 8)) + body;
}

// A scene record (kind 0x22) for the users of a scene, with a model name and a handler.
std::string SceneRecord(uint32_t scene) {
    std::string body = std::string(1, '\x22') + U32(scene) + KVBINTestPeer::Str("M") + std::string(1, '\x01') +
                       std::string(1, '\x09') + KVBINTestPeer::Str("onX");
    return std::string(1, static_cast<char>(body.size())) + std::string(1, '\0') + body;
}

class BinaryFrames : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBuilder::SetFrameTag("SMN3");
        game.SetLocalUserID(7);
        game.SetApplicationID(5);
    }
    void TearDown() override { MessageBuilder::SetFrameTag("SMN3"); }
    std::string Command(uint32_t code) {
        Buffer out;
        EXPECT_TRUE(MessageBuilder::KVBIN_WriteSessionCommand(&game, code, &out));
        return Text(out);
    }
    GameManager game;
};

TEST_F(BinaryFrames, SessionCommandBytes) {
    EXPECT_EQ(Command(ClientCore::kSessionPing), std::string("SMN3S\0\0\0\0\x07\0\0\0\0\x01\0\0", 17));
    EXPECT_EQ(Command(ClientCore::kSessionPong), Frame('S', 7, 512, ""));
    EXPECT_EQ(Command(ClientCore::kSessionApplication), Frame('S', 7, 4, U32(5)));
    EXPECT_EQ(Command(ClientCore::kSessionLeave), Frame('S', 7, 2, "") + Frame('S', 7, 4, U32(5)));
    EXPECT_EQ(Command(ClientCore::kSessionLeave).size(), 38u);
    EXPECT_EQ(Command(ClientCore::kSessionEnterScene), Frame('S', 7, 16, U32(0)));  // no game: scene 0
    EXPECT_EQ(Command(ClientCore::kSessionLeaveScene), Frame('S', 7, 32, ""));
    // Without a selected session (no kernel record here) a Join writes nothing; unknown codes nothing.
    EXPECT_EQ(Command(ClientCore::kSessionJoin), "");
    EXPECT_EQ(Command(ClientCore::kSessionSoundDiffusionList), "");
    EXPECT_EQ(Command(3), "");
    Buffer out;
    EXPECT_FALSE(MessageBuilder::KVBIN_WriteSessionCommand(nullptr, ClientCore::kSessionPing, &out));
}

TEST_F(BinaryFrames, EditionModeTag) {
    MessageBuilder::SetFrameTag("SMS3");
    EXPECT_EQ(Command(ClientCore::kSessionPong), Frame('S', 7, 512, "", "SMS3"));
    // A client in edition mode does not see player-mode frames, and the reverse.
    Buffer received;
    Put(received, Frame('S', 1, 256, ""));
    CommandBuffer messages;
    Buffer sessions;
    MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, nullptr);
    EXPECT_TRUE(sessions.IsEmpty());
}

TEST_F(BinaryFrames, StreamFrame) {
    Buffer data;
    Put(data, std::string(320, 'v'));
    const uint32_t format = (1u << 16) | 8000u;
    // Source and destination may be the same buffer.
    ASSERT_TRUE(MessageBuilder::KVBIN_WriteStreamFrame(&data, 7, 0, format, &data));
    EXPECT_EQ(Text(data), Frame('N', 7, 0, U32(320) + U32(format) + std::string(320, 'v')));
    EXPECT_EQ(MessageBuilder::Buffer_Read_uint32(&data, 5), 328u);
}

TEST_F(BinaryFrames, MessageFrames) {
    CommandBuffer queue;
    const std::string user = UserRecord(9, "M", "onHit");
    const std::string scene = SceneRecord(42);
    Put(queue, scene);
    Put(queue, user);
    Buffer out;
    // A scene record is framed 'B' and stays queued; a user record is framed 'M' and consumed.
    EXPECT_FALSE(MessageBuilder::KVBIN_WriteMessageFrame(&queue, 7, 42, &out));
    EXPECT_EQ(queue.GetReadCursorPosition(), 0u);
    EXPECT_EQ(Text(out), Frame('B', 7, 42, scene));
    queue.SetReadCursorPosition(static_cast<uint32_t>(scene.size()));
    out.Empty(false);
    EXPECT_TRUE(MessageBuilder::KVBIN_WriteMessageFrame(&queue, 7, 9, &out));
    EXPECT_EQ(queue.GetReadCursorPosition(), queue.GetDataSize());
    EXPECT_EQ(Text(out), Frame('M', 7, 9, user));
}

TEST_F(BinaryFrames, RecordPeeks) {
    CommandBuffer queue;
    Put(queue, UserRecord(9, "AdMob", "onShow"));
    uint32_t target = 7;
    EXPECT_TRUE(MessageParser::KVBIN_GetMessageTarget(&queue, target));
    EXPECT_EQ(target, 9u);
    target = 9;
    EXPECT_FALSE(MessageParser::KVBIN_GetMessageTarget(&queue, target));  // for the local user
    String key;
    uint8_t count = 0;
    EXPECT_EQ(MessageParser::KVBIN_GetNativeCallKey(&queue, key, count), queue.GetDataSize());
    EXPECT_STREQ(key.GetBuffer(), "AdMobonShow");
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(queue.GetReadCursorPosition(), 0u);
    // A truncated record answers 0 instead of reading past the queue.
    CommandBuffer cut;
    const std::string record = UserRecord(9, "AdMob", "onShow");
    Put(cut, record.substr(0, record.size() - 3));
    EXPECT_EQ(MessageParser::KVBIN_GetNativeCallKey(&cut, key, count), 0u);
}

TEST_F(BinaryFrames, SplitterRoutesAndWaits) {
    const std::string record = UserRecord(3, "M", "h");
    Buffer received;
    Put(received, std::string(10, 'x') + Frame('M', 1, 0, record));
    CommandBuffer messages;
    Buffer sessions, streams;
    EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams), received.GetDataSize());
    EXPECT_EQ(Text(messages), record);

    // One whole frame and the first 20 bytes of the next: exactly the first is consumed.
    received.Empty(false);
    messages.Empty(false);
    const std::string first = Frame('S', 1, 256, "");
    Put(received, first + Frame('N', 1, 0, U32(8) + U32(0) + "12345678").substr(0, 20));
    EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams), first.size());
    EXPECT_EQ(Text(sessions), first);

    // A 'B' relay becomes a message for the user the header's param names.
    received.Empty(false);
    Put(received, Frame('B', 1, 12, SceneRecord(42)));
    MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams);
    std::string expected = SceneRecord(42);
    expected[2] = '\x11';
    expected.replace(3, 4, U32(12));
    EXPECT_EQ(Text(messages), expected);

    // 'N' without a stream buffer and unknown kinds are skipped whole.
    received.Empty(false);
    sessions.Empty(false);
    Put(received, Frame('N', 1, 0, "abc") + Frame('Q', 1, 0, "zz") + first);
    EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, nullptr), received.GetDataSize());
    EXPECT_EQ(Text(sessions), first);
}

// A message frame holds one record, whose size field counts the rest of the frame. A frame that is not
// exactly one record (a frame of zeros among them: records of size 0) is dropped with one line, and so is a
// record whose content is malformed; a frame of zeros must not cost a line per two bytes. A relayed record
// becomes a message for the user its header names. The next frame is read as usual.
TEST_F(BinaryFrames, AMalformedMessageFrameOrRecordIsDroppedInOneLine) {
    const std::string good = UserRecord(3, "M", "h");
    std::string bad = good;
    bad[2] = '\x40';  // a kind that addresses nothing
    std::string relayed = SceneRecord(42);
    relayed[2] = '\x11';
    relayed.replace(3, 4, U32(12));
    const std::string frameLine = "Malformed AI message frame dropped";
    const std::string recordLine = "Malformed AI message record dropped";
    struct Case {
        const char* what;
        std::string frame;
        std::string kept;
        std::string line;  // "" when the frame is sound
    };
    const Case cases[] = {
        {"a relayed record", Frame('B', 1, 12, SceneRecord(42)), relayed, ""},
        {"a malformed record", Frame('M', 1, 0, bad), "", recordLine},
        {"more than one record", Frame('M', 1, 0, good + good), "", frameLine},
        {"a record that runs past its frame", Frame('M', 1, 0, good.substr(0, good.size() - 1)), "", frameLine},
        {"a frame of zeros", Frame('M', 1, 0, std::string(MessageParser::kMaxFrameLength, '\0')), "", frameLine},
        {"a relayed record and zeros", Frame('B', 1, 12, SceneRecord(42) + std::string(100, '\0')), "", frameLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::LogCapture log;
        Buffer received, sessions;
        CommandBuffer messages;
        Put(received, c.frame + Frame('M', 1, 0, good));
        EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, nullptr), received.GetDataSize());
        EXPECT_EQ(Text(messages), c.kept + good);
        EXPECT_EQ(log.CountLevel('E'), c.line.empty() ? 0u : 1u);
        if (!c.line.empty()) {
            EXPECT_EQ(log.Count('E', c.line), 1u);
        }
    }
}

TEST_F(BinaryFrames, HostileStreams) {
    TestSupport::LogCapture log;
    CommandBuffer messages;
    Buffer sessions, streams, received;
    // A length no frame has: the tag is skipped and the next frame still reads.
    const std::string good = Frame('S', 1, 256, "");
    Put(received, std::string("SMN3S") + U32(0xFFFFFFF0u) + U32(0) + U32(0) + good);
    EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams), received.GetDataSize());
    EXPECT_EQ(Text(sessions), good);
    EXPECT_EQ(log.Count('E', "Binary frame with a bad length (4294967280 bytes) skipped"), 1u);
    // Noise without a tag is consumed except for a possible tag start.
    received.Empty(false);
    Put(received, std::string(1000, 'z'));
    EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams), 997u);
    // A relay too short to hold a record's head is dropped.
    received.Empty(false);
    Put(received, Frame('B', 1, 12, "abc"));
    messages.Empty(false);
    MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams);
    EXPECT_TRUE(messages.IsEmpty());
    // A payload that is not one whole record is dropped whole, so that the queue holds nothing but whole
    // records; the frames around it still read.
    const std::string record = UserRecord(3, "M", "h");
    std::string longer = record;
    longer[0] = static_cast<char>(longer[0] + 1);
    received.Empty(false);
    log.Clear();
    Put(received, Frame('M', 1, 0, record) + Frame('M', 1, 0, record + "zz") + Frame('M', 1, 0, longer) +
                      Frame('C', 1, 5, std::string(9, '\0')) + Frame('M', 1, 0, "") + Frame('M', 1, 0, record));
    EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams), received.GetDataSize());
    EXPECT_EQ(Text(messages), record + record);
    EXPECT_EQ(log.Count('E', "Malformed AI message frame dropped"), 4u);

    // Random bytes sprinkled with tags never read outside the buffer (run under the sanitizers).
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        received.Empty(false);
        std::string bytes(1 + random() % 400, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        for (int t = 0; t < 4; ++t) bytes.insert(random() % bytes.size(), "SMN3" + std::string(1, "SMNBCQ"[random() % 6]));
        Put(received, bytes);
        const uint32_t consumed = MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams);
        EXPECT_LE(consumed, received.GetDataSize());
    }
}

// A peer can send headers with ever-new lengths that no frame has: they are counted by kind, whatever the
// length, one line written and the rest told by one count.
TEST_F(BinaryFrames, BadLengthsAreCountedWhateverTheirNumbers) {
    TestSupport::FakeClock clock;
    TestSupport::LogCapture log;
    CommandBuffer messages;
    Buffer sessions, received;
    std::string bytes;
    for (uint32_t i = 0; i < 5000; ++i) bytes += std::string("SMN3S") + U32((1u << 20) + 1 + i) + U32(0) + U32(0);
    const std::string good = Frame('S', 1, 256, "");
    Put(received, bytes + good);
    EXPECT_EQ(MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, nullptr), received.GetDataSize());
    EXPECT_EQ(Text(sessions), good);
    EngineCore::Log::WriteRepeatCounts();
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0].text, "Binary frame with a bad length (1048577 bytes) skipped");
    EXPECT_EQ(log.Lines()[1].text, "Skipped 4999 more binary frames with a bad length");
    EXPECT_EQ(log.Lines()[1].category, 116);
}

}  // namespace
