/* A host of the direct build: the calls that need no server. */
#include <tavrix_direct.h>

#include "host_checks.h"

int main(void) {
    static uint8_t buffer[7997];
    uint8_t area = 7;
    uint32_t address = 7;
    uint8_t data[3] = {1, 2, 3};

    CHECK_EQ(Mem_TransData(data, 3), -1); /* no endpoint yet */
    CHECK_EQ(Mem_Receive(&area, &address, buffer), 0);
    CHECK_EQ(area, 7);                      /* untouched */
    CHECK_EQ(Mem_TransData(data, 7998), 0); /* over the limit: refused */
    /* 7997 is within this build's limit (the threaded build refuses it), so
     * the send is tried, and fails: this is the direct build. */
    CHECK_EQ(Mem_TransData(buffer, 7997), -1);

    CHECK_EQ(Mem_Connect("127.0.0.1", 9, 0), 1);
    CHECK_EQ(Mem_TransData(data, 3), 1);
    CHECK_EQ(Mem_TransData(buffer, 7997), 1);
    CHECK_EQ(Mem_Receive(&area, &address, buffer), 0);

    if (failures == 0) puts("direct host: all checks passed");
    return failures == 0 ? 0 : 1;
}
