// Micro-benchmarks for profiling: the line converter of each rule set and
// the line reader, over the same model text as bench/run uses.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "convert/convert_line.hpp"
#include "runtime/line_reader.hpp"
#include "text_model.hpp"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

// Times the converter line by line and in blocks, and the line reader, on generated text held in
// memory, so no disk access enters the figures. Each benchmark sets up its buffers before the
// state loop, the part that is timed, and reports a rate in input bytes. The texts are static
// locals, built at the first call and shared by later benchmarks. One seed serves them all, so the
// 20000 model lines are the first 20000 lines of the prose text.
constexpr std::uint64_t seed = 1;

// The model text as lines without their line ends.
const std::vector<std::string>& model_lines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        bench::random_bits rng{seed};
        std::string line;
        for (int i = 0; i < 20000; ++i) {
            bench::make_line(rng, line);
            v.push_back(line);
        }
        return v;
    }();
    return lines;
}

// The model text as a file's bytes.
const std::string& model_file()
{
    static const std::string text = [] {
        std::string t;
        bench::make_text(seed, 8 * 1000 * 1000, [&](std::string_view piece) { t += piece; });
        return t;
    }();
    return text;
}

// The model lines followed by slack, as the programs read them, converted
// on one path (state.range(0): plain, sse2, avx2, avx512) into room of the caller's.
template <convert::rule_set Rules>
void convert_model_lines(benchmark::State& state)
{
    const auto how = static_cast<convert::path>(state.range(0));
    // convert_line falls back to the fastest path when the one asked for cannot run, so without
    // this check the figures would belong to another path than the name says.
    if (!convert::path_runs_here(how)) {
        state.SkipWithError("the processor does not take this path");
        return;
    }
    const auto& lines = model_lines();
    std::vector<std::string> padded;
    std::size_t bytes = 0, longest = 0;
    for (const auto& l : lines) {
        // Each line gets its own slack because the converter may read that far past its end; the
        // view passed below keeps the original length, so the slack is never converted.
        padded.push_back(l + std::string(convert::input_slack, '\0'));
        bytes += l.size();
        longest = std::max(longest, l.size());
    }
    // One buffer serves all lines, each overwriting the one before, so the longest sets the size:
    // 120 bytes need 5 * 120 + 64 = 664.
    std::vector<char> room(convert::result_room(longest));
    for (auto _ : state) {
        std::size_t needed = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            needed += convert::convert_line<Rules>(std::string_view(padded[i].data(), lines[i].size()),
                                                   room.data(), how)
                          .memory;
        // Using the sum and the buffer keeps the compiler from dropping the conversions as unused
        // work.
        benchmark::DoNotOptimize(needed);
        benchmark::DoNotOptimize(room.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
constexpr int plain = static_cast<int>(convert::path::plain);
constexpr int sse2 = static_cast<int>(convert::path::sse2);
constexpr int avx2 = static_cast<int>(convert::path::avx2);
constexpr int avx512 = static_cast<int>(convert::path::avx512);
BENCHMARK_TEMPLATE(convert_model_lines, convert::rule_set::reduced)
    ->Name("convert_line/reduced")->Arg(plain)->Arg(sse2)->Arg(avx2)->Arg(avx512);
BENCHMARK_TEMPLATE(convert_model_lines, convert::rule_set::full)
    ->Name("convert_line/full")->Arg(plain)->Arg(sse2)->Arg(avx2)->Arg(avx512);

// The model texts (range(1): 0 prose, 1 dense) in blocks of 128 KiB, the
// whole lines of each block converted in one walk (convert_lines) on one
// path (range(0)); a line the walk leaves is skipped to its line feed.
const std::string& model_text(int dense)
{
    static const std::string texts[2] = {
        [] {
            std::string t;
            bench::make_text(seed, 8 * 1000 * 1000, [&](std::string_view piece) { t += piece; });
            return t;
        }(),
        [] {
            std::string t;
            bench::make_text(seed, 8 * 1000 * 1000, [&](std::string_view piece) { t += piece; },
                             bench::text_model::dense);
            return t;
        }(),
    };
    return texts[dense];
}

// The processor's time-stamp counter, which counts at a fixed rate (the
// TSC frequency, whatever the clock of the core), or 0 where there is none.
std::uint64_t tsc()
{
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

// The counters of a run over `bytes` bytes that began at tsc0 and ns0:
// time-stamp counts a byte and the counter's frequency in GHz (bench/run
// prints them as the converter's cycles a byte).
void set_tsc_counters(benchmark::State& state, std::uint64_t tsc0, std::chrono::steady_clock::time_point t0,
                      std::size_t bytes)
{
    const auto ticks = static_cast<double>(tsc() - tsc0);
    const auto ns = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    state.counters["tsc_per_byte"] = ticks / (static_cast<double>(state.iterations()) * static_cast<double>(bytes));
    state.counters["tsc_ghz"] = ns > 0 ? ticks / ns : 0;
}

template <convert::rule_set Rules>
void convert_model_blocks(benchmark::State& state)
{
    const auto how = static_cast<convert::path>(state.range(0));
    if (!convert::path_runs_here(how)) {
        state.SkipWithError("the processor does not take this path");
        return;
    }
    const std::string& text = model_text(static_cast<int>(state.range(1)));
    constexpr std::size_t block = 128 * 1024;
    std::string in(block + convert::input_slack, ' ');
    std::string out(convert::result_room(block), ' ');
    convert::line_feeds feeds;
    const std::uint64_t tsc0 = tsc();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::size_t at = 0, produced = 0;
        while (at < text.size()) {
            const std::size_t n = std::min(block, text.size() - at);
            std::memcpy(in.data(), text.data() + at, n);
            std::size_t used = 0;
            while (used < n) {
                const convert::lines_converted done = convert::convert_lines<Rules>(
                    std::string_view(in.data() + used, n - used), out.data(), block, block, feeds, how);
                produced += done.produced;
                used += done.consumed;
                if (done.consumed == 0) {
                    const std::size_t lf = in.find('\n', used);
                    if (lf == std::string::npos || lf >= n)
                        break;
                    used = lf + 1;
                }
            }
            at += used == 0 ? n : used;
        }
        benchmark::DoNotOptimize(produced);
    }
    set_tsc_counters(state, tsc0, t0, text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_TEMPLATE(convert_model_blocks, convert::rule_set::reduced)
    ->ArgsProduct({{plain, sse2, avx2, avx512}, {0, 1}});
BENCHMARK_TEMPLATE(convert_model_blocks, convert::rule_set::full)
    ->ArgsProduct({{plain, sse2, avx2, avx512}, {0, 1}});

// Lines of plain words only: the fast path alone.
template <convert::rule_set Rules>
void convert_plain_line(benchmark::State& state)
{
    std::string line;
    // Six rounds of 17 bytes give 102. The single spaces inside match no rule, and the converter
    // trims the last one.
    while (line.size() < 100)
        line += "plain words only ";
    const std::size_t size = line.size();
    line.append(convert::input_slack, '\0');
    std::vector<char> room(convert::result_room(size));
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert::convert_line<Rules>(std::string_view(line.data(), size), room.data()));
        benchmark::DoNotOptimize(room.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK_TEMPLATE(convert_plain_line, convert::rule_set::reduced)->Name("convert_line/plain/reduced");
BENCHMARK_TEMPLATE(convert_plain_line, convert::rule_set::full)->Name("convert_line/plain/full");

// The reader over an in-memory file, in blocks of the size the programs use.
void read_model_file(benchmark::State& state)
{
    const std::string& text = model_file();
    const auto block_size = static_cast<std::size_t>(state.range(0));
    runtime::line_reader reader;
    for (auto _ : state) {
        std::size_t at = 0;
        // Returns 0 once at reaches the end of the text; at must go back to 0 with each
        // reader_init for the file to be read anew.
        auto fill = [&](char* buffer, std::size_t size) {
            const std::size_t n = std::min(size, text.size() - at);
            std::memcpy(buffer, text.data() + at, n);
            at += n;
            return n;
        };
        runtime::reader_init(reader, block_size);
        std::size_t lines = 0, bytes = 0;
        std::string_view line;
        while (!runtime::reader_at_end(reader, fill)) {
            runtime::reader_read_line(reader, fill, line);
            ++lines;
            bytes += line.size();
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_model_file)->Name("reader_read_line")->Arg(512)->Arg(128 * 1024);

}  // namespace

BENCHMARK_MAIN();
