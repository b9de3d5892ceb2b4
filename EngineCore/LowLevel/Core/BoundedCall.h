#pragma once
// A call into a library or the system that may wait for ever on something outside the process (a display, a
// session bus or a sound server that takes the connection and never answers, a device that never takes what
// is written to it), made so that it holds its caller a bounded time only. The call runs on a detached helper
// thread while the caller waits, asking a stop question every 10 ms, until a deadline. When the call ends in
// time the caller takes what it made; when the deadline or a stop comes first the caller lets go of it and
// goes on without that device, and the helper, once the library answers (if ever), undoes what the call made
// (its Abandoned) and frees the work. The helper touches nothing of its caller's, and takes no signal sent
// to the process.
//
// A call that runs until it is asked to end (a device read in a loop) is made the same way in two steps: Start
// makes it on a helper and returns at once; when it is asked to end (its work's own stop request), Finish waits
// for that end with a bound, and past it lets go of it as Run does.
//
// A helper left behind may hold a library's lock for ever, which the library's own exit handlers would then
// wait for: a process that left one behind ends without them (GetHelpersLeftBehind; the player's main ends
// with _exit then, once everything is saved). At most kMaxLeftBehind are left behind at once in the process:
// past them a call is not made at all (kNoHelper), so a device that keeps stalling cannot pile threads up.

#include <cstdint>
#include <memory>

namespace EngineCore {

class BoundedCall {
public:
    // The work of a call is an object of a class of the place that makes it, with two public functions:
    //   void Run();        the call itself, on the helper;
    //   void Abandoned();  on the helper, after Run, when the caller let go first: undoes what Run made.
    // It needs no virtual function (nor has one: a sanitizer's check of a virtual object's type opens a pipe,
    // which a process that ran out of descriptors cannot, and a window's start is made in just that state).

    enum class Outcome {
        kDone,      ///< the call ended in time: the work holds what it made
        kLate,      ///< the deadline came first: the work is the helper's now
        kStopped,   ///< the stop question said so first: the work is the helper's now
        kNoHelper,  ///< no helper could start (or too many are left behind): the call was not made
    };

    /// Most helpers left behind at once in the process.
    static constexpr uint32_t kMaxLeftBehind = 8;

    /// Makes work's call on a helper and waits at most seconds for it, asking stop (when null, the question
    /// set by SetStopQuestion, when any) every 10 ms. On kLate and kStopped the helper takes the work over
    /// (work becomes null); otherwise it stays the caller's.
    template <class W>
    static Outcome Run(std::unique_ptr<W>& work, double seconds, bool (*stop)() = nullptr) {
        static const Calls calls = {&RunOf<W>, &AbandonOf<W>};
        const Outcome outcome = RunWork(work.get(), calls, seconds, stop);
        if (outcome == Outcome::kLate || outcome == Outcome::kStopped) (void)work.release();
        return outcome;
    }

    /// What a call made by Start and its helper share, until Finish.
    struct Shared;
    /// Makes work's call on a helper and returns at once: null when no helper could start (or too many are left
    /// behind), the call not made. Until Finish the work stays the caller's, who touches only what the work
    /// shares with its call for that (its stop request, an atomic).
    template <class W>
    static Shared* Start(std::unique_ptr<W>& work) {
        static const Calls calls = {&RunOf<W>, &AbandonOf<W>};
        return StartWork(work.get(), calls);
    }
    /// Waits at most seconds for the end of the call that Start made with work (started: what Start answered,
    /// used up here), asking stop as Run does; the outcomes and the work's owner as Run's.
    template <class W>
    static Outcome Finish(Shared* started, std::unique_ptr<W>& work, double seconds, bool (*stop)() = nullptr) {
        const Outcome outcome = WaitFor(started, seconds, stop);
        if (outcome == Outcome::kLate || outcome == Outcome::kStopped) (void)work.release();
        return outcome;
    }

    /// A stop question that never stops: for a call that is part of the way out a stop asked for.
    static bool NeverStop() { return false; }
    /// The host's question whether the run stops (a stop signal came), asked by the calls that name none.
    static void SetStopQuestion(bool (*stop)());
    static bool (*GetStopQuestion())();
    /// Helpers whose caller let go and whose call has not ended yet, in the process.
    static uint32_t GetHelpersLeftBehind();

private:
    // A work's two functions; abandon also deletes it.
    struct Calls {
        void (*run)(void* work);
        void (*abandon)(void* work);
    };
    template <class W>
    static void RunOf(void* work) {
        static_cast<W*>(work)->Run();
    }
    template <class W>
    static void AbandonOf(void* work) {
        W* typed = static_cast<W*>(work);
        typed->Abandoned();
        delete typed;
    }
    static Outcome RunWork(void* work, const Calls& calls, double seconds, bool (*stop)());
    static Shared* StartWork(void* work, const Calls& calls);
    static Outcome WaitFor(Shared* started, double seconds, bool (*stop)());
};

}  // namespace EngineCore
