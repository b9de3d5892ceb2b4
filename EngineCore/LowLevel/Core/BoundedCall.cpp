#include "EngineCore/LowLevel/Core/BoundedCall.h"

#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace EngineCore {

namespace {

std::atomic<bool (*)()> g_stopQuestion{nullptr};
std::atomic<uint32_t> g_leftBehind{0};

// How often the caller looks whether the call ended, and asks its stop question.
constexpr std::chrono::milliseconds kLookEvery(10);

enum State : int { kRunning, kFinished, kLetGo };

}  // namespace

// What the caller and the helper share. Whoever settles the state first decides who frees it: the helper
// that finishes first leaves it (and the work) to the caller; a caller that lets go first leaves both to the
// helper, which frees them once the call has ended.
struct BoundedCall::Shared {
    std::atomic<int> state{kRunning};
    void* work = nullptr;
    const Calls* calls = nullptr;

    static void* Run(void* argument) {
        Shared* shared = static_cast<Shared*>(argument);
        shared->calls->run(shared->work);
        int running = kRunning;
        if (shared->state.compare_exchange_strong(running, kFinished, std::memory_order_acq_rel)) return nullptr;
        // The caller let go: what the call made is undone here, where nobody else will ever use it.
        shared->calls->abandon(shared->work);
        delete shared;
        g_leftBehind.fetch_sub(1, std::memory_order_acq_rel);
        return nullptr;
    }
};

void BoundedCall::SetStopQuestion(bool (*stop)()) { g_stopQuestion.store(stop, std::memory_order_release); }

bool (*BoundedCall::GetStopQuestion())() { return g_stopQuestion.load(std::memory_order_acquire); }

uint32_t BoundedCall::GetHelpersLeftBehind() { return g_leftBehind.load(std::memory_order_acquire); }

BoundedCall::Outcome BoundedCall::RunWork(void* work, const Calls& calls, double seconds, bool (*stop)()) {
    Shared* started = StartWork(work, calls);
    return started ? WaitFor(started, seconds, stop) : Outcome::kNoHelper;
}

BoundedCall::Shared* BoundedCall::StartWork(void* work, const Calls& calls) {
    if (!work || g_leftBehind.load(std::memory_order_acquire) >= kMaxLeftBehind) return nullptr;
    Shared* shared = new (std::nothrow) Shared();
    if (!shared) return nullptr;
    shared->work = work;
    shared->calls = &calls;
    if (StartDetachedHelper(&Shared::Run, shared, "a bounded call") == 0) return shared;
    delete shared;
    return nullptr;
}

BoundedCall::Outcome BoundedCall::WaitFor(Shared* shared, double seconds, bool (*stop)()) {
    if (!shared) return Outcome::kNoHelper;
    if (!stop) stop = GetStopQuestion();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    while (shared->state.load(std::memory_order_acquire) == kRunning) {
        Outcome outcome;
        if (stop && stop()) {
            outcome = Outcome::kStopped;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            outcome = Outcome::kLate;
        } else {
            std::this_thread::sleep_for(kLookEvery);
            continue;
        }
        int running = kRunning;
        // Counted before the state changes hands: a helper that ends right after takes its count away.
        g_leftBehind.fetch_add(1, std::memory_order_acq_rel);
        if (shared->state.compare_exchange_strong(running, kLetGo, std::memory_order_acq_rel)) return outcome;
        // The call ended meanwhile: it is the caller's after all.
        g_leftBehind.fetch_sub(1, std::memory_order_acq_rel);
        break;
    }
    delete shared;
    return Outcome::kDone;
}

}  // namespace EngineCore
