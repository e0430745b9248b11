#include "runtime/input_end.hpp"

#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "runtime/channel_table.hpp"
#include "runtime/channels.hpp"
#include "runtime/keyboard.hpp"

namespace runtime {

using table::channel;
using table::channel_at;

namespace {

// What may stand after the Ctrl-Z that ends a text without being text: the
// padding of a DOS file's last block or record.
bool only_padding(std::string_view bytes)
{
    for (const char c : bytes)
        if (c != '\r' && c != '\n' && c != '\0' && c != 26)
            return false;
    return true;
}

}  // namespace

input_end look_at_input_end(int number)
{
    input_end end;
    channel* ch = channel_at(number);
    if (ch == nullptr || !ch->open || ch->writing || ch->kind == device::nul ||
        ch->kind == device::other)
        return end;
    end.console = ch->kind == device::con;
    if (end.console ? keyboard_is_terminal() : ::isatty(ch->fd) == 1)
        return {};
    end.unix_line_ends = ch->reader.unix_line_ends;
    const ctrl_z_end z = reader_ctrl_z(ch->reader);
    if (!z.found)
        return end;
    struct stat st {};
    const bool regular = ::fstat(ch->fd, &st) == 0 && S_ISREG(st.st_mode);
    constexpr std::size_t looked_at = 64 * 1024;
    std::string_view after = z.after;
    if (regular && !end.console) {
        static char again[looked_at];
        if (const std::size_t n = read_again(number, z.at + 1, again, sizeof again); n > 0)
            after = std::string_view(again, n);
    }
    if (only_padding(after.substr(0, looked_at)))
        return end;
    end.text_after_ctrl_z = true;
    end.ctrl_z_at = z.at;
    // The rest of the block and what the file holds past the place read to.
    const off_t read_to = regular ? ::lseek(ch->fd, 0, SEEK_CUR) : -1;
    if (read_to >= 0) {
        const std::uint64_t past =
            st.st_size > read_to ? static_cast<std::uint64_t>(st.st_size - read_to) : 0;
        end.bytes_after = z.after.size() + past;
        end.counted = end.bytes_after > 0;
    }
    return end;
}

}  // namespace runtime
