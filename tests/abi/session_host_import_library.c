/* A C host linked against the import library tavrix-session.lib, calling
 * through the declarations of tavrix_session.h (__stdcall on 32-bit
 * Windows). Exit status 0 when every check passed. */
#include "host_peer.h"

#include <tavrix_session.h>

int main(void) {
    HostPeer peer;
    CHECK(HostPeer_Start(&peer));

    static uint8_t buffer[TAVRIX_MAX_PAYLOAD];
    CHECK_EQ(Tavrix_Read(1, 0, 0, 8, buffer, 100), TAVRIX_CLOSED); /* nothing open yet */
    int32_t session = Tavrix_Open("127.0.0.1", peer.port, 0, NULL);
    CHECK(session > 0);
    CHECK(Tavrix_LocalPort(session) > 0);
    CHECK_EQ(Tavrix_Register(session, 2, 0), 1);
    CHECK_EQ(Tavrix_Read(session, 0, 0, 8, buffer, 0), 8);
    CHECK_EQ(buffer[7], 7);
    const uint8_t data[3] = {4, 5, 6};
    CHECK_EQ(Tavrix_Send(session, data, 3), 0);
    TavrixPushed pushed;
    memset(&pushed, 0, sizeof pushed);
    pushed.size = sizeof pushed;
    CHECK_EQ(Tavrix_Receive(session, &pushed, buffer, sizeof buffer, 2000), 3);
    CHECK_EQ(buffer[2], 6);
    CHECK_EQ(Tavrix_Close(session), 0);
    CHECK_EQ(Tavrix_Send(session, data, 3), TAVRIX_CLOSED);

    HostPeer_Stop(&peer);
    if (failures == 0) puts("session import library host: all checks passed");
    return failures == 0 ? 0 : 1;
}
