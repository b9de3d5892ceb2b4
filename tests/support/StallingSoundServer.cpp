#include "StallingSoundServer.h"

#include "SilentUnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace TestSupport {

namespace {

// The native protocol: each frame is a descriptor of five big-endian words (payload length, channel, two
// offset words, flags), then its payload; a packet of commands has channel 0xFFFFFFFF, and its payload is a
// tagged structure whose first two values are the command and its tag ('L' then a big-endian word each).
constexpr size_t kDescriptorSize = 20;
constexpr uint32_t kPacketChannel = 0xFFFFFFFFu;
constexpr uint32_t kCommandError = 0, kCommandReply = 2, kCommandAuth = 8, kCommandSetClientName = 9;
constexpr uint32_t kErrorNotSupported = 19;
constexpr uint32_t kProtocolVersion = 32;  // no shared memory: the client sends its sound in packets
constexpr size_t kMostPayload = 1 << 20;

uint32_t ReadWord(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void PutWord(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// A packet of tagged words: the command, the tag it answers, then the values.
std::vector<unsigned char> Packet(std::initializer_list<uint32_t> values) {
    std::vector<unsigned char> payload;
    for (const uint32_t value : values) {
        payload.push_back('L');
        PutWord(payload, value);
    }
    std::vector<unsigned char> frame;
    for (const uint32_t word : {static_cast<uint32_t>(payload.size()), kPacketChannel, 0u, 0u, 0u}) PutWord(frame, word);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

bool SendAll(int fd, const std::vector<unsigned char>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

StallingSoundServer::StallingSoundServer(const std::string& path, int answered) : mPath(path), mAnswered(answered) {
    mListener = ListenOnUnixSocket(path);
    if (mListener < 0 || pipe2(mStop, O_CLOEXEC) != 0) return;
    mThread = std::thread([this] { Serve(); });
}

StallingSoundServer::~StallingSoundServer() {
    if (mThread.joinable()) {
        const char stop = 1;
        if (write(mStop[1], &stop, 1) != 1) std::abort();
        mThread.join();
    }
    for (const Client& client : mClients) close(client.fd);
    for (const int fd : {mListener, mStop[0], mStop[1]})
        if (fd >= 0) close(fd);
    unlink(mPath.c_str());
}

bool StallingSoundServer::Answer(Client& client) {
    while (client.bytes.size() >= kDescriptorSize) {
        const uint32_t length = ReadWord(client.bytes.data());
        const uint32_t channel = ReadWord(client.bytes.data() + 4);
        if (length > kMostPayload) return false;
        if (client.bytes.size() < kDescriptorSize + length) return true;
        const unsigned char* payload = client.bytes.data() + kDescriptorSize;
        if (channel == kPacketChannel) {
            if (length < 10 || payload[0] != 'L' || payload[5] != 'L') return false;
            const uint32_t command = ReadWord(payload + 1), tag = ReadWord(payload + 6);
            bool sent;
            if (command == kCommandAuth) {
                sent = SendAll(client.fd, Packet({kCommandReply, tag, kProtocolVersion}));
            } else if (command == kCommandSetClientName) {
                sent = SendAll(client.fd, Packet({kCommandReply, tag, 0u}));
                mConnected.fetch_add(1);
            } else {
                sent = SendAll(client.fd, Packet({kCommandError, tag, kErrorNotSupported}));
            }
            if (!sent) return false;
        }
        client.bytes.erase(client.bytes.begin(), client.bytes.begin() + static_cast<long>(kDescriptorSize + length));
    }
    return true;
}

void StallingSoundServer::Serve() {
    for (;;) {
        std::vector<pollfd> ready = {{mListener, POLLIN, 0}, {mStop[0], POLLIN, 0}};
        for (const Client& client : mClients)
            if (client.answered) ready.push_back({client.fd, POLLIN, 0});
        if (poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) return;
        if (ready[1].revents) return;
        if (ready[0].revents & POLLIN) {
            const int fd = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int taken = mConnections.fetch_add(1) + 1;
                mClients.push_back({fd, taken <= mAnswered, {}});
            }
        }
        for (size_t i = 2; i < ready.size(); ++i) {
            if (!ready[i].revents) continue;
            for (Client& client : mClients) {
                if (client.fd != ready[i].fd) continue;
                unsigned char bytes[4096];
                const ssize_t got = recv(client.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                if (got > 0) client.bytes.insert(client.bytes.end(), bytes, bytes + got);
                const bool gone = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
                // A client that left, or that the server cannot follow, is no longer read (its connection stays
                // open until the object goes, as the silent ones do).
                if (gone || !Answer(client)) client.answered = false;
            }
        }
    }
}

}  // namespace TestSupport
