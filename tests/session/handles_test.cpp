// Handles: a close of a handle whose open has not returned yet.
#include <future>
#include <vector>

#include "handle_table.h"
#include "session_fixture.h"

namespace tavrix::test {
namespace {

// Owns the publish hook, and puts it back.
class SessionHandles : public SessionTest {
  protected:
    void TearDown() override {
        Table_InjectPublishHook(nullptr);
        SessionTest::TearDown();
    }
};

// A close on another thread, started by the publish hook, of the handle
// being published.
struct CloseInOpen {
    std::thread closer;
    std::atomic<std::int32_t> result{1};
    std::promise<void> done;
    bool doneBeforeArm = false;
};
CloseInOpen* closeInOpen = nullptr;

void CloseFromAnotherThread(std::int32_t handle) {
    CloseInOpen& close = *closeInOpen;
    std::future<void> done = close.done.get_future();
    close.closer = std::thread([&close, handle] {
        close.result = Tavrix_Close(handle);
        close.done.set_value();
    });
    // Once the handle is out of the table the close either waits for this
    // open or frees the session under it, which it would do well within the
    // wait below.
    ASSERT_TRUE(WaitUntil([handle] { return Tavrix_LocalPort(handle) == TAVRIX_CLOSED; }));
    auto bound = std::chrono::milliseconds(static_cast<std::int64_t>(Margin(50)));
    close.doneBeforeArm = done.wait_for(bound) == std::future_status::ready;
}

TEST_F(SessionHandles, ACloseBeforeTheOpenReturnsWaitsForItToArmTheSocket) {
    ReferencePeer server(3);
    CloseInOpen close;
    closeInOpen = &close;
    Table_InjectPublishHook(CloseFromAnotherThread);
    std::int32_t handle = Tavrix_Open("127.0.0.1", server.Port(), 0, nullptr);
    Table_InjectPublishHook(nullptr);
    if (close.closer.joinable()) close.closer.join();
    closeInOpen = nullptr;
    EXPECT_GT(handle, 0);
    EXPECT_FALSE(close.doneBeforeArm) << "the close freed the session under its open";
    EXPECT_EQ(close.result, TAVRIX_OK);
    EXPECT_EQ(Tavrix_Close(handle), TAVRIX_CLOSED);
    OpenSession next(server.Port());
    std::uint8_t data[2];
    ASSERT_EQ(Tavrix_Read(next, 1, 5, 2, data, 2000), 2);
    EXPECT_EQ(data[0], ServerByte(3, 5, 0));
}

// Other threads close the handle the next open will give, as fast as they
// can, while opens run one after another: each session is closed once, by
// whichever comes first.
TEST_F(SessionHandles, ClosesOfTheNextHandleRacingOpensEndEachSessionOnce) {
    ReferencePeer server(1);
    constexpr int OPENS = 300;
    constexpr int CLOSERS = 2;
    std::int32_t first = Tavrix_Open("127.0.0.1", server.Port(), 0, nullptr);
    ASSERT_GT(first, 0);
    ASSERT_EQ(Tavrix_Close(first), TAVRIX_OK);
    std::atomic<std::int32_t> last{first};
    std::atomic<bool> stop{false};
    std::atomic<int> closedByOthers{0};
    std::vector<std::thread> closers;
    for (int t = 0; t < CLOSERS; ++t) {
        closers.emplace_back([&] {
            while (!stop.load())
                if (Tavrix_Close(last.load() + 1) == TAVRIX_OK) ++closedByOthers;
        });
    }
    int opened = 0;
    int closedByOpener = 0;
    for (int i = 0; i < OPENS; ++i) {
        std::int32_t handle = Tavrix_Open("127.0.0.1", server.Port(), 0, nullptr);
        if (handle <= 0) break;
        ++opened;
        last = handle;
        if (Tavrix_Close(handle) == TAVRIX_OK) ++closedByOpener;
    }
    stop = true;
    for (std::thread& closer : closers)
        closer.join();
    EXPECT_EQ(opened, OPENS);
    EXPECT_EQ(closedByOpener + closedByOthers.load(), opened);
}

} // namespace
} // namespace tavrix::test
