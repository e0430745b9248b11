#include "runtime/line_reader.hpp"

namespace runtime {

void reader_init(line_reader& r, std::size_t block_size)
{
    r = line_reader{};
    r.block = std::make_unique<char[]>(block_size + line_slack);  // the slack after a last line
    r.capacity = block_size;
    // A line that crosses blocks or holds NUL bytes is copied here; it never
    // grows past the line limit and its slack, so its memory is taken now.
    r.line.reserve(line_limit + line_slack);
    r.split = std::make_unique<split_line[]>(split_ahead);
}

}  // namespace runtime
