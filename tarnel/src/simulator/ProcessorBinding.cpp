/*
 * Picks one allowed processor and narrows the affinity of each thread listed in /proc/self/task to
 * it.
 */
#include "ProcessorBinding.h"

#include <dirent.h>

#include <cstdlib>

namespace tarnel {

int processorToBindTo(const cpu_set_t& allowed, int current) {
    // The range test comes first because sched_getcpu gives -1 on failure and CPU_ISSET needs a
    // valid index.
    if (current >= 0 && current < CPU_SETSIZE && CPU_ISSET(current, &allowed)) {
        return current;
    }
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &allowed)) {
            return processor;
        }
    }
    return -1;
}

void bindToOneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 1) {
        return;
    }
    const int chosen = processorToBindTo(allowed, sched_getcpu());
    if (chosen < 0) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    // Threads of the window library exist already: each is bound by its id.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            // Skips "." and "..", which are not thread ids.
            if (entry->d_name[0] != '.') {
                sched_setaffinity(static_cast<pid_t>(std::atol(entry->d_name)), sizeof one, &one);
            }
        }
        closedir(tasks);
    }
    // Covers the caller even when the directory cannot be opened; threads it starts later inherit
    // this mask.
    sched_setaffinity(0, sizeof one, &one);
}

} // namespace tarnel
