#include "runtime/line_reader.hpp"

namespace runtime {

void reader_init(line_reader& r, std::size_t block_size)
{
    r = line_reader{};
    r.block = std::make_unique<char[]>(block_size + line_slack);  // the slack after a last line
    r.capacity = block_size;
    r.line.reserve(256);
    r.split = std::make_unique<split_line[]>(split_ahead);
}

}  // namespace runtime
