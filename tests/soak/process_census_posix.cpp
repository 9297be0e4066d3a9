// Linux: the entries of /proc/self/fd and /proc/self/task.
#include "process_census.h"

#include <dirent.h>
#include <sched.h>

#include <chrono>

namespace tavrix::test {
namespace {

std::int32_t EntriesOf(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return -1;
    std::int32_t count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - (path[11] == 'f' ? 1 : 0); // /proc/self/fd lists the descriptor reading it
}

// A thread that has just been joined can still be listed for a moment: the
// join returns once the thread has left its code, before the system has
// removed its task. Such a task is gone within microseconds, while a thread
// left running stays, so the fewest tasks seen over 50 ms is the count.
std::int32_t SettledThreads() {
    using Clock = std::chrono::steady_clock;
    std::int32_t fewest = EntriesOf("/proc/self/task");
    for (auto end = Clock::now() + std::chrono::milliseconds(50); Clock::now() < end;) {
        sched_yield();
        std::int32_t now = EntriesOf("/proc/self/task");
        if (now < fewest) fewest = now;
    }
    return fewest;
}

} // namespace

ProcessCensus ProcessCensus_Take() {
    return {EntriesOf("/proc/self/fd"), SettledThreads()};
}

} // namespace tavrix::test
