// Memory for the blocks that the host reads into and writes from. It starts
// on a page: the host's copies between its page cache and a block run about
// a twentieth faster than into a large allocation of the heap, which starts
// sixteen bytes into its first page.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace runtime {

inline constexpr std::size_t page_alignment = 4096;

struct page_block_free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{page_alignment}); }
};

using page_block = std::unique_ptr<char[], page_block_free>;

// Throws std::bad_alloc when the host refuses the memory. The bytes are
// left as they are.
inline page_block new_page_block(std::size_t size)
{
    return page_block(static_cast<char*>(::operator new[](size, std::align_val_t{page_alignment})));
}

}  // namespace runtime
