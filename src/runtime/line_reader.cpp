#include "runtime/line_reader.hpp"

#include <cstring>

namespace runtime {

void reader_init(line_reader& r, std::size_t block_size)
{
    r = line_reader{};
    r.block = new_page_block(block_size + line_slack);  // the slack after a last line
    std::memset(r.block.get(), 0, block_size + line_slack);
    r.capacity = block_size;
    // A line that crosses blocks or holds NUL bytes is copied here; it never
    // grows past the line limit and its slack, so its memory is taken now.
    r.line.reserve(line_limit + line_slack);
    r.split = std::make_unique<split_line[]>(split_ahead);
}

}  // namespace runtime
