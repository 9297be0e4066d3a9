// Tavrix_ReadBatch and Tavrix_WriteBatch.
#include "batches.h"
#include "entry_guard.h"
#include "tavrix_session.h"

using namespace tavrix;

namespace {

std::int32_t RunBatch(std::int32_t handle, const BatchList& list, std::int32_t bufferBytes,
                      std::int32_t timeLimitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!Batch_Valid(list, bufferBytes) || timeLimitMs < 0) return TAVRIX_BAD_ARGUMENT;
    return Batch_Run(*session.get(), list, timeLimitMs);
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Tavrix_ReadBatch(int32_t handle, int32_t count, const int32_t* areas,
                                                const uint32_t* addresses, const int32_t* lengths,
                                                void* buffer, int32_t bufferBytes, int32_t* results,
                                                int32_t timeLimitMs) {
    BatchList list{};
    list.kind = SlotKind::Read;
    list.count = count;
    list.areas = areas;
    list.addresses = addresses;
    list.lengths = lengths;
    list.destination = static_cast<std::uint8_t*>(buffer);
    list.results = results;
    return RunBatch(handle, list, bufferBytes, timeLimitMs);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_WriteBatch(int32_t handle, int32_t count,
                                                 const int32_t* areas, const uint32_t* addresses,
                                                 const int32_t* lengths, const void* buffer,
                                                 int32_t bufferBytes, int32_t* results,
                                                 int32_t timeLimitMs) {
    BatchList list{};
    list.kind = SlotKind::Write;
    list.count = count;
    list.areas = areas;
    list.addresses = addresses;
    list.lengths = lengths;
    list.source = static_cast<const std::uint8_t*>(buffer);
    list.results = results;
    return RunBatch(handle, list, bufferBytes, timeLimitMs);
}

} // extern "C"
