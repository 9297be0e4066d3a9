/*
 * Defines the one state object that the direct build's calls share, initialized at compile time.
 */
#include "direct_client_state.h"

namespace tavrix {

constinit DirectClientState DirectClient{};

} // namespace tavrix
