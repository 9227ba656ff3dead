// Where a bearer token may be sent: over HTTPS, or over plain HTTP to this machine, and in what
// form. No name is ever resolved.
#pragma once

#include <optional>
#include <string_view>

#include "common/object.h"

namespace velkardune {

// An address of 127.0.0.0/8 in strict dotted-decimal form. The resolver also reads looser forms,
// and not as one would think: 0127.0.0.1 is 87.0.0.1 to it.
bool is_loopback_ipv4(std::string_view host);

// "localhost" in any case, or a loopback address literal. False for None.
bool is_loopback_host(Handle hostname);

// "Bearer " and the text form of `token`: an Authorization header value. A token that cannot stand
// in a header value (empty, a control character, text beyond ASCII, white space at the end) is
// refused with a ValueError that does not quote it, before any request: the HTTP client's own
// error would quote it. Errors of the text conversion pass through.
Object bearer_authorization(Handle token);

// A URL as `urllib.parse.urlsplit` sees it; the splitter's errors pass through.
class SplitUrl {
 public:
  explicit SplitUrl(Handle url);

  Object scheme() const { return scheme_; }
  Object authority() const;
  Object hostname() const;  // None when there is none.

  // Whether HTTP clients may read another host than `hostname()`. They end the authority at a
  // backslash and the splitter does not: `http://remote.example\@localhost/`.
  bool has_ambiguous_host() const;
  bool is_https() const;
  bool may_carry_bearer_token() const;

 private:
  Object parts_;
  Object scheme_;
  mutable Object hostname_;  // Kept once asked for: the splitter works it out anew each time.
  mutable std::optional<bool> is_https_;  // Kept once asked for.
};

}  // namespace velkardune
