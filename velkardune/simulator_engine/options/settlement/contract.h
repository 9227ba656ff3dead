// Option contract records: mappings, or objects that carry their fields as attributes.
#pragma once

#include "common/convert.h"
#include "common/item_hint.h"
#include "common/object.h"

namespace velkardune::settlement {

Object field(Handle contract, Handle name, Handle fallback = Py_None);

// The text form of a field, which is "None" for a missing one.
Object text_field(Handle contract, Key name);

// A field that each contract of a call is read for, as `field(contract, name)`. Where contracts
// are exact dictionaries made alike, the field's place in the last one is looked at first.
class ContractField {
 public:
  constexpr explicit ContractField(Key name) : name_(name) {}

  Object operator()(Handle contract) {
    if (!is_exactly(contract, PyDict_Type)) return field(contract, name_);
    Object found = place_.find(contract, name_);
    return found ? found : none();
  }
  Object text(Handle contract) { return text_form((*this)(contract)); }

 private:
  Key name_;
  ItemHint place_;
};

// Of one contract, from its `strike` and its `option_type`.
double intrinsic_value(Handle contract, double spot);

}  // namespace velkardune::settlement
