#include "common/digest.h"

// SHA-1 is short enough here that the EVP interface's set-up for each digest costs about a quarter
// of a source id's digest; the low-level functions, deprecated though kept, skip it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace velkardune {
namespace {

// Our messages are short, so looking the algorithm up and making a context would cost more than
// the digest. Callers keep the algorithm, and each thread keeps a context for each size of digest.
template <std::size_t Size>
std::array<unsigned char, Size> digest(const EVP_MD* algorithm, std::string_view message) {
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> kept(EVP_MD_CTX_new(),
                                                                                  EVP_MD_CTX_free);
  EVP_MD_CTX* const context = kept.get();  // In a library, each use of `kept` is a call.
  std::array<unsigned char, Size> result{};
  if (algorithm == nullptr || context == nullptr ||
      EVP_DigestInit_ex2(context, algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context, message.data(), message.size()) != 1 ||
      EVP_DigestFinal_ex(context, result.data(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL could not compute a digest");
  }
  return result;
}

void write_hex(char* digit, std::span<const unsigned char> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (const unsigned char byte : bytes) {
    *digit++ = kDigits[byte >> 4];
    *digit++ = kDigits[byte & 0xF];
  }
}

}  // namespace

// The algorithm is fetched once, as C++ initialises a static: OpenSSL's fetch is safe in any
// thread and touches no interpreter state.
std::array<unsigned char, 20> sha1(std::string_view message) {
  SHA_CTX context;
  std::array<unsigned char, SHA_DIGEST_LENGTH> hash{};
  if (SHA1_Init(&context) != 1 || SHA1_Update(&context, message.data(), message.size()) != 1 ||
      SHA1_Final(hash.data(), &context) != 1) {
    throw std::runtime_error("OpenSSL could not compute a digest");
  }
  return hash;
}

std::string sha256_hex(std::string_view message) {
  const std::array<char, 64> digits = sha256_digits(message);
  return {digits.begin(), digits.end()};
}

std::array<char, 64> sha256_digits(std::string_view message) {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::array<char, 64> digits;
  write_hex(digits.data(), digest<32>(algorithm, message));
  return digits;
}

std::string to_hex(std::span<const unsigned char> bytes) {
  std::string text(2 * bytes.size(), '0');
  write_hex(text.data(), bytes);
  return text;
}

}  // namespace velkardune
