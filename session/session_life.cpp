// Making and freeing a session's record, and raising its events.
#include <new>

#include "callbacks.h"
#include "session_record.h"

namespace tavrix {
namespace {

void Conditions_Init(Session& session) {
    platform::Condition_Init(session.callsLeft);
    platform::Condition_Init(session.roomFreed);
    platform::Condition_Init(session.pushedCame);
    platform::Condition_Init(session.callbackDone);
    for (RequestSlot& slot : session.slots)
        platform::Condition_Init(slot.signal);
}

void Conditions_Destroy(Session& session) {
    platform::Condition_Destroy(session.callsLeft);
    platform::Condition_Destroy(session.roomFreed);
    platform::Condition_Destroy(session.pushedCame);
    platform::Condition_Destroy(session.callbackDone);
    for (RequestSlot& slot : session.slots)
        platform::Condition_Destroy(slot.signal);
}

} // namespace

Session* Session_Create(const PeerAddress& peer, std::uint16_t localPort,
                        const SessionOptions& options, std::int32_t& result) {
    result = TAVRIX_NO_RESOURCES;
    Session* session = new (std::nothrow) Session();
    if (session == nullptr) return nullptr;
    session->socket = platform::INVALID_SOCKET_HANDLE;
    session->peer = peer;
    session->options = options;
    session->reader = NO_SLOT;
    Conditions_Init(*session);
    if (!Queue_Allocate(session->queue, options.queueDepth, options.queueBytes,
                        options.dropNewest) ||
        (session->readerWake = platform::Wake_Create()) == 0) {
        Session_Destroy(session);
        return nullptr;
    }
    session->socket =
        Endpoint_OpenSocket(localPort, options.receiveBufferBytes, options.sendBufferBytes);
    if (session->socket == platform::INVALID_SOCKET_HANDLE) {
        result = TAVRIX_SOCKET_FAILED;
        Session_Destroy(session);
        return nullptr;
    }
    session->localPort = platform::Socket_LocalPort(session->socket);
    result = TAVRIX_OK;
    return session;
}

void Session_Destroy(Session* session) {
    if (session->socket != platform::INVALID_SOCKET_HANDLE) platform::Socket_Close(session->socket);
    platform::Wake_Destroy(session->readerWake);
    platform::Wake_Destroy(session->hostWake);
    Queue_Free(session->queue);
    Conditions_Destroy(*session);
    delete session;
}

void Session_UpdateHostWake(Session& session) {
    if (session.hostWake == 0) return;
    if (session.queue.count > 0 || session.link.changeUnseen)
        platform::Wake_Set(session.hostWake);
    else
        platform::Wake_Clear(session.hostWake);
}

void Session_RaiseEvents(Session& session, std::int32_t events) {
    if ((events & TAVRIX_EVENT_PUSHED) != 0) platform::Condition_Signal(session.pushedCame);
    if ((events & TAVRIX_EVENT_LINK) != 0) session.link.changeUnseen = true;
    if (session.hostWake != 0) platform::Wake_Set(session.hostWake);
    if (session.callback != nullptr) {
        session.callbackEvents |= events;
        Callbacks_Enqueue(session);
    }
}

} // namespace tavrix
