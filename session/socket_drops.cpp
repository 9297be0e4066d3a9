#include "socket_drops.h"

#include "log.h"

namespace tavrix {

void SocketDrops_Start(Session& session) {
    session.socketDrops = platform::Socket_DropCount(session.socket);
    session.socketDropsLookedUs = 0;
}

void SocketDrops_Look(Session& session, std::int64_t nowUs) {
    if (session.socketDrops < 0 || !Log_Wanted(&session, TAVRIX_LOG_WARNING)) return;
    session.socketDropsLookedUs = nowUs;
    std::int64_t count = platform::Socket_DropCount(session.socket);
    if (count < 0) return;
    // The system's count is 32 bits wide and wraps.
    std::uint32_t dropped =
        static_cast<std::uint32_t>(count) - static_cast<std::uint32_t>(session.socketDrops);
    session.socketDrops = count;
    if (dropped == 0) return;
    Log_Write(session, TAVRIX_LOG_WARNING, TAVRIX_LOG_DROPPED,
              "session %d: the receive buffer (%lld bytes) was full: %u datagrams dropped",
              session.handle, static_cast<long long>(session.answerRoomBytes),
              static_cast<unsigned>(dropped));
}

void SocketDrops_LookNowAndThen(Session& session, std::int64_t nowUs) {
    if (nowUs - session.socketDropsLookedUs >= SOCKET_DROPS_LOOK_US)
        SocketDrops_Look(session, nowUs);
}

} // namespace tavrix
