#include "velkardune/persistence/wrenfold/context.h"

namespace velkardune::wrenfold {
namespace {

// "0x" and forty hexadecimal digits, in either case.
bool is_wallet_address(std::string_view text) {
  return text.size() == 42 && (text.starts_with("0x") || text.starts_with("0X")) &&
         text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
}

void validate(Handle self) {
  if (!is_wallet_address(*TextView(text_form(attr(self, "wallet_address"_k))))) {
    raise(PyExc_ValueError, "contributor capture requires a normalized wallet identity");
  }
  if (!truth(text_form(attr(self, "instance_id"_k)))) {
    raise(PyExc_ValueError, "contributor capture requires a stable instance identity");
  }
}

}  // namespace

void add_context(const Module& module) {
  module.add(Class("ContributorSourceContext")
                 .record({"wallet_address: str", "instance_id: str", "library_version: str"})
                 .slots()
                 .method<validate>("__post_init__(self) -> None"));
}

}  // namespace velkardune::wrenfold
