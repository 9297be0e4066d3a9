/*
 * Fills a ClientApi with the direct build's calls, each typed from that build's own header.
 * Mem_Receive goes to receiveDirect; receiveThreaded and close stay null, and Command_Run tests
 * close before calling it.
 */
#include "call_lookup.h"
#include "client_binding.h"
#include "tavrix_direct.h"

namespace tavrix::tools {

const char* ClientApi_BindDirect(void* library, ClientApi& api) {
    CallLookup lookup{library};
    lookup.Bind<decltype(&Mem_Connect)>("Mem_Connect", api.connect);
    lookup.Bind<decltype(&Mem_Reg)>("Mem_Reg", api.reg);
    lookup.Bind<decltype(&Mem_Read)>("Mem_Read", api.read);
    lookup.Bind<decltype(&Mem_Write)>("Mem_Write", api.write);
    lookup.Bind<decltype(&Mem_TransData)>("Mem_TransData", api.transData);
    lookup.Bind<decltype(&Mem_Receive)>("Mem_Receive", api.receiveDirect);
    return lookup.missing;
}

} // namespace tavrix::tools
