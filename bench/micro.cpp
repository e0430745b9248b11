// Micro-benchmarks for profiling: the line converter of each rule set and
// the line reader, over the same model text as bench/run uses.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "convert/convert_line.hpp"
#include "runtime/line_reader.hpp"
#include "text_model.hpp"

namespace {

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
// on one path (state.range(0): plain, sse2, avx2) into room of the caller's.
template <convert::rule_set Rules>
void convert_model_lines(benchmark::State& state)
{
    const auto how = static_cast<convert::path>(state.range(0));
    if (!convert::path_runs_here(how)) {
        state.SkipWithError("the processor does not take this path");
        return;
    }
    const auto& lines = model_lines();
    std::vector<std::string> padded;
    std::size_t bytes = 0, longest = 0;
    for (const auto& l : lines) {
        padded.push_back(l + std::string(convert::input_slack, '\0'));
        bytes += l.size();
        longest = std::max(longest, l.size());
    }
    std::vector<char> room(convert::result_room(longest));
    for (auto _ : state) {
        std::size_t needed = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            needed += convert::convert_line<Rules>(std::string_view(padded[i].data(), lines[i].size()),
                                                   room.data(), how)
                          .memory;
        benchmark::DoNotOptimize(needed);
        benchmark::DoNotOptimize(room.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
constexpr int plain = static_cast<int>(convert::path::plain);
constexpr int sse2 = static_cast<int>(convert::path::sse2);
constexpr int avx2 = static_cast<int>(convert::path::avx2);
BENCHMARK_TEMPLATE(convert_model_lines, convert::rule_set::reduced)
    ->Name("convert_line/reduced")->Arg(plain)->Arg(sse2)->Arg(avx2);
BENCHMARK_TEMPLATE(convert_model_lines, convert::rule_set::full)
    ->Name("convert_line/full")->Arg(plain)->Arg(sse2)->Arg(avx2);

// Lines of plain words only: the fast path alone.
template <convert::rule_set Rules>
void convert_plain_line(benchmark::State& state)
{
    std::string line;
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
