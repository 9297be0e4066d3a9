// A tavrix build loaded at run time, the way a host loads the DLL with
// LoadLibrary: the library file is opened by path and each call looked up by
// its exported name. The call types are taken from the public headers (each
// binding file includes one of them), so they cannot drift from the library.
#pragma once

#include <cstdint>
#include <string>

// The session build's records, as tavrix_session.h declares them.
struct TavrixOptions;
struct TavrixPushed;

namespace tavrix::tools {

enum class Build { Threaded, Direct, Session };

const char* Build_Name(Build build); // "threaded", "direct", "session"

// The calls of the legacy builds (threaded, direct).
struct LegacyCalls {
    std::int32_t (*connect)(const char* address, std::int32_t peerPort,
                            std::int32_t localPort) = nullptr;
    std::int32_t (*reg)(std::int32_t registration) = nullptr;
    std::int32_t (*read)(std::int32_t area, std::int32_t address, std::int32_t length,
                         std::uint8_t* destination) = nullptr;
    std::int32_t (*write)(std::int32_t area, const std::uint8_t* source, std::int32_t address,
                          std::int32_t length) = nullptr;
    std::int32_t (*transData)(const std::uint8_t* data, std::int32_t length) = nullptr;
    // Threaded build: the pushed message without its type byte.
    std::int32_t (*receiveThreaded)(std::uint8_t* destination) = nullptr;
    // Direct build: area, address and data of a pushed message.
    std::int32_t (*receiveDirect)(std::uint8_t* area, std::uint32_t* address,
                                  std::uint8_t* destination) = nullptr;
    void (*close)() = nullptr; // threaded build only
};

// The calls of the session build that the command-line host uses.
struct SessionCalls {
    std::int32_t (*open)(const char* address, std::int32_t port, std::int32_t localPort,
                         const TavrixOptions* options) = nullptr;
    std::int32_t (*close)(std::int32_t session) = nullptr;
    std::int32_t (*localPort)(std::int32_t session) = nullptr;
    std::int32_t (*reg)(std::int32_t session, std::int32_t registration,
                        std::int32_t timeLimitMs) = nullptr;
    std::int32_t (*read)(std::int32_t session, std::int32_t area, std::uint32_t address,
                         std::int32_t length, void* destination,
                         std::int32_t timeLimitMs) = nullptr;
    std::int32_t (*write)(std::int32_t session, std::int32_t area, std::uint32_t address,
                          std::int32_t length, const void* source,
                          std::int32_t timeLimitMs) = nullptr;
    std::int32_t (*send)(std::int32_t session, const void* data, std::int32_t length) = nullptr;
    std::int32_t (*receive)(std::int32_t session, TavrixPushed* message, void* buffer,
                            std::int32_t capacity, std::int32_t waitMs) = nullptr;
    const char* (*resultText)(std::int32_t result) = nullptr;
};

struct ClientApi : LegacyCalls {
    Build build = Build::Threaded;
    void* library = nullptr;
    SessionCalls session; // the session build's calls; the legacy ones stay null
};

// The library file of `build` in the build tree that holds the running
// program (`tools/cli/tavrix` next to `threaded/`, `direct/` and `session/`).
std::string ClientApi_DefaultPath(Build build);

// Opens the library at `path` and looks up every call of `build`. False with
// a one-line `error` when the file or a call is missing.
bool ClientApi_Load(Build build, const std::string& path, ClientApi& api, std::string& error);

// Closes the library (after Mem_Close for the threaded build).
void ClientApi_Unload(ClientApi& api);

// Looks up each call of one build; each lives in a file of its own because
// the headers of the two legacy builds cannot be included together. Returns
// the name of the first call not found, or nullptr.
const char* ClientApi_BindThreaded(void* library, ClientApi& api);
const char* ClientApi_BindDirect(void* library, ClientApi& api);
const char* ClientApi_BindSession(void* library, ClientApi& api);

} // namespace tavrix::tools
