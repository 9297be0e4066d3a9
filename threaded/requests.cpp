// Mem_Reg, Mem_Read and Mem_Write: confirmed requests that wait on the host's
// thread for the receiver thread to accept their answer, resending after each
// REPLY_TIMEOUT_MS without one and giving up after SEND_ATTEMPTS sends.
#include "client_state.h"
#include "clock.h"
#include "entry_guard.h"
#include "tavrix.h"

#include <cstring>

using namespace tavrix;

namespace {

struct RequestKind {
    std::atomic<std::uint8_t>& pending;
    const std::uint8_t* request;
};

RequestKind RegisterKind() {
    return {Client.registerPending, Client.registerRequest};
}
RequestKind ReadKind() {
    return {Client.readPending, Client.readRequest};
}
RequestKind WriteKind() {
    return {Client.writePending, Client.writeRequest};
}

// Claims an idle kind for this call; false when a request of the kind is in
// progress. `fill` builds the request while the lock keeps the receiver from
// comparing answers with a half-built buffer.
template <typename Fill> bool Claim(RequestKind kind, Fill fill) {
    platform::LockGuard hold(Client.answerLock);
    if (kind.pending.load() != PENDING_IDLE) return false;
    fill();
    kind.pending.store(PENDING_AWAITING);
    return true;
}

// Sends the kind's request and waits for its answer. Returns true answered,
// false given up (the kind is idle again).
bool SendAndAwait(RequestKind kind, std::int32_t size) {
    std::int64_t hostPrecision = platform::Pause_TightenPrecision();
    SendToPeer(kind.request, size); // a failed send counts as a datagram lost
    WaitTimer timer = 0;
    std::int32_t attempts = 0;
    bool answered = false;
    for (;;) {
        if (kind.pending.load(std::memory_order_acquire) == PENDING_ANSWERED) {
            answered = true;
            break;
        }
        if (WaitTimer_Expired(timer, REPLY_TIMEOUT_MS) == 1) {
            timer = 0;
            if (++attempts == SEND_ATTEMPTS) {
                platform::LockGuard hold(Client.answerLock);
                kind.pending.store(PENDING_IDLE); // an answer stored just now goes too
                break;
            }
            SendToPeer(kind.request, size);
        }
        platform::Pause_OneMillisecond();
    }
    platform::Pause_RestorePrecision(hostPrecision);
    return answered;
}

// Hands the kind back once its answer has been taken.
void Release(RequestKind kind) {
    kind.pending.store(PENDING_IDLE, std::memory_order_release);
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Mem_Reg(int32_t registration) {
    EntryGuard entry; // the kind is claimed until the call ends
    RequestKind kind = RegisterKind();
    bool claimed = Claim(kind, [&] {
        Message_BuildRegister(Client.registerRequest, Registration_FromArgument(registration));
    });
    if (!claimed) return 0;
    if (!SendAndAwait(kind, REGISTER_BYTES)) return -1;
    std::int32_t result = Client.registerResult;
    Release(kind);
    return result;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_Read(int32_t area, int32_t address, int32_t length,
                                        uint8_t* destination) {
    EntryGuard entry; // the kind is claimed until the call ends
    if (!BlockArguments_Valid(length, destination)) return 0;
    RequestKind kind = ReadKind();
    bool claimed = Claim(kind, [&] {
        Message_BuildRead(Client.readRequest, BlockHeader_FromArguments(area, address, length));
    });
    if (!claimed) return 0;
    if (!SendAndAwait(kind, BLOCK_HEAD_BYTES)) return -1;
    std::int32_t result = Client.readReplyLength;
    if (result > 0) std::memcpy(destination, Client.readReplyData, result);
    Release(kind);
    return result;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_Write(int32_t area, const uint8_t* source, int32_t address,
                                         int32_t length) {
    EntryGuard entry; // the kind is claimed until the call ends
    if (!BlockArguments_Valid(length, source)) return 0;
    RequestKind kind = WriteKind();
    bool claimed = Claim(kind, [&] {
        Message_BuildWrite(Client.writeRequest, BlockHeader_FromArguments(area, address, length),
                           source);
    });
    if (!claimed) return 0;
    if (!SendAndAwait(kind, BLOCK_HEAD_BYTES + length)) return -1;
    std::int32_t result = Client.writeStatus;
    Release(kind);
    return result;
}

} // extern "C"
