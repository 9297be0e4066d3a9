/*
 * Fills a ClientApi with the threaded build's calls, each typed from that build's own header.
 * Mem_Receive goes to receiveThreaded, and Mem_Close is required too, so a library lacking it is
 * turned away by ClientApi_Load.
 */
#include "call_lookup.h"
#include "client_binding.h"
#include "tavrix.h"

namespace tavrix::tools {

const char* ClientApi_BindThreaded(void* library, ClientApi& api) {
    CallLookup lookup{library};
    lookup.Bind<decltype(&Mem_Connect)>("Mem_Connect", api.connect);
    lookup.Bind<decltype(&Mem_Reg)>("Mem_Reg", api.reg);
    lookup.Bind<decltype(&Mem_Read)>("Mem_Read", api.read);
    lookup.Bind<decltype(&Mem_Write)>("Mem_Write", api.write);
    lookup.Bind<decltype(&Mem_TransData)>("Mem_TransData", api.transData);
    lookup.Bind<decltype(&Mem_Receive)>("Mem_Receive", api.receiveThreaded);
    lookup.Bind<decltype(&Mem_Close)>("Mem_Close", api.close);
    return lookup.missing;
}

} // namespace tavrix::tools
