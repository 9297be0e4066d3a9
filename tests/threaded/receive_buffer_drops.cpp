#include "receive_buffer_drops.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrix::test {

namespace {

std::int64_t DropsInTable(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char local[32];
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

} // namespace

// The kernel lists the table a bucket at a time: a read while many sockets
// open and close elsewhere (other test programs) can miss a line, so a miss
// is read again, a few times.
std::int64_t ReceiveBufferDrops(std::uint16_t port) {
    std::int64_t drops = -1;
    for (int reads = 0; reads < 5 && drops < 0; ++reads)
        drops = DropsInTable(port);
    return drops;
}

} // namespace tavrix::test
