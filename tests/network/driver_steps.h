// Steps a host waits at for the driver, which changes the network between
// them: the host prints `netlab-step <name>` and goes on once the driver
// answers with a line on its standard input.
#pragma once

namespace tavrix::netlab {

// False when the driver closed the host's input instead of answering.
bool DriverStep_Await(const char* name);

} // namespace tavrix::netlab
