// The genetic operators that the local search applies to search-template graphs.
#include "common/common.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"
#include "velkardune/search_templates/tansywhorl/operators.h"
#include "velkardune/search_templates/tansywhorl/walkers.h"

namespace velkardune::tansywhorl {

// Binds the operators and their steps to Python names when the module loads. The four public
// operators leave their arguments alone and work on copies, while the underscored functions
// include `_replace_at_path`, which changes the graph it is given. The operators look up the
// walks, the replacing steps and the validation by name, so a function bound in place of one takes
// part in the next call.
VELKARDUNE_MODULE(tansywhorl, "Genetic operators over search-template graphs.") {
  module.import_from("copy"_k, {"deepcopy"_k});

  // When `parent_a` has no data child, the copy of `parent_b` alone is the result.
  module.def<crossover>(
      "crossover(parent_a, parent_b, rng=None, validator=None)",
      "Return a copy of `parent_a` in which a copy of `parent_b` replaces one data child.");
  module.def<point_mutation>(
      "point_mutation(graph, replacements, rng=None, validator=None)",
      "Return a copy of `graph` in which one of the replacements replaces a rotation subtree.");
  module.def<subtree_mutation>(
      "subtree_mutation(graph, replacements, rng=None, validator=None)",
      "Return a copy of `graph` in which one of the replacements replaces a data child.");
  // When no rotation lies below the root, the whole graph is copied.
  module.def<hoist_mutation>("hoist_mutation(graph, rng=None, validator=None)",
                             "Return a copy of one rotation subtree below the root of `graph`.");

  module.def<walk_nodes>("_walk_rotation_nodes(graph)");
  module.def<walk_paths>("_walk_rotation_paths(graph, path=())");
  module.def<is_data_child>("_is_data_graph_child(child)");
  module.def<walk_targets>("_walk_rotation_data_child_targets(graph, path=())");
  module.def<replace_random_data_child>("_replace_random_data_child(graph, replacement, rng=None)");
  module.def<replace_at_path>("_replace_at_path(graph, path, replacement)");
  module.def<validate>("_validate(graph, validator)");
}

}  // namespace velkardune::tansywhorl
