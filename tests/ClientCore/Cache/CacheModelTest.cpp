// The cache against a model of it: random sequences of adds over HTTP (from servers of ordinary shapes and
// of odd ones: chunked, ended by the close, with or without validators, failing, cut, with headers that
// cannot be read as one answer), a file asked for again while it arrives, writes, removals, local copies,
// uploads, a full disk and restarts of the player, and every operation (an add of the same URI or another
// one, a removal, a write, a copy, an upload, a read, a status read) in each window of a file: while its
// answer arrives, once every byte came and is written, right after its status told the end, right after a
// write. Each step is checked against one rule: an entry reads complete (1) only when its file holds
// exactly the bytes last delivered or written, and every read and send of it gives those bytes, while below
// 1 nothing reads or sends it; a write, download or removal that does not complete leaves the entry saying
// so (-2, or -1 for nothing) and any older complete file on disk as it was. A file asked for again before
// its status told the end of its fetch (1 or -2) comes from the URI asked for last; after that, only a
// temporary file is fetched again.
//
// The suite runs a few short sequences. A long run (a soak, scripts/cache-model) sets CACHE_MODEL_SEQUENCES,
// CACHE_MODEL_STEPS and CACHE_MODEL_SEED; a failure names the seed and the steps that led to it.

#include "CacheRun.h"

#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "support/LoopbackServer.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace EngineCore;
using CacheTesting::CacheRun;

namespace {

uint32_t EnvironmentNumber(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The bodies a server answers with: each id its own bytes and its own length (so that no two bodies
// confirm each other by their lengths); id 7 is larger than the engine's read window.
std::string Body(uint32_t id) {
    const size_t size = id == 7 ? 600000 + id * 37 : 1000 + id * 37;
    const std::vector<uint8_t> bytes = FileTesting::Pattern(size, id);
    return std::string(bytes.begin(), bytes.end());
}
std::string ETagOf(uint32_t id) { return "\"e" + std::to_string(id) + "\""; }
std::string LastModifiedOf(uint32_t id) { return "Mon, 0" + std::to_string(id) + " Jan 2024 10:00:00 GMT"; }

// The shapes of answers. The validators a shape gives are those its answer's header names.
struct Shape {
    const char* name;
    bool succeeds;
    bool lastModified;
    bool etag;
    bool length;  // a Content-Length that says the body's length
};
const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"ordinary", true, true, true, true},
        {"without validators", true, false, false, true},
        {"chunked with an ETag", true, false, true, false},
        {"ended by the close with a Last-Modified", true, true, false, false},
        {"ended by the close with an ETag", true, false, true, false},
        {"404", false, false, false, false},
        {"reset in the body", false, false, false, false},
        {"a folded content coding", false, false, false, false},
        {"a NUL before a content coding", false, false, false, false},
        {"a content coding after identity", false, false, false, false},
        {"a Content-Length that is no number", false, false, false, false},
        {"closed short of its Content-Length", false, false, false, false},
        {"a folded transfer coding", false, false, false, false},
    };
    return shapes;
}

std::string Chunked(const std::string& body) {
    std::ostringstream out;
    out << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    return out.str();
}

// Answers "GET /<shape>/<id>/<serial>" in that shape with Body(id), and records the body of every
// "POST /up/<serial>". A failing shape's header never names a validator that a stored copy could have.
class ShapeServer {
public:
    ShapeServer()
        : m_server([this](TestSupport::LoopbackConnection& connection) { Serve(connection); }, 1 << 20, 3600000) {}
    std::string URL(uint32_t shape, uint32_t id) {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/" + std::to_string(shape) + "/" +
               std::to_string(id) + "/" + std::to_string(m_serial++);
    }
    std::string UploadURL(uint32_t& serial) {
        serial = m_serial++;
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/up/" + std::to_string(serial);
    }
    std::string Uploaded(uint32_t serial) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_uploads.find(serial);
        return it == m_uploads.end() ? std::string() : it->second;
    }
    void Stop() { m_server.Stop(); }

private:
    void Serve(TestSupport::LoopbackConnection& connection) {
        const std::string request = connection.ReadHTTPRequest();
        if (request.compare(0, 9, "POST /up/") == 0) {
            const uint32_t serial = static_cast<uint32_t>(std::strtoul(request.c_str() + 9, nullptr, 10));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_uploads[serial] = request;
            }
            connection.Write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
            connection.Close();
            return;
        }
        uint32_t shape = 0, id = 0;
        if (std::sscanf(request.c_str(), "GET /%u/%u/", &shape, &id) != 2) {
            connection.Close();
            return;
        }
        const std::string body = Body(id);
        const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
        const std::string failed = "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n";
        const std::string gzip = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + body.substr(0, 100);
        const std::string gzipLength = "Content-Length: " + std::to_string(gzip.size()) + "\r\n";
        static const char* const kBadLengths[] = {"", "-1", "abc", "0x10"};
        switch (shape) {
        case 0:  // in pieces, so that a second request can come while it arrives
            connection.Write("HTTP/1.0 200 OK\r\n" + length + "ETag: " + ETagOf(id) + "\r\nLast-Modified: " +
                             LastModifiedOf(id) + "\r\n\r\n" + body.substr(0, body.size() / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            connection.Write(body.substr(body.size() / 2));
            break;
        case 1: connection.Write("HTTP/1.0 200 OK\r\n" + length + "\r\n" + body); break;
        case 2:
            connection.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nETag: " + ETagOf(id) + "\r\n\r\n" +
                             Chunked(body));
            break;
        case 3: connection.Write("HTTP/1.0 200 OK\r\nLast-Modified: " + LastModifiedOf(id) + "\r\n\r\n" + body); break;
        case 4: connection.Write("HTTP/1.0 200 OK\r\nETag: " + ETagOf(id) + "\r\n\r\n" + body); break;
        case 5: connection.Write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"); break;
        case 6:
            connection.Write("HTTP/1.0 200 OK\r\n" + length + failed + "\r\n" + body.substr(0, body.size() / 2));
            connection.Reset();
            return;
        case 7: connection.Write("HTTP/1.1 200 OK\r\n" + gzipLength + "Content-Encoding:\r\n gzip\r\n\r\n" + gzip); break;
        case 8:
            connection.Write("HTTP/1.1 200 OK\r\n" + gzipLength + std::string("X-Note: a\0b\r\n", 13) +
                             "Content-Encoding: gzip\r\n\r\n" + gzip);
            break;
        case 9:
            connection.Write("HTTP/1.1 200 OK\r\n" + gzipLength +
                             "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n\r\n" + gzip);
            break;
        case 10:
            connection.Write(std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + kBadLengths[id % 4] + "\r\n\r\n" + body);
            break;
        case 11: connection.Write("HTTP/1.0 200 OK\r\n" + length + failed + "\r\n" + body.substr(0, 10)); break;
        case 12:
            connection.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + Chunked(body));
            break;
        default: break;
        }
        connection.Close();
    }

    std::atomic<uint32_t> m_serial{0};
    std::mutex m_mutex;
    std::map<uint32_t, std::string> m_uploads;
    TestSupport::LoopbackServer m_server;
};

// What the player should hold for one name.
struct Expected {
    enum State { kAbsent, kComplete, kFailed } state = kAbsent;
    std::string content;  // when complete
    // The file on disk (never for a temporary name): the bytes past its header, whether it was written
    // ("SEC2") or fetched ("KVC2") and, fetched, the validators its header keeps.
    std::optional<std::string> disk;
    bool written = false;
    uint32_t shape = 0, id = 0;
};

class CacheModel {
public:
    CacheModel(uint32_t seed, std::string folder) : m_random(seed), m_folder(std::move(folder)) {}

    void RunSteps(uint32_t steps) {
        Start();
        Check();
        for (uint32_t step = 0; step < steps && !::testing::Test::HasFatalFailure() && !Failed(); ++step) Step();
        m_fault.reset();
        m_run.reset();
        m_server->Stop();
    }
    const std::vector<std::string>& History() const { return m_history; }
    bool Failed() const { return ::testing::Test::HasFailure(); }

private:
    static constexpr uint32_t kNames = 4;  // three cache files and one temporary file
    static std::string NameOf(uint32_t i) { return i == 3 ? "temp/t0.xml" : "m" + std::to_string(i) + ".bin"; }
    static bool IsTemporary(uint32_t i) { return i == 3; }

    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }
    uint32_t PickShape() { return Pick(static_cast<uint32_t>(Shapes().size())); }
    uint32_t PickId() { return 1 + (Pick(12) == 0 ? 6 : Pick(6)); }  // now and then the large body (7)

    void Start() {
        m_server = std::make_unique<ShapeServer>();
        m_run = std::make_unique<CacheRun>(m_folder);
        SetChannels();
    }
    void SetChannels() { m_run->Network().GetHTTPNetworkManager()->SetHTTPChannel(Pick(2) ? 1 : 8); }
    void Note(const std::string& step) { m_history.push_back(step); }

    // ---- The model's steps ----

    // Would a download's first answer leave the copy on disk as the entry's file (the server confirms it)?
    bool Confirms(const Expected& e, const Shape& shape, uint32_t id) const {
        if (!e.disk || e.written || !shape.succeeds) return false;
        const Shape& stored = Shapes()[e.shape];
        bool valid = true, confirmed = false;
        if (shape.lastModified) {
            valid = stored.lastModified && e.id == id;
            confirmed = valid;
        }
        if (shape.etag && stored.etag) {
            valid = valid && e.id == id;
            confirmed = confirmed || e.id == id;
        }
        if (shape.length) {
            // A length the copy's header records as the server said it: the same text only from a shape that
            // gave one, for the same body.
            const bool same = stored.length && e.id == id;
            valid = valid && same;
            confirmed = confirmed || same;
        }
        return valid && confirmed;
    }
    // An ask of name for the answer of shape and id, as the model sees its outcome. Asked again before its
    // status told the end of the first ask (the step settles, or a status read gives 1 or -2), the last ask
    // is the one that counts, from where the first one began.
    void Ask(uint32_t i, uint32_t shape, uint32_t id) {
        Expected& e = m_expected[i];
        if (m_asked[i]) e = *m_asked[i];
        else if (!IsTemporary(i) && e.state != Expected::kAbsent) return;  // there already, or failed
        else m_asked[i] = e;
        const Shape& s = Shapes()[shape];
        if (!s.succeeds) {
            e.state = Expected::kFailed;
            return;
        }
        if (IsTemporary(i)) {
            e.state = Expected::kComplete;
            e.content = Body(id);
            return;
        }
        if (Confirms(e, s, id)) {
            e.state = Expected::kComplete;
            e.content = *e.disk;
            return;
        }
        if (m_fault) {
            e.state = Expected::kFailed;
            return;
        }
        e.state = Expected::kComplete;
        e.content = Body(id);
        e.disk = e.content;
        e.written = false;
        e.shape = shape;
        e.id = id;
    }
    void Add(uint32_t i, uint32_t shape, uint32_t id, const char* how) {
        const std::string url = m_server->URL(shape, id);
        Note(std::string(how) + " " + NameOf(i) + " <- " + Shapes()[shape].name + " of body " + std::to_string(id) +
             " (" + url + ")");
        m_run->Add(NameOf(i), url);
        Ask(i, shape, id);
    }
    void Remove(uint32_t i) {
        Note("remove " + NameOf(i));
        Expected& e = m_expected[i];
        // A name that holds nothing may have no entry to remove; nothing of a removed one stays in memory.
        const bool removed = m_run->Remove(NameOf(i));
        if (e.state != Expected::kAbsent) {
            EXPECT_TRUE(removed) << NameOf(i);
        }
        EXPECT_EQ(m_run->Entry(NameOf(i)), nullptr) << NameOf(i);
        e.state = Expected::kAbsent;
        e.disk.reset();
        m_asked[i].reset();
    }
    void Write(uint32_t i) {
        const uint32_t id = PickId();
        const std::string content = Body(id) + "written";
        Note("write " + NameOf(i) + " <- body " + std::to_string(id) + (m_fault ? " (the disk full)" : ""));
        const bool written = m_run->Write(NameOf(i), content);
        Expected& e = m_expected[i];
        // A fetch asked for in this step and not told ends here: a failed write leaves what was before it.
        if (m_asked[i]) e = *m_asked[i];
        m_asked[i].reset();
        const bool takes = IsTemporary(i) || !m_fault;
        EXPECT_EQ(written, takes) << "write of " << NameOf(i);
        if (takes) {
            e.state = Expected::kComplete;
            e.content = content;
            if (!IsTemporary(i)) {
                e.disk = content;
                e.written = true;
            }
        } else {
            e.state = Expected::kFailed;
        }
    }
    void Restart(const char* how) {
        Note(how);
        m_run->Restart();
        SetChannels();
        for (uint32_t i = 0; i < kNames; ++i) {
            Expected& e = m_expected[i];
            m_asked[i].reset();
            e.state = !IsTemporary(i) && e.disk && e.written ? Expected::kComplete : Expected::kAbsent;
            if (e.state == Expected::kComplete) e.content = *e.disk;
        }
    }
    // A copy or an upload of a file that is complete or not (as its status says).
    void CopyOut(uint32_t i, bool complete) {
        const std::string copy = "copy" + std::to_string(m_copies++) + ".bin";
        Note("send " + NameOf(i) + " to file://" + copy);
        const Expected& e = m_expected[i];
        const bool sent = m_run->Manager().SendFile(String(NameOf(i).c_str()), String(("file://" + copy).c_str()));
        const bool expected = complete && (IsTemporary(i) || e.written) && !m_fault;
        EXPECT_EQ(sent, expected) << "copy of " << NameOf(i);
        const std::string path = m_folder + copy;
        if (sent) {
            EXPECT_TRUE(FileTesting::ReadText(path) == e.content) << "copy of " << NameOf(i);
        }
        std::filesystem::remove(path);
    }
    void Upload(uint32_t i, bool complete) {
        uint32_t serial = 0;
        const std::string url = m_server->UploadURL(serial);
        Note("upload " + NameOf(i) + " to " + url);
        const Expected& e = m_expected[i];
        const bool sent = m_run->Manager().SendFile(String(NameOf(i).c_str()), String(url.c_str()));
        EXPECT_EQ(sent, complete) << "upload of " << NameOf(i);
        if (!sent || IsTemporary(i)) return;  // a temporary file goes as a form field, encoded
        const String name(NameOf(i).c_str());
        ASSERT_TRUE(m_run->Pump([&] {
            const float status = m_run->Manager().GetFileSendStatus(name);
            return status == 1.0f || status == -2.0f;
        }));
        EXPECT_EQ(m_run->Manager().GetFileSendStatus(name), 1.0f);
        const std::string request = m_server->Uploaded(serial);
        EXPECT_NE(request.find("\r\n\r\n" + e.content + "\r\n--"), std::string::npos)
            << "upload of " << NameOf(i) << ": " << request.size() << " bytes went";
    }

    void Step() {
        const uint32_t i = Pick(kNames);
        switch (Pick(18)) {
        case 0:
        case 1:
        case 2: Add(i, PickShape(), PickId(), "add"); break;
        case 3: {  // asked twice in one frame
            const uint32_t shape = PickShape(), id = PickId();
            const std::string url = m_server->URL(shape, id);
            Note("add twice " + NameOf(i) + " <- " + Shapes()[shape].name + " of body " + std::to_string(id));
            m_run->Add(NameOf(i), url);
            m_run->Add(NameOf(i), url);
            Ask(i, shape, id);
            break;
        }
        case 4: {  // asked for two answers in one frame: the second is the one
            Add(i, PickShape(), PickId(), "add");
            Add(i, PickShape(), PickId(), "and at once add");
            break;
        }
        case 5: {  // asked again while it arrives
            const uint32_t shape = PickShape(), id = PickId();
            const std::string url = m_server->URL(shape, id);
            Note("add " + NameOf(i) + " <- " + Shapes()[shape].name + " of body " + std::to_string(id) +
                 ", and again while it arrives");
            m_run->Add(NameOf(i), url);
            for (uint32_t f = Pick(4); f > 0; --f) Frame();
            m_run->Add(NameOf(i), url);
            Ask(i, shape, id);
            break;
        }
        case 6:  // removed and added in one frame
            Remove(i);
            Add(i, PickShape(), PickId(), "and at once add");
            break;
        case 7: {  // removed while it arrives (or once it came)
            Add(i, PickShape(), PickId(), "add");
            for (uint32_t f = Pick(6); f > 0; --f) Frame();
            Remove(i);
            break;
        }
        case 8:
        case 9: Write(i); break;
        case 10: Remove(i); break;
        case 11: CopyOut(i, m_expected[i].state == Expected::kComplete); break;
        case 12: Upload(i, m_expected[i].state == Expected::kComplete); break;
        case 13:
            if (m_fault) {
                Note("the disk has room again");
                m_fault.reset();
            } else {
                Note("the disk is full");
                m_fault = std::make_unique<TestSupport::WriteFault>(TestSupport::WriteFault::kDiskFull,
                                                                    m_run->Manager().GetCacheFolder().GetBuffer());
            }
            break;
        case 14: Restart("restart"); break;
        case 15: {  // the player ends while a file arrives: it ends with the old file or the new one, whole
            const uint32_t shape = PickShape(), id = PickId();
            Expected before = m_expected[i];
            Add(i, shape, id, "add");
            for (uint32_t f = Pick(6); f > 0; --f) Frame();
            const Expected after = m_expected[i];
            m_expected[i] = before;
            Restart("and restart");
            if (IsTemporary(i) || !after.disk) break;
            const std::optional<std::string> stored = m_run->Stored(NameOf(i));
            if (stored && stored != before.disk) {
                EXPECT_TRUE(stored == after.disk) << NameOf(i) << " holds neither the old file nor the new one";
                m_expected[i].disk = after.disk;
                m_expected[i].written = after.written;
                m_expected[i].shape = after.shape;
                m_expected[i].id = after.id;
            }
            break;
        }
        case 16: {  // asked for from another URI a few frames later (the file manager's or not)
            Add(i, PickShape(), PickId(), "add");
            const bool files = Pick(2) != 0;
            const uint32_t frames = Pick(8);
            Note("after " + std::to_string(frames) + " frames" + (files ? "" : " of the network alone"));
            for (uint32_t f = frames; f > 0; --f) {
                if (files) Frame();
                else m_run->Network().Update();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Add(i, PickShape(), PickId(), "add");
            break;
        }
        case 17: InWindow(i); break;
        }
        if (!Failed()) Check();
    }

    // The windows of a file, and an operation in one of them.
    enum Window { kArriving, kCame, kTold, kWritten };
    void InWindow(uint32_t i) {
        const std::string name = NameOf(i);
        const uint32_t shape = PickShape(), id = PickId();
        const std::string url = m_server->URL(shape, id);
        const Window window = static_cast<Window>(Pick(4));
        if (window == kWritten) {
            Write(i);
        } else {
            Note("add " + name + " <- " + Shapes()[shape].name + " of body " + std::to_string(id) + " (" + url + ")");
            m_run->Add(name, url);
            Ask(i, shape, id);
            ClientCore::CacheFileEntry* entry = m_run->Entry(name);
            ASSERT_NE(entry, nullptr);
            if (window == kArriving) {
                Note("while it arrives");
                EXPECT_TRUE(m_run->PumpNetwork([&] { return entry->GetReceived() != 0 || entry->IsProcessed(); }));
            } else if (window == kCame) {
                Note("once every byte came (its file manager's frames held back)");
                EXPECT_TRUE(m_run->PumpNetwork([&] { return entry->IsProcessed(); }));
            } else {
                Note("once its status told the end");
                float status = 0.0f;
                EXPECT_TRUE(m_run->Pump([&] {
                    status = m_run->Status(name);
                    return status == 1.0f || status == -2.0f || status == -1.0f;
                }));
                Told(i, status);
            }
        }
        if (Failed()) return;
        switch (Pick(8)) {
        case 0: Add(i, shape, id, "add the same URI"); break;
        case 1: Add(i, PickShape(), PickId(), "add another URI"); break;
        case 2: Remove(i); break;
        case 3: Write(i); break;
        case 4: CopyOut(i, Look(i)); break;
        case 5: Upload(i, Look(i)); break;
        case 6: {
            const bool complete = Look(i);
            Note("read " + name);
            const std::optional<std::string> read = m_run->Read(name);
            if (complete) {
                EXPECT_TRUE(read == m_expected[i].content) << name << " reads complete, a read gives other bytes";
            } else {
                EXPECT_FALSE(read) << name << " reads " << (read ? read->size() : 0) << " bytes without being complete";
            }
            break;
        }
        case 7: Look(i); break;
        }
    }
    // A status read: whether it says complete. A status that tells the end of a fetch (1 or -2) is the
    // model's, and from then on the fetch is over.
    bool Look(uint32_t i) {
        const float status = m_run->Status(NameOf(i));
        Note("status " + std::to_string(status));
        Told(i, status);
        return status == 1.0f;
    }
    void Told(uint32_t i, float status) {
        if (status >= 0.0f && status < 1.0f) return;
        EXPECT_EQ(status, StatusOf(m_expected[i].state)) << NameOf(i);
        if (status == 1.0f) CheckComplete(i);
        m_asked[i].reset();
    }

    void Frame() { m_run->Frame(); }

    // ---- The rule ----

    static float StatusOf(Expected::State state) {
        return state == Expected::kComplete ? 1.0f : state == Expected::kFailed ? -2.0f : -1.0f;
    }
    // Frames until no status is a transfer's; whenever one reads complete, it is the model's content.
    void Settle() {
        bool settled = false;
        for (const TestSupport::Deadline deadline; !settled && !Failed() && !deadline.Passed();) {
            Frame();
            settled = true;
            for (uint32_t i = 0; i < kNames; ++i) {
                const float status = m_run->Status(NameOf(i));
                if (status >= 0.0f && status < 1.0f) settled = false;
                if (status == 1.0f) CheckComplete(i);
            }
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(settled) << "a transfer never ends";
    }
    void CheckComplete(uint32_t i) {
        const Expected& e = m_expected[i];
        const std::string name = NameOf(i);
        EXPECT_EQ(e.state, Expected::kComplete) << name << " reads complete";
        if (e.state != Expected::kComplete) return;
        if (!IsTemporary(i)) {
            const std::optional<std::string> stored = m_run->Stored(name);
            EXPECT_TRUE(stored == e.content) << name << " reads complete, its file holds "
                                             << (stored ? std::to_string(stored->size()) + " other bytes" : "nothing");
        }
        const std::optional<std::string> read = m_run->Read(name);
        EXPECT_TRUE(read == e.content) << name << " reads complete, a read gives "
                                       << (!read ? std::string("nothing")
                                           : read->size() < 80 ? *read
                                                               : std::to_string(read->size()) + " other bytes");
    }
    void Check() {
        Settle();
        for (uint32_t i = 0; i < kNames && !Failed(); ++i) {
            Expected& e = m_expected[i];
            m_asked[i].reset();
            const std::string name = NameOf(i);
            EXPECT_EQ(m_run->Status(name), StatusOf(e.state)) << name;
            if (!IsTemporary(i)) {
                EXPECT_TRUE(m_run->Stored(name) == e.disk)
                    << name << "'s file on disk is not " << (e.disk ? "the model's" : "gone");
                const std::string path = m_run->PathOf(name);
                EXPECT_FALSE(std::filesystem::exists(path + ".part")) << name;
                EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << name;
            }
            if (e.state == Expected::kComplete) CheckComplete(i);
            else EXPECT_EQ(m_run->Read(name), std::nullopt) << name << " reads without being complete";
        }
    }

    std::mt19937 m_random;
    std::string m_folder;
    std::unique_ptr<ShapeServer> m_server;
    std::unique_ptr<CacheRun> m_run;
    std::unique_ptr<TestSupport::WriteFault> m_fault;
    Expected m_expected[kNames];
    std::optional<Expected> m_asked[kNames];  // what a name held before the asks of the step
    std::vector<std::string> m_history;
    uint32_t m_copies = 0;
};

TEST(CacheModel, RandomSequencesKeepEveryEntryAgreeingWithItsFile) {
    const uint32_t sequences = EnvironmentNumber("CACHE_MODEL_SEQUENCES", 6);
    const uint32_t steps = EnvironmentNumber("CACHE_MODEL_STEPS", 30);
    const uint32_t firstSeed = EnvironmentNumber("CACHE_MODEL_SEED", 1);
    for (uint32_t seed = firstSeed; seed < firstSeed + sequences; ++seed) {
        FileTesting::TempFolder folder;
        CacheModel model(seed, folder.Path());
        model.RunSteps(steps);
        if (model.Failed()) {
            std::string history;
            for (const std::string& step : model.History()) history += "\n  " + step;
            ADD_FAILURE() << "sequence " << seed << " (CACHE_MODEL_SEED=" << seed
                          << " CACHE_MODEL_SEQUENCES=1) failed after:" << history;
            return;
        }
    }
}

}  // namespace
