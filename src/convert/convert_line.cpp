#include "convert/convert_line.hpp"

#include "convert/paths.hpp"
#include "convert/rules.hpp"
#include "convert/walk_by_events.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KALDOR_X86_FEATURES 1
#include <cpuid.h>
#else
#define KALDOR_X86_FEATURES 0
#endif

namespace convert {
namespace {

// What the vector paths need of the processor and of the system (which must
// save the vector registers), read once from the two CPUID leaves that hold
// it and the register of enabled state. Not __builtin_cpu_supports: its
// model of the processor reads a dozen leaves when every run starts, and
// under a hypervisor each read costs microseconds (about 40 of them in all).
struct vector_features {
    bool avx2 = false;    // with BMI and BMI2
    bool avx512 = false;  // F, BW, VBMI and VBMI2, with the AVX2 ones
};

vector_features read_vector_features()
{
    vector_features f;
#if KALDOR_X86_FEATURES
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return f;
    __cpuid(1, a, b, c, d);
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return f;
    unsigned state = 0, state_high = 0;
    __asm__("xgetbv" : "=a"(state), "=d"(state_high) : "c"(0));
    const bool ymm_saved = (state & 0x06) == 0x06;   // SSE and AVX state
    const bool zmm_saved = (state & 0xe6) == 0xe6;   // and the mask and upper ZMM state
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = ymm_saved && (b & bit_AVX2) != 0 && (b & bit_BMI) != 0 && (b & bit_BMI2) != 0;
    f.avx512 = f.avx2 && zmm_saved && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
               (c & bit_AVX512VBMI) != 0 && (c & bit_AVX512VBMI2) != 0;
#endif
    return f;
}

const vector_features& processor()
{
    static const vector_features f = read_vector_features();
    return f;
}

bool processor_has_avx2() { return processor().avx2; }

// The AVX-512 path needs the byte instructions (BW, VBMI for the byte
// permutes, VBMI2 for the compression) and BMI for its bit masks.
bool processor_has_avx512() { return processor().avx512; }

// The entries of a window path (paths.hpp).
template <class Path, rule_set Rules>
using entries = detail::window_entries<Path, Rules>;

path choose_fastest()
{
    if (path_runs_here(path::avx512))
        return path::avx512;
    if (path_runs_here(path::avx2))
        return path::avx2;
    if (path_runs_here(path::sse2))
        return path::sse2;
    return path::plain;
}

// Byte by byte, every byte through its row.
template <rule_set Rules>
void convert_plain(const char* s, std::size_t n, std::size_t p, writer& w)
{
    while (p < n) {
        if (needs_row<Rules>(s, n, p)) {
            p = apply_row<Rules>(s, n, p, w);
        } else {
            *w.out++ = static_cast<char>(code_at(s, p) & 127);  // everything else
            w.last = 1;
            ++p;
        }
    }
}

// The windows of the walk over lines, byte by byte: for processors without
// vectors, and the reference the vector ones are tested against.
struct plain_window {
    template <rule_set Rules>
    static std::uint64_t classify(const char* s)
    {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 64; ++i) {
            const unsigned c = code_at(s, i);
            const unsigned next = code_at(s, i + 1);
            const bool hit = c == ' ' ? next == ' ' || next == '"' : rows<Rules>.at[c].has_rule;
            m |= std::uint64_t{hit} << i;
        }
        return m;
    }

    static std::uint64_t mask_of(const char* s, char c)
    {
        std::uint64_t m = 0;
        for (unsigned i = 0; i < 64; ++i)
            m |= std::uint64_t{s[i] == c} << i;
        return m;
    }

    static std::uint64_t spaces(const char* s) { return mask_of(s, ' '); }

    static void copy64(char* out, const char* s)
    {
        for (unsigned i = 0; i < 64; ++i)
            out[i] = static_cast<char>(code_at(s, i) & 127);
    }
};

}  // namespace

bool path_runs_here(path how)
{
    switch (how) {
    case path::fastest:
    case path::plain: return true;
    case path::sse2: return entries<detail::sse2_windows, rule_set::full>::compiled;
    case path::avx2: return entries<detail::avx2_windows, rule_set::full>::compiled &&
                                (detail::avx2_emulated || processor_has_avx2());
    case path::avx512: return entries<detail::avx512_windows, rule_set::full>::compiled &&
                                  (detail::avx512_emulated || processor_has_avx512());
    }
    return false;
}

template <rule_set Rules>
converted convert_line(std::string_view line, char* out, path how)
{
    static const path fastest = choose_fastest();
    if (how == path::fastest || !path_runs_here(how))
        how = fastest;

    // Trim spaces from both ends (tabs and everything else stay).
    const line_start start = start_of_line(line.data(), 0, line.size());
    std::size_t end = line.size();
    while (end > start.first && line[end - 1] == trimmed_byte)
        --end;
    const char* s = line.data() + start.first;
    const std::size_t n = end - start.first;

    converted c;
    c.memory = 2 * n;  // the trimmed line and its copy
    if (start.empty)
        return c;

    writer w{out, 0, false};
    std::size_t p = 0;
    if (start.opens) {
        put(w, opening_quote);
        p = 1;
    }
    switch (how) {
    case path::avx512: w.out = entries<detail::avx512_windows, Rules>::convert(s, n, p, w.out, w.last, w.breaks); break;
    case path::avx2: w.out = entries<detail::avx2_windows, Rules>::convert(s, n, p, w.out, w.last, w.breaks); break;
    case path::sse2: w.out = entries<detail::sse2_windows, Rules>::convert(s, n, p, w.out, w.last, w.breaks); break;
    default: convert_plain<Rules>(s, n, p, w); break;
    }
    c.length = static_cast<std::size_t>(w.out - out);
    c.memory += c.length + (c.length - w.last);  // the old and new result side by side
    c.breaks = w.breaks;
    return c;
}

template <rule_set Rules>
lines_converted convert_lines(std::string_view text, char* out, std::size_t out_stop,
                              std::size_t longest, line_feeds& feeds, path how)
{
    static const path fastest = choose_fastest();
    if (how == path::fastest || !path_runs_here(how))
        how = fastest;
    const char* s = text.data();
    const std::size_t n = text.size();
    feeds.count = 0;
    lines_converted done;
    switch (how) {
    case path::avx512: done = entries<detail::avx512_windows, Rules>::convert_lines(s, n, out, out_stop, longest, feeds); break;
    case path::avx2: done = entries<detail::avx2_windows, Rules>::convert_lines(s, n, out, out_stop, longest, feeds); break;
    case path::sse2: done = entries<detail::sse2_windows, Rules>::convert_lines(s, n, out, out_stop, longest, feeds); break;
    default: return convert_lines_windows<Rules, plain_window>(s, n, out, out_stop, longest);
    }
    // The walk notes the line feeds of lines it then leaves to the walk by
    // events or to the per-line path: those past the result are not in it.
    while (feeds.count > 0 && feeds.at[feeds.count - 1] >= done.produced)
        --feeds.count;
    return done;
}

template lines_converted convert_lines<rule_set::reduced>(std::string_view, char*, std::size_t,
                                                          std::size_t, line_feeds&, path);
template lines_converted convert_lines<rule_set::full>(std::string_view, char*, std::size_t,
                                                       std::size_t, line_feeds&, path);
template converted convert_line<rule_set::reduced>(std::string_view, char*, path);
template converted convert_line<rule_set::full>(std::string_view, char*, path);

}  // namespace convert
