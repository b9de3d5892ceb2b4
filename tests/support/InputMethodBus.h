#pragma once
// An input method's bus of the test's own, as IBus's daemon serves one: a bus (a dbus-daemon of its own, as
// PrivateSessionBus starts) on which a thread of the test's holds IBus's name and answers what SDL asks of an
// input method. CreateInputContext gives a context; the context's ProcessKeyEvent, which SDL sends for each
// key while its text input is on, says that the input method did not take the key, or, once the input method
// stops answering, is taken and never answered (SDL waits 300 ms for each). The bus can end in the middle of
// a run, as an input method that restarts does. Everything goes with the object.

#include "PrivateSessionBus.h"

#include <atomic>
#include <string>
#include <thread>

struct DBusConnection;
struct DBusMessage;

namespace TestSupport {

class InputMethodBus {
public:
    /// Starts the bus at folder/bus (folder's path short enough for a socket) and the input method on it.
    explicit InputMethodBus(const std::string& folder);
    ~InputMethodBus();
    InputMethodBus(const InputMethodBus&) = delete;
    InputMethodBus& operator=(const InputMethodBus&) = delete;

    /// Whether the bus runs with the input method on it.
    bool Runs() const { return mThread.joinable(); }
    /// The bus's address (IBUS_ADDRESS's form); "" when it does not run.
    std::string Address() const { return Runs() ? mBus.Address() : std::string(); }
    /// Input contexts asked for so far (one for each client SDL started).
    int ContextsMade() const { return mContexts.load(); }
    /// Key events clients sent to the input method so far.
    int KeysSent() const { return mKeys.load(); }
    /// From now on the input method takes every call and answers none.
    void StopAnswering() { mAnswering = false; }
    /// The bus ends (the input method with it): the connections of its clients break.
    void End();

private:
    void Serve();
    void Take(DBusMessage* message);

    PrivateSessionBus mBus;
    DBusConnection* mConnection = nullptr;
    std::atomic<bool> mAnswering{true};
    std::atomic<bool> mStop{false};
    std::atomic<int> mContexts{0};
    std::atomic<int> mKeys{0};
    std::thread mThread;
};

}  // namespace TestSupport
