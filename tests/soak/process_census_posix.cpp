// Linux: the entries of /proc/self/fd and /proc/self/task.
#include "process_census.h"

#include <dirent.h>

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

} // namespace

ProcessCensus ProcessCensus_Take() {
    return {EntriesOf("/proc/self/fd"), EntriesOf("/proc/self/task")};
}

} // namespace tavrix::test
