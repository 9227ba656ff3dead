#include "velkardune/simulator_engine/options/settlement/contract.h"

#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/payoff.h"

namespace velkardune::settlement {
namespace {

OptionType option_type(Handle contract) {
  const Object type = lower(text_field(contract, "option_type"_k));
  if (equal(type, "call"_k)) return OptionType::kCall;
  if (equal(type, "put"_k)) return OptionType::kPut;
  raise(PyExc_ValueError, concat({"unsupported_option_type: ", text_form(type)}));
}

}  // namespace

Object field(Handle contract, Handle name, Handle fallback) {
  if (is_mapping(contract)) return get(contract, name, fallback);
  return optional_attr(contract, name, fallback);
}

Object text_field(Handle contract, Key name) {
  return text_form(field(contract, name));
}

double intrinsic_value(Handle contract, double spot) {
  const double strike = double_form(field(contract, "strike"_k));
  return payoff(option_type(contract), spot, strike);
}

}  // namespace velkardune::settlement
