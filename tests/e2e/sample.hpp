// The short text most end-to-end tests convert: it changes under both rule
// sets alike (no backslash codes), so both programs give the same result.
#pragma once

#include <string>

#include "support.hpp"

namespace sample {

inline const std::string source = "Say  \"hi\"\r\n<x>\r\n";
inline const std::string converted = "Say <169>hi<170>\r\n<<x>>\r\n";
// The console of a run that converts source: the banner and every line.
inline const std::string shown = std::string(support::banner) + converted;

}  // namespace sample
