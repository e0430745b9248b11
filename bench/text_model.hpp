// Two models of the DOS word-processor text the converter is meant for.
// The prose model: lines of 20 to 120 bytes with quotes, runs of spaces,
// backslash codes, angle brackets, a few bytes with bit 7 set and now and
// then a full-stop command line. The dense model: shorter lines (49 bytes on
// average) of dialogue, markup and indentation, with about 5.3 quotes, angle
// brackets, backticks, apostrophes or backslashes and 1.9 double spaces in
// every 100 bytes, and a backslash in about 40% of the 64-byte windows.
// Deterministic from a seed, so every run and every machine sees the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// splitmix64: small, fast and the same everywhere (the standard
// distributions are not).
struct random_bits {
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // True with the chance percent / 100.
    bool chance(unsigned percent) { return below(100) < percent; }
};

namespace detail {

constexpr std::string_view words[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with",
    "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
    "but", "have", "an", "had", "they", "you", "were", "their", "one", "all", "we",
    "can", "her", "has", "there", "been", "if", "more", "when", "will", "would", "who",
    "so", "no", "letter", "office", "meeting", "report", "Tuesday", "London", "company",
    "customer", "printer", "document", "paragraph", "committee", "January", "account",
    "manager", "department", "invoice", "shipment", "Mr", "Mrs", "Smith", "Jones",
    "programme", "arrangement", "following", "important", "regarding", "enclosed",
    "sincerely", "faithfully", "attached", "please", "note", "however", "therefore",
    "information", "directory", "diskette", "keyboard", "screen", "version", "copies",
};
constexpr std::string_view punctuation[] = {",", ".", ";", ":", "!", "?", ")", "-"};
constexpr std::string_view codes_open[] = {"\\B", "\\I", "\\M12", "\\T5", "\\#3", "\\%"};
constexpr std::string_view commands[] = {".PA", ".pa", ".LM 5", ".RM 72", ".PL 66",
                                         ".HE", ".FO", ".CP 4", ".OP", ".UJ 1"};
constexpr unsigned char high_bytes[] = {0xE9, 0x82, 0x8A, 0xA0, 0x9C, 0xE1, 0x81, 0xFC, 0xC4};

inline std::string_view pick_word(random_bits& rng)
{
    return words[rng.below(sizeof words / sizeof words[0])];
}

// One word as it may stand in the text: plain most of the time, sometimes
// quoted, styled, bracketed or with an accented letter.
inline void add_token(random_bits& rng, std::string& line)
{
    const std::string_view w = pick_word(rng);
    const std::size_t kind = rng.below(100);
    if (kind < 5) {
        line += '"';
        line += w;
        line += '"';
    } else if (kind < 8) {
        line += "``";
        line += w;
        line += "''";
    } else if (kind < 11) {
        const bool bold = rng.chance(50);
        line += bold ? "\\B" : "\\I";
        line += w;
        line += bold ? "\\b" : "\\i";
    } else if (kind < 13) {
        line += codes_open[rng.below(sizeof codes_open / sizeof codes_open[0])];
        line += w;
    } else if (kind < 14) {
        line += w;
        line += "\\\\";
    } else if (kind < 16) {
        line += '<';
        line += w;
        line += '>';
    } else if (kind < 18) {
        line += w.substr(0, w.size() / 2);
        line += static_cast<char>(high_bytes[rng.below(sizeof high_bytes)]);
        line += w.substr(w.size() / 2);
    } else if (kind < 19) {
        line += w;
        line += "'s";
    } else {
        line += w;
    }
    if (rng.chance(12))
        line += punctuation[rng.below(sizeof punctuation / sizeof punctuation[0])];
}

// One word of the dense model: dialogue, contractions, markup and codes.
inline void add_dense_token(random_bits& rng, std::string& line)
{
    const std::string_view w = pick_word(rng);
    const std::size_t kind = rng.below(1000);
    if (kind < 55) {
        line += '"';
        line += w;
        line += '"';
    } else if (kind < 80) {
        line += "``";
        line += w;
        line += "''";
    } else if (kind < 110) {
        const bool bold = rng.chance(50);
        line += bold ? "\\B" : "\\I";
        line += w;
        line += bold ? "\\b" : "\\i";
    } else if (kind < 122) {
        line += codes_open[rng.below(sizeof codes_open / sizeof codes_open[0])];
        line += w;
    } else if (kind < 126) {
        line += w;
        line += "\\\\";
    } else if (kind < 150) {
        line += '<';
        line += w;
        line += '>';
    } else if (kind < 162) {
        line += w.substr(0, w.size() / 2);
        line += static_cast<char>(high_bytes[rng.below(sizeof high_bytes)]);
        line += w.substr(w.size() / 2);
    } else if (kind < 210) {
        line += w;
        line += rng.chance(50) ? "'s" : "n't";
    } else {
        line += w;
    }
    if (rng.chance(15))
        line += punctuation[rng.below(sizeof punctuation / sizeof punctuation[0])];
}

}  // namespace detail

enum class text_model { prose, dense };

constexpr std::size_t shortest_line = 20;
constexpr std::size_t longest_line = 120;

// One line of 20 to 120 bytes, without its line end.
inline void make_line(random_bits& rng, std::string& line)
{
    line.clear();
    const std::size_t target = shortest_line + rng.below(longest_line - shortest_line + 1);
    if (rng.chance(2)) {
        // A command line of the word processor, sometimes indented.
        if (rng.chance(20))
            line.append(1 + rng.below(3), ' ');
        line += detail::commands[rng.below(sizeof detail::commands / sizeof detail::commands[0])];
    } else if (rng.chance(10)) {
        line.append(4 + rng.below(5), ' ');  // an indented first line
    }
    while (line.size() < target) {
        if (!line.empty() && line.back() != ' ') {
            // Mostly one space between words, now and then a run.
            line.append(rng.chance(8) ? 2 + rng.below(5) : 1, ' ');
        }
        detail::add_token(rng, line);
    }
    line.resize(target);
}

constexpr std::size_t dense_shortest_line = 10;
constexpr std::size_t dense_longest_line = 88;

// One line of the dense model, 10 to 88 bytes, without its line end.
inline void make_dense_line(random_bits& rng, std::string& line)
{
    line.clear();
    const std::size_t target = dense_shortest_line + rng.below(dense_longest_line - dense_shortest_line + 1);
    if (rng.chance(2)) {
        line += detail::commands[rng.below(sizeof detail::commands / sizeof detail::commands[0])];
    } else if (rng.chance(12)) {
        line.append(2 + rng.below(7), ' ');  // indentation
    }
    while (line.size() < target) {
        if (!line.empty() && line.back() != ' ') {
            // Two spaces after a sentence, now and then a run.
            line.append(rng.chance(10) ? 2 + rng.below(2) : 1, ' ');
        }
        detail::add_dense_token(rng, line);
    }
    line.resize(target);
}

// Appends lines with CR LF to out until it holds `size` - 1 bytes, then a
// Ctrl-Z: exactly `size` bytes in all (for a size of at least 1).
template <class Sink>
void make_text(std::uint64_t seed, std::uint64_t size, Sink&& sink,
               text_model model = text_model::prose)
{
    random_bits rng{seed};
    std::string line;
    std::uint64_t left = size == 0 ? 0 : size - 1;
    while (left > 0) {
        if (model == text_model::dense)
            make_dense_line(rng, line);
        else
            make_line(rng, line);
        line += "\r\n";
        if (line.size() > left) {
            // The last line is cut to fit and still ends with CR LF when
            // there is room for one.
            line.resize(static_cast<std::size_t>(left));
            if (left >= 2) {
                line[line.size() - 2] = '\r';
                line[line.size() - 1] = '\n';
            }
        }
        sink(std::string_view(line));
        left -= line.size();
    }
    if (size > 0)
        sink(std::string_view("\x1a", 1));
}

}  // namespace bench
