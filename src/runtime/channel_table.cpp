#include "runtime/channel_table.hpp"

#include <array>
#include <new>

#include "runtime/channels.hpp"
#include "runtime/program.hpp"

namespace runtime::table {
namespace {

std::array<channel, last_channel + 1> channels;
std::size_t open_channels = 0;  // kept with the open flags, for the string memory

// Room for a line to a device, or to a channel that is not open for writing.
// A line is put there before it is read, so the room is never cleared.
page_block spare;
std::size_t spare_size = 0;

}  // namespace

char* spare_room_of(std::size_t size)
{
    if (spare_size < size) {
        spare = new_page_block(size);
        spare_size = size;
    }
    return spare.get();
}

char* spare_room() { return spare.get(); }

std::size_t open_count() { return open_channels; }

channel* channel_at(int number)
{
    if (number < first_channel || number > last_channel)
        return nullptr;
    return &channels[static_cast<std::size_t>(number)];
}

void ereserve(int number, channel& ch, bool writing, device kind)
{
    try {
        if (writing && kind == device::none && ch.out == nullptr) {
            // Room for a block and the converted form of the longest line,
            // so that the conversion takes no memory. Pages that are never
            // written are never resident.
            ch.out_capacity = out_block_size + block_size + out_write_unit;
            ch.out = new_page_block(ch.out_capacity);
        }
        if (writing && kind != device::none)
            spare_room_of(2 * block_size);
        if (!writing)
            reader_init(ch.reader, block_size);
    } catch (const std::bad_alloc&) {
        ch.out.reset();
        ch.out_capacity = 0;
        fatal(error::out_of_memory, writing ? operation::open_write : operation::open_read, number);
    }
}

void set_open(channel& ch, bool writing, device kind, int fd, const file_id& id)
{
    if (!ch.open)
        ++open_channels;
    ch.open = true;
    ch.writing = writing;
    ch.kind = kind;
    ch.fd = fd;
    ch.id = id;
    ch.out_used = 0;
}

void set_closed(channel& ch)
{
    if (ch.open)
        --open_channels;
    ch.open = false;
}

}  // namespace runtime::table
