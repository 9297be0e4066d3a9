/* A host of the threaded build: the calls that need no server. */
#include <tavrix.h>

#include "host_checks.h"

int main(void) {
    static uint8_t buffer[7999];
    uint8_t data[3] = {1, 2, 3};

    CHECK_EQ(Mem_TransData(data, 3), -1); /* no endpoint yet */
    CHECK_EQ(Mem_Receive(buffer), 0);
    CHECK_EQ(Mem_TransData(data, 7997), 0); /* over the limit: refused */
    CHECK_EQ(Mem_Read(0, 0, 7993, buffer), 0);

    CHECK_EQ(Mem_Connect("127.0.0.1", 9, 0), 1);
    CHECK_EQ(Mem_TransData(data, 3), 1);
    CHECK_EQ(Mem_Receive(buffer), 0);
    Mem_Close();
    CHECK_EQ(Mem_TransData(data, 3), -1);

    if (failures == 0) puts("threaded host: all checks passed");
    return failures == 0 ? 0 : 1;
}
