/*
 * Finds a group's attributes by exact path in a linear scan, and takes the default memory budget
 * from the physical memory.
 */
#include "import/recording.h"

#include <unistd.h>

const GroupAttributes* RecordingContents::findAttributes(const std::string& path) const {
    for (const GroupAttributes& group : attributes)
        if (group.path == path) return &group;
    return nullptr;
}

std::uint64_t defaultImportBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // Without usable figures from sysconf, 4 GiB is taken.
    if (pages <= 0 || pageSize <= 0) return std::uint64_t(4) << 30;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}
