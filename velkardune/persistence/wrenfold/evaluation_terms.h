// The vocabularies of an evaluation: taxonomy families, failure classes and verdicts.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// Where a function or feature stands in the taxonomy. The sub-family and its id may be None.
struct Attribution {
  Object family;
  Object sub_family;
  Object family_id;
  Object sub_family_id;
};

// `families` maps names to up to four items, in the order of `Attribution`, or is None. The four
// members come as a tuple.
Object taxonomy(Handle families, Handle name, Handle unattributed_family_id,
                Handle unattributed_sub_family_id);

// The class of a free-text failure reason; None for a blank one.
Object failure_classification(Handle reason);

// The given verdicts, normalised; without any, one that is made of `passed` and `rejection_code`.
Object verdict_records(Handle verdicts, Handle passed, Handle rejection_code);

void add_evaluation_terms(const Module& module);

}  // namespace velkardune::wrenfold
