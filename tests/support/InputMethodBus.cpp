#include "InputMethodBus.h"

#include <dbus/dbus.h>

namespace TestSupport {

namespace {

constexpr const char* kService = "org.freedesktop.IBus";
constexpr const char* kContextInterface = "org.freedesktop.IBus.InputContext";
constexpr const char* kContextPath = "/org/freedesktop/IBus/InputContext_1";

// A connection of the input method's own to the bus at address, holding IBus's name; null when it cannot be
// had.
DBusConnection* ConnectAsTheInputMethod(const std::string& address) {
    if (address.empty() || !dbus_threads_init_default()) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (!connection) {
        dbus_error_free(&error);
        return nullptr;
    }
    // The bus's end is the test's to make: libdbus must not end the test's process with it.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    const bool named = dbus_bus_register(connection, &error) &&
                       dbus_bus_request_name(connection, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                           DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    dbus_error_free(&error);
    if (named) return connection;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
}

}  // namespace

InputMethodBus::InputMethodBus(const std::string& folder) : mBus(folder) {
    mConnection = ConnectAsTheInputMethod(mBus.Address());
    if (mConnection) mThread = std::thread([this] { Serve(); });
}

InputMethodBus::~InputMethodBus() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    if (mConnection) {
        dbus_connection_close(mConnection);
        dbus_connection_unref(mConnection);
    }
}

void InputMethodBus::End() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    mBus.Stop();
}

void InputMethodBus::Serve() {
    // Each turn waits 50 ms at most for the bus, so that the object's end is seen soon.
    while (!mStop && dbus_connection_read_write(mConnection, 50)) {
        while (DBusMessage* message = dbus_connection_pop_message(mConnection)) {
            Take(message);
            dbus_message_unref(message);
        }
    }
}

void InputMethodBus::Take(DBusMessage* message) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(message, kService, "CreateInputContext")) {
        ++mContexts;
        if (!mAnswering) return;
        reply = dbus_message_new_method_return(message);
        const char* path = kContextPath;
        if (reply) dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(message, kContextInterface, "ProcessKeyEvent")) {
        ++mKeys;
        if (!mAnswering) return;
        reply = dbus_message_new_method_return(message);
        const dbus_bool_t taken = FALSE;
        if (reply) dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &taken, DBUS_TYPE_INVALID);
    } else if (mAnswering && !dbus_message_get_no_reply(message)) {
        // The context's other calls (its focus, its reset, the cursor's place) ask for nothing back.
        reply = dbus_message_new_method_return(message);
    }
    if (!reply) return;
    dbus_connection_send(mConnection, reply, nullptr);
    dbus_connection_flush(mConnection);
    dbus_message_unref(reply);
}

}  // namespace TestSupport
