#include <stdio.h>
#include <tavrix_session.h>

int main(void) {
    uint8_t block[5];
    int32_t numbers[2], results[2], taken = 0;
    int32_t session = Tavrix_Open("127.0.0.1", 9100, 0, NULL); /* the server at 127.0.0.1:9100 */
    if (session < 0) return 1;
    /* Both go out at once; neither call waits for its answer. */
    int32_t registration = Tavrix_StartRegister(session, 1, 0);
    int32_t write = Tavrix_StartWrite(session, 0, 0x100, 5, "hello", 500);
    while (taken < 2) { /* each request completes once, in any order */
        int32_t got =
            Tavrix_TakeCompleted(session, numbers + taken, results + taken, 2 - taken, 1000);
        if (got <= 0) return 1;
        taken += got;
    }
    for (int i = 0; i < 2; ++i)
        if (numbers[i] == registration) printf("registration: %d\n", (int)results[i]);
    for (int i = 0; i < 2; ++i)
        if (numbers[i] == write) printf("write status: %d\n", (int)results[i]);
    /* Started once the write is done: a read is not ordered after a write. */
    int32_t read = Tavrix_StartRead(session, 0, 0x100, sizeof block, block, 500);
    if (read < 0 || Tavrix_TakeCompleted(session, numbers, results, 1, 1000) != 1 ||
        results[0] < 0) {
        fprintf(stderr, "read: %s\n", Tavrix_ResultText(read < 0 ? read : results[0]));
        return 1;
    }
    printf("read: %.*s\n", (int)results[0], (const char*)block);
    Tavrix_Close(session);
    return 0;
}
