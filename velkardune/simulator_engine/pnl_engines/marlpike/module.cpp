// Residual returns: what is left of one tick's returns after a weighted least-squares factor fit.
#include "common/common.h"
#include "velkardune/simulator_engine/pnl_engines/marlpike/residuals.h"
#include "velkardune/simulator_engine/pnl_engines/marlpike/telemetry.h"

namespace velkardune::marlpike {
namespace {

// None passes in silence, so a caller with no observer can still call the stubs; anything else
// raises.
void refuse_observer(Handle observer) {
  if (observer.is_none()) return;
  raise(PyExc_RuntimeError,
        "internal telemetry observers are unavailable in Velkardune SDK companion modules");
}

// Serves two signatures below. It reads `observer` alone, so the surface, behaviour, value and
// tags given to the recording one are dropped.
void observer_stub(const Arguments& args) {
  by_name<refuse_observer>({args["observer"_k]});
}

}  // namespace

VELKARDUNE_MODULE(marlpike, "Residual returns of a one-tick factor solve.") {
  module.def<refuse_observer>("_velkardune_sdk_internal_telemetry_unavailable(observer)");
  module.def<observer_stub>("flush_surface_observer_sync(observer)");
  module.def<observer_stub>(
      "record_surface_observation(observer, *, surface, behaviour, value, tags=None)");
  // The hooks are read back from the module's globals, so both stubs must be defined by now.
  module.set(kFlushHook, global("flush_surface_observer_sync"_k));
  module.set(kRecordHook, global("record_surface_observation"_k));
  module.set("_MARLPIKE_SURFACE"_k, "src/simulator_engine/pnl_engines/marlpike.py");
  // A fresh object is identical to nothing else, so the `result=_MISSING` default below can tell
  // an omitted result from one that is None.
  module.set("_MISSING"_k, callee(import_from("builtins"_k, "object"_k))());

  // The solver looks `numpy` up among the globals each time it needs `numpy.linalg`.
  module.import("numpy"_k);
  module.import_from("velkardune._factor_model_protocols"_k, {"FittedFactorModelProtocol"_k});

  module.def<record_observation>(
      "_record_marlpike_observation(observer, *, behaviour, value, tags=None)");
  module.def<safe_length>("_safe_len_shape(value)");
  module.def<input_shape_tags>("_input_shape_tags(returns_row, factor_model, t, universe_mask)");
  module.def<shape_tags>(
      "_extract_marlpike_shape_tags(returns_row, factor_model, t, universe_mask, *, "
      "telemetry_context=None, result=_MISSING, status=None, error=None)");
  // This one takes an observer. The inner function below takes a context instead, which it fills
  // with shapes, counts and a status unless it is None.
  module.def<observed_residual_returns>(
      "_extract_marlpike(returns_row, factor_model: FittedFactorModelProtocol, t, *, "
      "universe_mask=None, telemetry_observer=None)",
      "Return each asset's return less the part that the factors explain at tick t.");
  module.def<residual_returns>(
      "_extract_marlpike_impl(returns_row, factor_model: FittedFactorModelProtocol, t, *, "
      "universe_mask=None, telemetry_context=None)");
}

}  // namespace velkardune::marlpike
