/*
 * Runs the exchange through a session: the handle from Tavrix_Open goes into each later request,
 * along with that request's own limit.
 */
#include <stdio.h>
#include <tavrix_session.h>

int main(void) {
    uint8_t block[5];
    int32_t session = Tavrix_Open("127.0.0.1", 9100, 0, NULL); /* the server at 127.0.0.1:9100 */
    if (session < 0) return 1;
    printf("registration: %d\n", (int)Tavrix_Register(session, 1, 0)); /* 0: the session's limit */
    printf("write status: %d\n", (int)Tavrix_Write(session, 0, 0x100, 5, "hello", 500));
    int32_t length = Tavrix_Read(session, 0, 0x100, sizeof block, block, 500);
    /* Negative values are result codes; zero and above is a byte count. */
    if (length < 0) { /* TAVRIX_TIMEOUT, TAVRIX_CLOSED, ... */
        fprintf(stderr, "read: %s\n", Tavrix_ResultText(length));
        return 1;
    }
    printf("read: %.*s\n", (int)length, (const char*)block);
    Tavrix_Close(session);
    return 0;
}
