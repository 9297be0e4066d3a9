/* A plug-in that opens a session while it is being loaded and closes it
 * while it is being unloaded: its constructor and destructor run inside
 * dlopen and dlclose, with the dynamic loader's lock held. Each makes a
 * request there too. The server's port comes from TAVRIX_PLUGIN_PORT. */
#include <stdint.h>
#include <stdlib.h>

#include "tavrix_session.h"

/* A limit far beyond a loopback answer; a call that reaches it has waited
 * for a thread the loader's lock holds up. */
#define PLUGIN_LIMIT_MS 10000

static int32_t session;
static int32_t loadAnswer;
static int32_t* unloadResults;

__attribute__((constructor)) static void OpenAtLoad(void) {
    const char* port = getenv("TAVRIX_PLUGIN_PORT");
    session = Tavrix_Open("127.0.0.1", port != NULL ? atoi(port) : 0, 0, NULL);
    loadAnswer = session > 0 ? Tavrix_Register(session, 1, PLUGIN_LIMIT_MS) : session;
}

__attribute__((destructor)) static void CloseAtUnload(void) {
    int32_t answer = session > 0 ? Tavrix_Register(session, 3, PLUGIN_LIMIT_MS) : session;
    int32_t closed = Tavrix_Close(session);
    if (unloadResults != NULL) {
        unloadResults[0] = answer;
        unloadResults[1] = closed;
    }
}

/* The answer to the request made while loading (or Tavrix_Open's failure). */
__attribute__((visibility("default"))) int32_t OpenPlugin_LoadAnswer(void) {
    return loadAnswer;
}

/* Where the unload puts the answer to its request and Tavrix_Close's result:
 * two values of the host's. */
__attribute__((visibility("default"))) void OpenPlugin_ReportUnloadTo(int32_t* results) {
    unloadResults = results;
}
