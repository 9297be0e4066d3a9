/* A plug-in that connects while it is being loaded: its constructor runs
 * inside dlopen, with the dynamic loader's lock held. */
#include "tavrix.h"

__attribute__((constructor)) static void ConnectAtLoad(void) {
    Mem_Connect("127.0.0.1", 9, 0);
}
