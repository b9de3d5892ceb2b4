#pragma once
// A call into a library or the system that may wait for ever on something outside the process (a display, a
// session bus or a sound server that takes the connection and never answers, a device that never takes what
// is written to it), made so that it holds its caller a bounded time only. The call runs on a detached helper
// thread while the caller waits, asking a stop question every 10 ms, until a deadline. When the call ends in
// time the caller takes what it made; when the deadline or a stop comes first the caller lets go of it and
// goes on without that device, and the helper, once the library answers (if ever), undoes what the call made
// (Work::Abandoned) and frees the work. The helper touches nothing of its caller's, and takes no signal sent
// to the process.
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
    /// A call and what it made, for one place that makes such a call.
    class Work {
    public:
        virtual ~Work() = default;
        /// The call itself, on the helper.
        virtual void Run() = 0;
        /// On the helper, after Run, when the caller let go first: undoes what Run made.
        virtual void Abandoned() {}
    };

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
        const Outcome outcome = RunWork(work.get(), seconds, stop);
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
    struct Shared;
    static Outcome RunWork(Work* work, double seconds, bool (*stop)());
};

}  // namespace EngineCore
