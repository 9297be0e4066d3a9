#include "local_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace tavrix::tools {

std::uint16_t LocalPort_OfUdpSocket() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return 0;
    std::uint16_t port = 0;
    while (port == 0) {
        const dirent* entry = readdir(folder);
        if (entry == nullptr) break;
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
        int type = 0;
        socklen_t typeBytes = sizeof type;
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &typeBytes) != 0 ||
            type != SOCK_DGRAM)
            continue;
        sockaddr_in address{};
        socklen_t addressBytes = sizeof address;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address),
                        &addressBytes) == 0 &&
            address.sin_family == AF_INET)
            port = ntohs(address.sin_port);
    }
    closedir(folder);
    return port;
}

} // namespace tavrix::tools
