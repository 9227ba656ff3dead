// Message digests, by OpenSSL. Plain C++: nothing here needs the GIL.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace velkardune {

std::array<unsigned char, 20> sha1(std::string_view message);

// 64 lower-case hexadecimal digits, as text or in place.
std::string sha256_hex(std::string_view message);
std::array<char, 64> sha256_digits(std::string_view message);

// Two lower-case digits for each byte.
std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace velkardune
