/*
 * Turns the terms of one option contract and a spot price into the contract's value at expiry. The
 * strike and the type are read through ContractField objects that outlive a call and keep a place
 * to look at first, while field and text_field take the name to look up from their caller.
 */
#include "velkardune/simulator_engine/options/settlement/contract.h"

#include <string_view>

#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/payoff.h"

namespace velkardune::settlement {
namespace {

constinit ContractField strike{"strike"_k};
constinit ContractField option_type_field{"option_type"_k};

// Whether an ASCII text lowers to `lowered`. No other character lowers to these letters.
bool lowers_to(Handle text, std::string_view lowered) {
  // The length is compared first, because the loop reads one byte for each letter of `lowered`.
  if (PyUnicode_GET_LENGTH(text.ptr()) != static_cast<Py_ssize_t>(lowered.size())) return false;
  const auto* characters = static_cast<const unsigned char*>(PyUnicode_DATA(text.ptr()));
  for (std::size_t index = 0; index < lowered.size(); ++index) {
    const unsigned char character = characters[index];
    const bool capital = character >= 'A' && character <= 'Z';
    if ((capital ? character + ('a' - 'A') : character) != lowered[index]) return false;
  }
  return true;
}

OptionType option_type(Handle contract) {
  const Object type = option_type_field.text(contract);
  if (is_exactly(type, PyUnicode_Type) && PyUnicode_IS_ASCII(type.ptr())) {
    if (lowers_to(type, "call")) return OptionType::kCall;
    if (lowers_to(type, "put")) return OptionType::kPut;
  }
  // A missing type arrives here as the text "None" and ends in the error below.
  const Object lowered = lower(type);
  if (equal(lowered, "call"_k)) return OptionType::kCall;
  if (equal(lowered, "put"_k)) return OptionType::kPut;
  raise(PyExc_ValueError, concat({"unsupported_option_type: ", text_form(lowered)}));
}

}  // namespace

Object field(Handle contract, Handle name, Handle fallback) {
  // An exact dictionary is a mapping, and its `get` is its own.
  if (is_exactly(contract, PyDict_Type) || is_mapping(contract)) {
    return get(contract, name, fallback);
  }
  return optional_attr(contract, name, fallback);
}

Object text_field(Handle contract, Key name) {
  return text_form(field(contract, name));
}

double intrinsic_value(Handle contract, double spot) {
  // Converted before the type is read, so a bad strike is reported first. With strike 100 and spot
  // 105 a call gives 5, and a put's -5 becomes 0.
  const double strike_price = double_form(strike(contract));
  return payoff(option_type(contract), spot, strike_price);
}

}  // namespace velkardune::settlement
