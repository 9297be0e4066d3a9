/* A C host linked against the import library tavrix.lib, calling through the
 * declarations of tavrix.h (__stdcall on 32-bit Windows). Exit status 0 when
 * every check passed. */
#include "host_peer.h"

#include <tavrix.h>

int main(void) {
    HostPeer peer;
    CHECK(HostPeer_Start(&peer));

    static uint8_t buffer[7999];
    uint8_t data[3] = {4, 5, 6};
    CHECK_EQ(Mem_TransData(data, 3), -1); /* not connected yet */
    CHECK_EQ(Mem_Connect("127.0.0.1", peer.port, 0), 1);
    CHECK_EQ(Mem_Reg(2), 1);
    CHECK_EQ(Mem_Read(0, 0, 8, buffer), 8);
    CHECK_EQ(buffer[7], 7);
    CHECK_EQ(Mem_TransData(data, 3), 1);
    int32_t received = 0;
    RECEIVE_WITHIN_TWO_SECONDS(received, Mem_Receive, buffer);
    CHECK_EQ(received, 5);
    CHECK_EQ(buffer[4], 6);
    Mem_Close();
    CHECK_EQ(Mem_TransData(data, 3), -1);

    HostPeer_Stop(&peer);
    if (failures == 0) puts("import library host: all checks passed");
    return failures == 0 ? 0 : 1;
}
