#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "client_binding.h"

namespace tavrix::tools {

namespace {

// Where the program runs from, e.g. /work/build/linux/tools/cli.
std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the text is built from the returned count. If the link
    // cannot be read, the default path becomes relative to the current directory.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string text(path, static_cast<std::size_t>(n));
    std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

} // namespace

const char* Build_Name(Build build) {
    switch (build) {
    case Build::Threaded:
        return "threaded";
    case Build::Direct:
        return "direct";
    case Build::Session:
        return "session";
    }
    return "unknown";
}

std::string ClientApi_DefaultPath(Build build) {
    // Each set by CMake, relative to the folder of the tavrix program.
    const char* fromProgram = build == Build::Threaded ? TAVRIX_THREADED_FROM_PROGRAM
                              : build == Build::Direct ? TAVRIX_DIRECT_FROM_PROGRAM
                                                       : TAVRIX_SESSION_FROM_PROGRAM;
    return ProgramFolder() + "/" + fromProgram;
}

bool ClientApi_Load(Build build, const std::string& path, ClientApi& api, std::string& error) {
    api = ClientApi{};
    api.build = build;
    api.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (api.library == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the " + std::string(Build_Name(build)) + " build from " + path +
                (reason ? std::string(" (") + reason + ")" : std::string()) +
                "; --library PATH names the file";
        return false;
    }
    const char* missing = build == Build::Threaded ? ClientApi_BindThreaded(api.library, api)
                          : build == Build::Direct ? ClientApi_BindDirect(api.library, api)
                                                   : ClientApi_BindSession(api.library, api);
    if (missing != nullptr) {
        error = path + " is not the " + Build_Name(build) + " build: it has no " + missing;
        ClientApi_Unload(api);
        return false;
    }
    return true;
}

void ClientApi_Unload(ClientApi& api) {
    if (api.library != nullptr) dlclose(api.library);
    // Drops the function pointers, which no longer lead to loaded code, and makes a second call
    // harmless.
    api = ClientApi{};
}

} // namespace tavrix::tools
