#include "call_lookup.h"
#include "client_binding.h"
#include "tavrix_session.h"

namespace tavrix::tools {

const char* ClientApi_BindSession(void* library, ClientApi& api) {
    CallLookup lookup{library};
    SessionCalls& s = api.session;
    lookup.Bind<decltype(&Tavrix_Open)>("Tavrix_Open", s.open);
    lookup.Bind<decltype(&Tavrix_Close)>("Tavrix_Close", s.close);
    lookup.Bind<decltype(&Tavrix_LocalPort)>("Tavrix_LocalPort", s.localPort);
    lookup.Bind<decltype(&Tavrix_Register)>("Tavrix_Register", s.reg);
    lookup.Bind<decltype(&Tavrix_Read)>("Tavrix_Read", s.read);
    lookup.Bind<decltype(&Tavrix_Write)>("Tavrix_Write", s.write);
    lookup.Bind<decltype(&Tavrix_Send)>("Tavrix_Send", s.send);
    lookup.Bind<decltype(&Tavrix_Receive)>("Tavrix_Receive", s.receive);
    lookup.Bind<decltype(&Tavrix_ResultText)>("Tavrix_ResultText", s.resultText);
    return lookup.missing;
}

} // namespace tavrix::tools
