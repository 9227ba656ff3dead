#include "common/depth.h"

#include "common/error.h"

namespace velkardune {
namespace {

// Room for the calls that lead to a walk and for those that it makes on its leaves.
constexpr int kSpareFrames = 50;

thread_local int walk_depth = 0;

}  // namespace

DepthGuard::DepthGuard() : depth_(&walk_depth) {
  if (*depth_ >= kMaxDepth) {
    raise(PyExc_RecursionError, "maximum recursion depth exceeded while walking a nested value");
  }
  ++*depth_;
}

RecursionCap::RecursionCap(int frames_per_container)
    : thread_(PyThreadState_Get()),
      withheld_(std::max(
          0, thread_->recursion_remaining - (frames_per_container * kMaxDepth + kSpareFrames))) {
  thread_->recursion_remaining -= withheld_;
}

}  // namespace velkardune
