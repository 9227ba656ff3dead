/*
 * Splits a URL once through Python's `urlsplit` and answers questions about it from the parts. The
 * token check takes HTTPS at once; plain HTTP must pass the backslash test and then the loopback
 * test, which compares text and parses literals. Building the header value is separate and looks
 * at no URL.
 */
#include "common/bearer_url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/text.h"

namespace velkardune {
namespace {

constexpr auto kNowhere = std::string_view::npos;

constinit Library urlsplit{"urllib.parse"_k, "urlsplit"_k};

// `inet_pton` is the strict parser: no short forms, no leading zeros, ASCII digits only.
bool parse_address(int family, std::string_view text, void* address) {
  return text.find('\0') == kNowhere && inet_pton(family, std::string(text).c_str(), address) == 1;
}

bool is_loopback_ipv6(std::string_view host) {
  const std::size_t percent = host.find('%');
  if (percent != kNowhere) {
    const std::string_view zone = host.substr(percent + 1);
    // `inet_pton` takes no zone, so it is cut off first: "::1%lo" is parsed as "::1", while "::1%"
    // is refused.
    if (zone.empty() || zone.find_first_of("%/") != kNowhere) return false;
  }
  in6_addr address{};
  return parse_address(AF_INET6, host.substr(0, percent), &address) &&
         IN6_IS_ADDR_LOOPBACK(&address);
}

// A header value's characters are printable ASCII and tabs, and its last one is visible.
bool fits_header_value(std::string_view token) {
  const auto allowed = [](char character) {
    return character == '\t' || (character >= ' ' && character <= '~');
  };
  // The test for empty comes first, as `back()` needs a character.
  return !token.empty() && token.back() != ' ' && token.back() != '\t' &&
         std::ranges::all_of(token, allowed);
}

}  // namespace

Object bearer_authorization(Handle token) {
  const Text text = text_form(token);
  const auto ascii = ascii_view(text);
  if (!ascii || !fits_header_value(*ascii)) {
    raise(PyExc_ValueError,
          "bearer token cannot be sent in an HTTP header: it must be printable ASCII, not empty "
          "and not end in white space");
  }
  return concat({"Bearer ", text});
}

bool is_loopback_ipv4(std::string_view host) {
  in_addr address{};
  // The prefix alone would let "127.example" through; the parse refuses it, and "127.1" too.
  return host.starts_with("127.") && parse_address(AF_INET, host, &address);
}

bool is_loopback_host(Handle hostname) {
  if (!truth(hostname)) return false;
  const Object lowered = lower(hostname);
  if (!is_text(lowered)) return false;
  const TextView host(lowered);
  return *host == "localhost" || is_loopback_ipv4(*host) || is_loopback_ipv6(*host);
}

SplitUrl::SplitUrl(Handle url)
    : parts_(callee(urlsplit)({url})), scheme_(attr(parts_, "scheme"_k)) {}

Object SplitUrl::authority() const {
  return attr(parts_, "netloc"_k);
}

Object SplitUrl::hostname() const {
  if (!hostname_) hostname_ = attr(parts_, "hostname"_k);
  return hostname_;
}

bool SplitUrl::has_ambiguous_host() const {
  return contains(authority(), "\\"_k);
}

bool SplitUrl::is_https() const {
  if (!is_https_) is_https_ = equal(scheme_, "https"_k);
  return *is_https_;
}

bool SplitUrl::may_carry_bearer_token() const {
  return is_https() ||
         (equal(scheme_, "http"_k) && !has_ambiguous_host() && is_loopback_host(hostname()));
}

}  // namespace velkardune
