/*
 * Splits the command line into a map of names without their dashes, then checks each value when a
 * host asks for it; bad input ends the process through Refuse.
 */
#include "host_arguments.h"

#include <cstdio>
#include <cstdlib>

namespace tavrix::netlab {

namespace {

[[noreturn]] void Refuse(const std::string& what) {
    std::fprintf(stderr, "netlab host: %s\n", what.c_str());
    std::exit(2);
}

} // namespace

HostArguments::HostArguments(int argc, char** argv) {
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0 || i + 1 >= argc) Refuse("expected --name value at " + name);
        // A name given twice keeps its last value.
        values_[name.substr(2)] = argv[i + 1];
    }
}

std::int32_t HostArguments::Number(const char* name, std::int32_t fallback, std::int32_t least,
                                   std::int32_t most) const {
    auto found = values_.find(name);
    if (found == values_.end()) return fallback;
    char* end = nullptr;
    long value = std::strtol(found->second.c_str(), &end, 10);
    // *end catches trailing text such as "12x". An empty value needs its own test, because there
    // end already points at the terminator.
    if (found->second.empty() || *end != '\0' || value < least || value > most)
        Refuse(std::string("--") + name + ": '" + found->second + "' is out of range");
    return static_cast<std::int32_t>(value);
}

const std::string& HostArguments::Text(const char* name) const {
    auto found = values_.find(name);
    if (found == values_.end()) Refuse(std::string("--") + name + " is needed");
    return found->second;
}

} // namespace tavrix::netlab
