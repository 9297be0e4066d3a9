// Looks up exported calls by name and checks, at compile time, that the slot
// they go into has exactly the type the public header declares.
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace tavrix::tools {

// Collects lookups; `missing` names the first call that was not found.
struct CallLookup {
    void* library;
    const char* missing = nullptr;

    template <typename Declared, typename Slot> void Bind(const char* name, Slot& slot) {
        static_assert(std::is_same_v<Declared, Slot>, "call type differs from the public header");
        slot = reinterpret_cast<Slot>(dlsym(library, name));
        if (slot == nullptr && missing == nullptr) missing = name;
    }
};

} // namespace tavrix::tools
