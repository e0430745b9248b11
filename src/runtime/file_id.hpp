// A host file as the host knows it, whatever name or link leads to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace runtime {

struct file_id {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_id&) const = default;
};

// The host file that a stat of it describes.
inline file_id id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace runtime
