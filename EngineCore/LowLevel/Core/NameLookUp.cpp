/*
 * Runs getaddrinfo on a detached thread and hands its answer over through one reference-counted
 * block. Begin makes the block and tries to start a helper; Look retries a start that found no
 * room, then reads the answer. The helper writes the result fields first and sets answered last,
 * with release order, so the owner reads them only after an acquire load shows true. Abandon drops
 * just the owner's share, so a running helper finishes with its memory intact.
 */
#include "EngineCore/LowLevel/Core/NameLookUp.h"

#include "EngineCore/LowLevel/Core/Thread.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace EngineCore {

namespace {

std::atomic<uint32_t> g_runningHelpers{0};

}  // namespace

// What the owner and the helper share: freed by whichever of them lets go last.
struct NameLookUp::Shared {
    // Starts with the owner's share; StartHelper adds the helper's.
    std::atomic<uint32_t> holders{1};
    // Set by the helper once the fields of the answer below are written.
    std::atomic<bool> answered{false};
    int error = 0;        // getaddrinfo's answer
    int systemError = 0;  // errno for EAI_SYSTEM, or why the helper could not start
    addrinfo* addresses = nullptr;
    // The owner's alone.
    bool started = false;
    bool startFailed = false;
    addrinfo hints{};
    char service[8] = "";
    const char* host = nullptr;  // stored after the record, in the same block

    static void Release(Shared* shared) {
        // fetch_sub answers the count before the drop, so 1 means the last holder, which alone
        // frees.
        if (shared->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (shared->addresses) freeaddrinfo(shared->addresses);
        shared->~Shared();
        std::free(shared);
    }

    static void* Run(void* argument) {
        Shared* shared = static_cast<Shared*>(argument);
        addrinfo* found = nullptr;
        const int error = getaddrinfo(shared->host, shared->service[0] ? shared->service : nullptr, &shared->hints, &found);
        // errno is read at once, before a later call can change it.
        shared->systemError = error == EAI_SYSTEM ? errno : 0;
        // Success without an address becomes EAI_NONAME, so kFound comes with a list that is not
        // null.
        shared->error = error == 0 && !found ? EAI_NONAME : error;
        shared->addresses = error == 0 ? found : nullptr;
        shared->answered.store(true, std::memory_order_release);
        g_runningHelpers.fetch_sub(1, std::memory_order_acq_rel);
        // This may free the block, so nothing touches shared after it.
        Release(shared);
        return nullptr;
    }
};

NameLookUp::~NameLookUp() { Abandon(); }

bool NameLookUp::Begin(const char* host, uint16_t port, int family) {
    Abandon();
    const size_t length = host ? std::strlen(host) : 0;
    // One block takes the record, the name and its NUL (host "abc" adds 4 bytes), so the helper
    // never reads the caller's string.
    void* block = std::malloc(sizeof(Shared) + length + 1);
    if (!block) return false;
    m_shared = new (block) Shared();
    char* name = reinterpret_cast<char*>(m_shared + 1);
    if (length) std::memcpy(name, host, length);
    name[length] = '\0';
    m_shared->host = name;
    m_shared->hints.ai_family = family;
    m_shared->hints.ai_socktype = SOCK_STREAM;
    // Port 0 leaves service empty, which Run passes as null; the longest, 65535, takes 6 of the 8
    // bytes.
    if (port) {
        std::snprintf(m_shared->service, sizeof m_shared->service, "%u", static_cast<unsigned>(port));
        m_shared->hints.ai_flags = AI_NUMERICSERV;
    }
    // The result is not needed: without room the look-up stays unstarted and Look tries again.
    StartHelper();
    return true;
}

bool NameLookUp::StartHelper() {
    uint32_t running = g_runningHelpers.load(std::memory_order_acquire);
    // A failed exchange reloads running and the limit is tested again, so two threads cannot both
    // take the last slot.
    do {
        if (running >= kMaxHelpers) return false;
    } while (!g_runningHelpers.compare_exchange_weak(running, running + 1, std::memory_order_acq_rel));
    m_shared->started = true;
    // Counted before the thread exists: a quick helper could otherwise free the block under the
    // owner.
    m_shared->holders.fetch_add(1, std::memory_order_acq_rel);
    const int error = StartDetachedHelper(&Shared::Run, m_shared, "a host name's look-up");
    if (error != 0) {
        // No thread runs, so its slot and share are taken back here; the owner's share keeps the
        // block alive.
        g_runningHelpers.fetch_sub(1, std::memory_order_acq_rel);
        m_shared->holders.fetch_sub(1, std::memory_order_acq_rel);
        m_shared->startFailed = true;
        m_shared->systemError = error;
    }
    return true;
}

NameLookUp::State NameLookUp::Look() {
    if (!m_shared) return State::kNone;
    if (!m_shared->started && !StartHelper()) return State::kWaiting;
    if (m_shared->startFailed) return State::kFailed;
    if (!m_shared->answered.load(std::memory_order_acquire)) return State::kWaiting;
    return m_shared->error == 0 ? State::kFound : State::kFailed;
}

const addrinfo* NameLookUp::GetAddresses() const {
    if (!m_shared || m_shared->startFailed || !m_shared->answered.load(std::memory_order_acquire)) return nullptr;
    return m_shared->addresses;
}

const char* NameLookUp::DescribeFailure() const {
    if (!m_shared) return "";
    if (m_shared->startFailed) return std::strerror(m_shared->systemError);
    if (!m_shared->answered.load(std::memory_order_acquire)) return "";
    if (m_shared->error == EAI_SYSTEM) return std::strerror(m_shared->systemError);
    return gai_strerror(m_shared->error);
}

void NameLookUp::Abandon() {
    if (!m_shared) return;
    Shared::Release(m_shared);
    m_shared = nullptr;
}

uint32_t NameLookUp::GetRunningHelpers() { return g_runningHelpers.load(std::memory_order_acquire); }

}  // namespace EngineCore
