/*
 * Finds a UDP socket's row in the kernel's table by local address and port and returns that row's
 * last column, reading the table afresh on each call.
 */
#include "receive_buffer_drops.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrix::test {

std::int64_t ReceiveBufferDrops(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char local[32];
    // The table shows ports in hex: 5000 gives "00000000:1388".
    std::snprintf(local, sizeof local, "00000000:%04X", port);
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, field, last;
        fields >> slot >> address;
        if (address != local) continue;
        while (fields >> field)
            last = field; // the last column: drops
        return std::stoll(last);
    }
    return -1;
}

} // namespace tavrix::test
