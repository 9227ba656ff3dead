#include "common/digest.h"

// Our messages are short enough that the EVP interface's set-up for each digest (a provider's
// context, made and freed) costs a large share of it; the low-level functions, deprecated though
// kept, skip it and reach the same processor instructions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <stdexcept>

namespace velkardune {
namespace {

[[noreturn]] void refuse_digest() {
  throw std::runtime_error("OpenSSL could not compute a digest");
}

void write_hex(char* digit, std::span<const unsigned char> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (const unsigned char byte : bytes) {
    *digit++ = kDigits[byte >> 4];
    *digit++ = kDigits[byte & 0xF];
  }
}

}  // namespace

std::array<unsigned char, 20> sha1(std::string_view message) {
  SHA_CTX context;
  std::array<unsigned char, SHA_DIGEST_LENGTH> hash{};
  if (SHA1_Init(&context) != 1 || SHA1_Update(&context, message.data(), message.size()) != 1 ||
      SHA1_Final(hash.data(), &context) != 1) {
    refuse_digest();
  }
  return hash;
}

std::string sha256_hex(std::string_view message) {
  const std::array<char, 64> digits = sha256_digits(message);
  return {digits.begin(), digits.end()};
}

std::array<char, 64> sha256_digits(std::string_view message) {
  SHA256_CTX context;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> hash{};
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, message.data(), message.size()) != 1 ||
      SHA256_Final(hash.data(), &context) != 1) {
    refuse_digest();
  }
  std::array<char, 64> digits;
  write_hex(digits.data(), hash);
  return digits;
}

std::string to_hex(std::span<const unsigned char> bytes) {
  std::string text(2 * bytes.size(), '0');
  write_hex(text.data(), bytes);
  return text;
}

}  // namespace velkardune
