// The command line of the network test hosts: `--name value` pairs, read as
// numbers in a range or as text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tavrix::netlab {

class HostArguments {
  public:
    // Takes argv[1..]; a malformed line ends the process with status 2.
    HostArguments(int argc, char** argv);

    // The value of `--name`, or `fallback` when it is not given; a value that
    // is no number from `least` to `most` ends the process with status 2.
    std::int32_t Number(const char* name, std::int32_t fallback, std::int32_t least,
                        std::int32_t most) const;
    // The value of `--name`, which must be given.
    const std::string& Text(const char* name) const;

  private:
    std::map<std::string, std::string> values_;
};

} // namespace tavrix::netlab
