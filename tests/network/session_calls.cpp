// The session build's blocking calls as the shared lanes take them.
#include "block_layout.h"
#include "session_lanes.h"
#include "tavrix_session.h"

namespace tavrix::netlab {

BlockCalls SessionCalls(std::int32_t session) {
    BlockCalls calls;
    calls.read = [session](std::uint32_t address, std::int32_t length, std::uint8_t* into) {
        return Tavrix_Read(session, TEST_AREA, address, length, into, 0);
    };
    calls.write = [session](std::uint32_t address, std::int32_t length, const std::uint8_t* from) {
        return Tavrix_Write(session, TEST_AREA, address, length, from, 0);
    };
    return calls;
}

} // namespace tavrix::netlab
