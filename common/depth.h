// Bounds on recursion. A raised recursion limit does not enlarge the C stack, so neither of these
// depends on it.
#pragma once

#include "common/object.h"

namespace velkardune {

inline constexpr int kMaxDepth = 1000;

// Every recursive walk holds one of these for each container that it is inside. Raises
// RecursionError beyond `kMaxDepth` on one thread, and so on any cycle.
class DepthGuard {
 public:
  DepthGuard();
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  ~DepthGuard() { --*depth_; }

 private:
  int* depth_;
};

// Held around a walk that the standard library makes for us (`json`, `repr`, `copy.deepcopy`).
// However high the recursion limit is, the walk gets the frames for about `kMaxDepth` containers.
class RecursionCap {
 public:
  explicit RecursionCap(int frames_per_container = 1);
  RecursionCap(const RecursionCap&) = delete;
  RecursionCap& operator=(const RecursionCap&) = delete;
  ~RecursionCap() { thread_->recursion_remaining += withheld_; }

 private:
  PyThreadState* thread_;
  int withheld_;
};

}  // namespace velkardune
