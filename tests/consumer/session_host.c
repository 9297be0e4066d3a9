/* A host of the session build: the calls that need no server. */
#include <string.h>

#include <tavrix_session.h>

#include "host_checks.h"

int main(void) {
    static uint8_t buffer[TAVRIX_MAX_PAYLOAD];
    const uint8_t data[3] = {1, 2, 3};

    /* No session has been opened, so the number 1 names nothing. */
    CHECK_EQ(Tavrix_Send(1, data, 3), TAVRIX_CLOSED); /* nothing open */
    CHECK_EQ(Tavrix_Open("127.0.0.1", 0, 0, NULL), TAVRIX_BAD_ARGUMENT);

    int32_t session = Tavrix_Open("127.0.0.1", 9, 0, NULL);
    /* A session is a positive number, so the comparison itself is checked against 1. */
    CHECK_EQ(session > 0, 1);
    CHECK_EQ(Tavrix_LocalPort(session) > 0, 1);
    CHECK_EQ(Tavrix_Send(session, data, 3), 0);
    /* The buffer is one byte shorter than this length, so the call must refuse before it reads the
       data. */
    CHECK_EQ(Tavrix_Send(session, buffer, TAVRIX_MAX_PAYLOAD + 1), TAVRIX_BAD_ARGUMENT);
    TavrixPushed message;
    memset(&message, 0, sizeof message);
    /* The caller states the size of the structure before the call; the rest stays zero. */
    message.size = sizeof message;
    CHECK_EQ(Tavrix_Receive(session, &message, buffer, sizeof buffer, 0), TAVRIX_NOTHING_WAITING);
    CHECK_EQ(Tavrix_Close(session), 0);
    CHECK_EQ(Tavrix_Send(session, data, 3), TAVRIX_CLOSED);
    CHECK_EQ(strcmp(Tavrix_ResultText(0), "ok"), 0);

    if (failures == 0) puts("session host: all checks passed");
    return failures == 0 ? 0 : 1;
}
