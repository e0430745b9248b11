// Inputs kept from the fuzz runs (tests/fuzz): the lines that drive the
// converter to its largest results, converted on every path into room of
// exactly result_room bytes on the heap so that the sanitizer build sees any store
// past it, and a line made of every byte with bit 7 set. The expected
// results and string memory figures follow from the rule table by hand.
#include "convert/convert_line.hpp"

#include "convert_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace {

using convert::rule_set;

std::string repeated(std::string_view s, std::size_t n)
{
    std::string r;
    for (std::size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

struct fuzz_case {
    const char* name;
    std::string line;
    std::string reduced;  // result of temp's rule set
    std::size_t reduced_memory;
    std::string full;     // result of kaldor's rule set
    std::size_t full_memory;
};

template <rule_set Rules>
void expect_conversion(const fuzz_case& c, const std::string& want, std::size_t want_memory)
{
    // convert_on puts the result in exactly result_room bytes of heap.
    for (convert::path how : paths_here()) {
        const conversion got = convert_on<Rules>(how, c.line);
        EXPECT_TRUE(got.result == want) << c.name << " on " << path_name(how);
        EXPECT_EQ(got.memory, want_memory) << c.name << " on " << path_name(how);
    }
    EXPECT_TRUE(convert_text<Rules>(c.line).result == want) << c.name;
}

std::string every_high_byte()
{
    std::string s;
    for (unsigned c = 128; c < 256; ++c)
        s += static_cast<char>(c);
    return s;
}

std::string every_low_code()
{
    std::string s;
    for (unsigned c = 0; c < 128; ++c)
        s += static_cast<char>(c);
    return s;
}

TEST(FuzzRegressions, LargestResultsFitTheirRoom)
{
    // memory = 2 * trimmed length + result + (result - last piece)
    const fuzz_case cases[] = {
        // Five bytes for every byte: the largest result there is.
        {"double quotes", std::string(4096, '"'),
         "<169>" + repeated("<170>", 4095), 2 * 4096 + 20480 + 20475,
         "<169>" + repeated("<170>", 4095), 2 * 4096 + 20480 + 20475},
        {"doubled ticks", repeated("``''", 1000),
         repeated("<169><170>", 1000), 8000 + 10000 + 9995,
         repeated("<169><170>", 1000), 8000 + 10000 + 9995},
        // A space and a double quote are one piece of six bytes.
        {"opening quotes after spaces", "a" + repeated(" \"", 3000),
         "a" + repeated(" <169>", 3000), 12002 + 18001 + 17995,
         "a" + repeated(" <169>", 3000), 12002 + 18001 + 17995},
        {"angle brackets", repeated("<>", 2048),
         repeated("<<>>", 2048), 8192 + 8192 + 8190,
         repeated("<<>>", 2048), 8192 + 8192 + 8190},
        // temp copies the backslash codes a byte at a time.
        {"bold codes", repeated("\\B", 3000),
         repeated("\\B", 3000), 12000 + 6000 + 5999,
         repeated("<B>", 3000), 12000 + 9000 + 8997},
        // Bit 7 cleared gives every code from 0 to 127, appended as it is:
        // NUL, the line ends, Ctrl-Z, a bare quote, brackets and backslash.
        {"every high byte", every_high_byte(),
         every_low_code(), 256 + 128 + 127,
         every_low_code(), 256 + 128 + 127},
    };
    for (const fuzz_case& c : cases) {
        expect_conversion<rule_set::reduced>(c, c.reduced, c.reduced_memory);
        expect_conversion<rule_set::full>(c, c.full, c.full_memory);
    }
}

}  // namespace
