// A shared library opened at run time as a plug-in host opens it, for the
// tests that unload a build while it runs.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace tavrix::test {

// dlopen of `path` as a plug-in host loads it; a failure is reported with
// the loader's reason, and null returned.
inline void* OpenLibrary(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

// Sets `call` to the library's export `name` (null where it has none).
template <typename Call> void FindExport(void* handle, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(handle, name));
}

// True while a copy of the library at `path` is loaded in this process.
inline bool Resident(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

} // namespace tavrix::test
