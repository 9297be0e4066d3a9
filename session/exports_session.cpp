// Tavrix_Open, Tavrix_Close, Tavrix_LocalPort and Tavrix_ResultText.
#include "address_format.h"
#include "entry_guard.h"
#include "log.h"
#include "server_address.h"
#include "session_life.h"
#include "session_teardown.h"
#include "tavrix_session.h"
#include "unpinning_entry.h"

using namespace tavrix;

namespace {

bool Port_Valid(std::int32_t port, std::int32_t lowest) {
    return port >= lowest && port <= 65535;
}

// Module pins and the sockets-library reference Tavrix_Open lets go of once
// it holds no lock.
struct OpenSpares {
    platform::ModulePin pin = 0;
    bool reference = false;
    ~OpenSpares() {
        if (reference) Endpoint_ReleaseReference();
        platform::Module_Unpin(pin);
    }
};

// Takes a handle for a session just made, and its place in the I/O
// thread's poller, disarmed. False with neither taken.
bool Session_TakeHandle(Session* session) {
    std::int32_t handle = Table_Reserve();
    if (handle == 0) return false;
    session->handle = handle;
    session->poller = Engine_Poller();
    session->entry =
        platform::Poller_Add(session->poller, session->socket, static_cast<std::uintptr_t>(handle));
    if (session->entry != nullptr) return true;
    Table_Unreserve(handle);
    return false;
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Tavrix_Open(const char* address, int32_t port, int32_t localPort,
                                           const TavrixOptions* options) {
    EntryGuard entry;
    SessionOptions resolved{};
    if (AddressText_Kind(address) == AddressText::Bad || !Port_Valid(port, 1) ||
        !Port_Valid(localPort, 0) || !Options_Resolve(options, resolved))
        return TAVRIX_BAD_ARGUMENT;

    OpenSpares spares;
    spares.pin = platform::Module_Pin();
    Endpoint_TakeReference();
    spares.reference = true;
    // A host name is resolved here, holding no lock, for as long as the
    // system's resolver takes, and never again for this session.
    platform::SocketAddress peer{};
    std::int32_t read = ServerAddress_Read(address, peer);
    if (read != TAVRIX_OK) return read;
    peer.port = static_cast<std::uint16_t>(port);
    if (!Engine_Enter(spares.pin)) return TAVRIX_NO_RESOURCES;
    // A process log hears of every open: its lines come on the callback
    // thread, which the first open after the log was set starts.
    if (Log_Wanted(nullptr, TAVRIX_LOG_WARNING)) {
        platform::ModulePin pin = platform::Module_Pin();
        Engine_StartCallbacks(pin);
        platform::Module_Unpin(pin);
    }

    std::int32_t result = TAVRIX_NO_RESOURCES;
    Session* session =
        Session_Create(peer, static_cast<std::uint16_t>(localPort), resolved, result);
    if (session != nullptr && !Session_TakeHandle(session)) {
        Session_Destroy(session);
        session = nullptr;
        result = TAVRIX_NO_RESOURCES;
    }
    if (session == nullptr) {
        Engine_Leave();
        return result;
    }
    spares.reference = false; // the session's now, released as it closes
    // Published with this call counted in it: a close of the handle, which
    // other threads can foresee, waits until the socket is armed.
    Table_Publish(session);
    {
        platform::LockGuard hold(session->lock);
        if (!session->closed && session->reader == NO_SLOT)
            platform::Poller_Arm(session->poller, session->entry);
    }
    std::int32_t handle = session->handle;
    if (Log_Wanted(session, TAVRIX_LOG_INFO)) {
        char server[ADDRESS_FORMAT_BYTES];
        Address_Format(peer, server);
        Log_WriteOnce(handle, TAVRIX_LOG_INFO, TAVRIX_LOG_OPENED,
                      "session %d opened to %s from local port %u", handle, server,
                      static_cast<unsigned>(session->localPort));
    }
    Table_Release(session);
    return handle;
}

// Tavrix_Close's work, done holding a pin of its own. The last close may
// release the library threads' pins, and with them the last reference, when
// the host has unloaded the library meanwhile: a close that succeeded then
// returns its pin for the entry to end in the release (unpinning_entry.h).
platform::PinAndResult SessionClose_HoldingPin(int32_t handle) {
    // At the process's end (a module's detach then) the system has ended the
    // library's threads and the host's wherever they were, perhaps inside a
    // session or holding one of its locks: nothing can be waited for, and
    // the system closes the sockets itself.
    if (platform::Process_Ending()) return platform::PinAndResult_Make(0, TAVRIX_OK);
    platform::ModulePin own = platform::Module_Pin();
    std::int32_t result = TAVRIX_CLOSED;
    {
        EntryGuard entry;
        SessionInUse session(handle);
        if (session) result = Session_Close(session.release());
    }

    if (result != TAVRIX_OK || !platform::Module_ReleaseReturningZeroReady()) {
        platform::Module_Unpin(own);
        own = 0;
    }
    return platform::PinAndResult_Make(own, result);
}

TAVRIX_API TAVRIX_UNPINNING_ENTRY int32_t TAVRIX_CALL
Tavrix_Close([[maybe_unused]] int32_t handle) {
    TAVRIX_UNPINNING_RESULT_BODY(SessionClose_HoldingPin, handle);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_LocalPort(int32_t handle) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    return session->localPort;
}

TAVRIX_API const char* TAVRIX_CALL Tavrix_ResultText(int32_t result) {
    if (result >= 0) return "ok";
    switch (result) {
    case TAVRIX_TIMEOUT:
        return "timeout: no answer within the time limit";
    case TAVRIX_BUSY:
        return "busy: the time limit ended before the request's turn";
    case TAVRIX_BAD_ARGUMENT:
        return "bad argument";
    case TAVRIX_CLOSED:
        return "closed: no open session has this handle";
    case TAVRIX_SOCKET_FAILED:
        return "socket failed";
    case TAVRIX_NOTHING_WAITING:
        return "nothing waiting";
    case TAVRIX_NO_RESOURCES:
        return "no resources: memory, session table or thread";
    case TAVRIX_CANCELLED:
        return "cancelled: the request was cancelled before it completed";
    default:
        return "unknown result";
    }
}

} // extern "C"
