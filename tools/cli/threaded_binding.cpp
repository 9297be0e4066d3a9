#include <dlfcn.h>
#include <type_traits>

#include "client_binding.h"
#include "tavrix.h"

namespace tavrix::tools {

namespace {

template <typename Call, typename Slot>
const char* Bind(void* library, const char* name, Slot& slot) {
    static_assert(std::is_same_v<Call, Slot>, "call type differs from tavrix.h");
    slot = reinterpret_cast<Slot>(dlsym(library, name));
    return slot == nullptr ? name : nullptr;
}

} // namespace

const char* ClientApi_BindThreaded(void* library, ClientApi& api) {
    const char* missing = nullptr;
    auto bind = [&](const char* found) {
        if (missing == nullptr) missing = found;
    };
    bind(Bind<decltype(&Mem_Connect)>(library, "Mem_Connect", api.connect));
    bind(Bind<decltype(&Mem_Reg)>(library, "Mem_Reg", api.reg));
    bind(Bind<decltype(&Mem_Read)>(library, "Mem_Read", api.read));
    bind(Bind<decltype(&Mem_Write)>(library, "Mem_Write", api.write));
    bind(Bind<decltype(&Mem_TransData)>(library, "Mem_TransData", api.transData));
    bind(Bind<decltype(&Mem_Receive)>(library, "Mem_Receive", api.receiveThreaded));
    bind(Bind<decltype(&Mem_Close)>(library, "Mem_Close", api.close));
    return missing;
}

} // namespace tavrix::tools
