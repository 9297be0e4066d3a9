/*
 * Opens a build of the library and looks up each export by name into a typed function pointer. A
 * missing file or symbol ends the process, so callers need no checks of their own.
 */
#include "library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

template <typename F> void Bind(void* handle, const char* symbol, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, symbol));
    if (out == nullptr) {
        std::fprintf(stderr, "missing export %s\n", symbol);
        std::exit(1);
    }
}

} // namespace

Library Library_Load(const char* name, const char* path, bool threaded) {
    // Zeroed first, so the pointers a build does not provide stay null: receiveDirect in the
    // threaded one, receiveThreaded and close in the direct one.
    Library library{};
    library.name = name;
    // Both builds export the same names; RTLD_LOCAL keeps them out of the global scope.
    library.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(1);
    }
    Bind(library.handle, "Mem_Connect", library.connect);
    Bind(library.handle, "Mem_TransData", library.transData);
    Bind(library.handle, "Mem_Reg", library.reg);
    Bind(library.handle, "Mem_Read", library.read);
    Bind(library.handle, "Mem_Write", library.write);
    if (threaded) {
        Bind(library.handle, "Mem_Receive", library.receiveThreaded);
        Bind(library.handle, "Mem_Close", library.close);
    } else {
        Bind(library.handle, "Mem_Receive", library.receiveDirect);
    }
    return library;
}

} // namespace bench
