// Handles: a close of a handle whose open has not returned yet, the table
// with every session open at once, and the counter up to its last handle.
#include <algorithm>
#include <future>
#include <random>
#include <set>
#include <vector>

#include "handle_table.h"
#include "session_fixture.h"

namespace tavrix::test {
namespace {

// Owns the handle counter and the publish hook, and puts both back, and
// closes what OpenMany opened.
class SessionHandles : public SessionTest {
  protected:
    void TearDown() override {
        Table_InjectPublishHook(nullptr);
        for (std::int32_t handle : opened_)
            Tavrix_Close(handle);
        if (counterMoved_) Table_SetLastHandle(savedLast_);
        SessionTest::TearDown();
    }

    // The counter as if `last` handles had been given.
    void SetLastHandle(std::int32_t last) {
        std::int32_t previous = Table_SetLastHandle(last);
        if (!counterMoved_) savedLast_ = previous;
        counterMoved_ = true;
    }

    // Small queues: thousands of sessions at once.
    static std::int32_t OpenSmall(std::uint16_t port) {
        TavrixOptions options = Options();
        options.queueDepth = 1;
        options.queueBytes = TAVRIX_MAX_PAYLOAD;
        return Tavrix_Open("127.0.0.1", port, 0, &options);
    }

    // Opens `count` sessions; their handles, each the one after the last.
    std::vector<std::int32_t> OpenMany(std::uint16_t port, std::int32_t count, std::int32_t after) {
        std::vector<std::int32_t> handles;
        for (std::int32_t i = 0; i < count; ++i) {
            std::int32_t handle = OpenSmall(port);
            if (handle != after + 1) {
                ADD_FAILURE() << "open " << i << " gave " << handle << ", not " << after + 1;
                break;
            }
            handles.push_back(after = handle);
            opened_.push_back(handle);
        }
        return handles;
    }

    static void CloseAll(std::vector<std::int32_t>& handles) {
        for (std::int32_t handle : handles)
            EXPECT_EQ(Tavrix_Close(handle), TAVRIX_OK) << handle;
        handles.clear();
    }

  private:
    std::vector<std::int32_t> opened_;
    bool counterMoved_ = false;
    std::int32_t savedLast_ = 0;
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

// From one free place to none: opens beside an almost full table, a full
// one refusing opens, closes and opens in its midst, and the counter run to
// its last handle.
TEST_F(SessionHandles, OnlyOpensThatSucceedTakeAHandleAndAFullTableFindsEverySession) {
    constexpr std::int32_t FULL = TAVRIX_MAX_SESSIONS;
    constexpr std::int32_t CYCLES = 200;
    constexpr std::int32_t REFUSED = 500;
    constexpr std::int32_t QUARTER = FULL / 4;
    ReferencePeer server(2);
    // So that the last open below takes the very last handle.
    const std::int32_t start = INT32_MAX - ((FULL - 1) + CYCLES + 1 + QUARTER + 1);
    SetLastHandle(start);
    std::vector<std::int32_t> handles = OpenMany(server.Port(), FULL - 1, start);
    ASSERT_EQ(handles.size(), static_cast<std::size_t>(FULL - 1));
    std::int32_t previous = handles.back();
    for (std::int32_t cycle = 0; cycle < CYCLES; ++cycle) {
        std::int32_t handle = OpenSmall(server.Port());
        ASSERT_EQ(handle, previous + 1) << "cycle " << cycle;
        ASSERT_EQ(Tavrix_Close(handle), TAVRIX_OK);
        previous = handle;
    }
    std::vector<std::int32_t> last = OpenMany(server.Port(), 1, previous);
    ASSERT_EQ(last.size(), 1u);
    handles.push_back(last[0]);
    for (std::int32_t i = 0; i < REFUSED; ++i)
        ASSERT_EQ(OpenSmall(server.Port()), TAVRIX_NO_RESOURCES) << "refused open " << i;

    // Closes a quarter in an order of its own, then finds each open session
    // and none of the closed.
    std::vector<std::int32_t> order = handles;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::set<std::int32_t> closed(order.begin(), order.begin() + QUARTER);
    for (std::int32_t handle : closed)
        ASSERT_EQ(Tavrix_Close(handle), TAVRIX_OK) << handle;
    std::vector<std::int32_t> open;
    for (std::int32_t handle : handles) {
        if (closed.count(handle) != 0) {
            EXPECT_EQ(Tavrix_LocalPort(handle), TAVRIX_CLOSED) << handle;
        } else {
            EXPECT_GT(Tavrix_LocalPort(handle), 0) << handle;
            open.push_back(handle);
        }
    }
    std::vector<std::int32_t> reopened = OpenMany(server.Port(), QUARTER, handles.back());
    ASSERT_EQ(reopened.size(), static_cast<std::size_t>(QUARTER));
    EXPECT_EQ(OpenSmall(server.Port()), TAVRIX_NO_RESOURCES);
    open.insert(open.end(), reopened.begin(), reopened.end());
    std::set<std::int32_t> ports;
    for (std::int32_t handle : open)
        ports.insert(Tavrix_LocalPort(handle));
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(FULL)) << "a handle found another session";
    // The I/O thread finds the sessions of its reports too.
    for (std::int32_t handle : {open.front(), open[FULL / 2], open.back()}) {
        std::uint8_t data[1];
        EXPECT_EQ(Tavrix_Read(handle, 1, 9, 1, data, 2000), 1) << handle;
        EXPECT_EQ(data[0], ServerByte(2, 9, 0));
    }
    CloseAll(open);

    std::int32_t lastHandle = Tavrix_Open("127.0.0.1", server.Port(), 0, nullptr);
    EXPECT_EQ(lastHandle, INT32_MAX);
    EXPECT_EQ(Tavrix_Close(lastHandle), TAVRIX_OK);
    EXPECT_EQ(Tavrix_Open("127.0.0.1", server.Port(), 0, nullptr), TAVRIX_NO_RESOURCES)
        << "the counter gave its last handle";
}

} // namespace
} // namespace tavrix::test
