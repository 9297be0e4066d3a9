/*
 * Connects to a local server, registers, writes five bytes, then reads the same block back and
 * prints each result.
 */
#include <stdio.h>
#include <tavrix.h>

int main(void) {
    uint8_t block[5];
    if (Mem_Connect("127.0.0.1", 9100, 0) != 1) return 1; /* the server at 127.0.0.1:9100 */
    printf("registration: %d\n", (int)Mem_Reg(1));
    printf("write status: %d\n", (int)Mem_Write(0, (const uint8_t*)"hello", 0x100, 5));
    int32_t length = Mem_Read(0, 0x100, sizeof block, block);
    if (length < 0) return 1; /* -1: no answer */
    /* The block holds no terminating zero; the precision ends the text. */
    printf("read: %.*s\n", (int)length, (const char*)block);
    Mem_Close();
    return 0;
}
