// The fault library's trace of a run, read back.
#include <sstream>

#include "support.hpp"

namespace support {

std::vector<traced_call> read_trace(const std::string& file)
{
    std::vector<traced_call> calls;
    std::istringstream in(read_if_present(file).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (;;) {
            const std::size_t k = line.find('\t', at);
            f.push_back(line.substr(at, k - at));
            if (k == std::string::npos)
                break;
            at = k + 1;
        }
        if (f.size() != 5)
            continue;
        calls.push_back({f[0], std::stol(f[1]), f[3], f[4], calls.size(), f[2]});
    }
    return calls;
}

}  // namespace support
