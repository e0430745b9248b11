#include "runtime/line_reader.hpp"

namespace runtime {

namespace {

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void reader_init(line_reader& r, std::size_t block_size)
{
    r = line_reader{};
    // The block and the slack after a last line, then the copied line, which
    // never grows past the line limit and its slack, then the lines split
    // ahead: so a line takes no memory of its own.
    const std::size_t line_at = round_up(block_size + line_slack, line_slack);
    const std::size_t split_at = round_up(line_at + line_limit + line_slack, alignof(split_line));
    r.block = new_page_block(split_at + split_ahead * sizeof(split_line));
    r.capacity = block_size;
    r.line.data = r.block.get() + line_at;
    r.split = reinterpret_cast<split_line*>(r.block.get() + split_at);
}

}  // namespace runtime
