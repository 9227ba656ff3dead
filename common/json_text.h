// JSON strings and numbers, written exactly as the standard `json` module writes them. Plain C++.
#pragma once

#include <string>
#include <string_view>

namespace velkardune {

// Valid UTF-8 as a JSON string in which characters outside ASCII stand as themselves: its size in
// bytes, quotes included, and the string written at `out`, which has room for exactly that size.
// Returns the end of what it wrote.
std::size_t json_string_size(std::string_view utf8);
char* write_json_string(char* out, std::string_view utf8);

// The same string, appended.
void append_json_string(std::string& out, std::string_view utf8);

// The same, but with everything outside U+0020 to U+007E escaped.
void append_ascii_json_string(std::string& out, std::string_view utf8);

// Appends a finite number as `repr` writes it.
void append_float_repr(std::string& out, double number);

}  // namespace velkardune
