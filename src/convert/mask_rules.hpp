// The settle step of the walk by masks (walk_by_masks.hpp): every rule of a
// 64-byte window worked out at once by bit arithmetic over its classes, a
// bit for each byte. Private to src/convert; internal linkage, as in
// rules.hpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "convert/mask_bits.hpp"
#include "convert/mask_tables.hpp"

namespace convert {
namespace {

constexpr std::size_t mask_width = 64;

// What the bit arithmetic settled of a window, a bit for each byte.
struct window_rules {
    std::uint64_t escaped;   // the bytes a backslash code takes after its backslash
    std::uint64_t codes;     // the backslashes that begin codes
    std::uint64_t spaces;    // the spaces no code takes
    std::uint64_t leading;   // the spaces that begin a line
    std::uint64_t first;     // the first byte of a line after its spaces
    std::uint64_t dropped;   // the spaces that append nothing
    // Where the byte after an event is consumed with it: the rest of a run of
    // dropped spaces, the second byte of a pair (past the window too).
    std::uint64_t skipped_after;
    std::uint64_t opening;   // where a double quote opens
    std::uint64_t closing_pairs;
    std::uint64_t opening_pairs;
    std::uint64_t pairs;
    std::uint64_t lone;      // a line end that is not a carriage return and line feed
    std::uint64_t events;    // the bytes the loop sees to
    std::size_t last_start;  // where the window's last line begins, or past the window
};

// The settle step: the rules of the window m, from the byte after it, the
// byte before it and what the walk carries. Inlined by the compiler's own
// choice: forced, it left the AVX-512 path's loop laid out a few per cent
// slower.
template <rule_set Rules>
inline window_rules settle(const window_masks& m, unsigned after, bool prev_cr,
                                                  bool in_lead, bool after_space)
{
    window_rules r{};
    if constexpr (Rules == rule_set::full) {
        r.codes = pair_starts(m.backslash, r.escaped);
        r.escaped &= ~m.cr;  // a backslash at the end of a line is dropped
    }
    r.spaces = m.space & ~r.escaped;
    const std::uint64_t next_space = m.space >> 1 | after_is<' '>(after);
    const std::uint64_t next_cr = m.cr >> 1 | after_is<'\r'>(after);
    // Where a line begins, and the spaces that begin it.
    const std::uint64_t starts = m.lf << 1 | std::uint64_t{in_lead};
    r.leading = run_from(m.space, starts);
    r.first = (starts | r.leading << 1) & ~m.space;
    r.dropped = (r.spaces & (next_space | next_cr)) | r.leading;
    r.opening = r.spaces << 1 | starts | std::uint64_t{after_space};
    std::uint64_t second = 0;
    const std::uint64_t apostrophes = m.apostrophe & ~r.escaped;
    const std::uint64_t backticks = m.backtick & ~r.escaped;
    r.closing_pairs = pair_starts(apostrophes, second) & (apostrophes >> 1 | after_is<'\''>(after));
    r.opening_pairs = pair_starts(backticks, second) & (backticks >> 1 | after_is<'`'>(after));
    r.pairs = r.closing_pairs | r.opening_pairs;
    r.skipped_after = (r.dropped & r.dropped >> 1) | r.pairs;
    // A carriage return without a line feed after it, or a line feed
    // without one before it: the line goes to the per-line path.
    r.lone = (m.cr & ~(m.lf >> 1 | after_is<'\n'>(after))) | (m.lf & ~(m.cr << 1 | std::uint64_t{prev_cr}));
    // A code is seen to at the byte after its backslash, whose row is that
    // of the code; its backslash only where the masks do not see that byte
    // (a carriage return, or past the window). (A full stop is never a
    // space: its first bytes of a line are those of starts and the leading
    // spaces' next bytes.)
    r.events = (m.other & ~r.escaped) | (r.dropped & ~(r.dropped << 1)) | r.escaped |
               (r.codes & ~(r.escaped >> 1)) | r.pairs |
               ((starts | r.leading << 1) & m.full_stop) | (r.lone & (0 - r.lone));
    r.last_start = m.lf != 0 ? mask_width - static_cast<std::size_t>(std::countl_zero(m.lf)) : mask_width + 1;
    return r;
}

}  // namespace
}  // namespace convert
