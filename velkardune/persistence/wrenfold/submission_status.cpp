/*
 * Translates the status names of local code into the small set that events use, and tells which of
 * those can end a submission. A canonical name passes through unchanged; others are tried against
 * a table of exact names and suffixes, and one that matches nothing raises. The terminal test does
 * no translation, so its input must be canonical already.
 */
#include "velkardune/persistence/wrenfold/submission_status.h"

namespace velkardune::wrenfold {
namespace {

constexpr Key kOpenStatuses[] = {"queued"_k, "submitted"_k, "pending"_k};
constexpr Key kTerminalStatuses[] = {"accepted"_k, "rejected"_k, "failed"_k, "cancelled"_k};

struct StatusRule {
  bool matches(std::string_view text) const {
    // The star counts only in front: "*_is_passed" matches "signal_is_passed" but not "is_passed",
    // which lacks the underscore.
    return pattern.starts_with('*') ? text.ends_with(pattern.substr(1)) : text == pattern;
  }

  std::string_view pattern;  // A leading "*" stands for any text.
  Key status;
};

// The first match wins. No text fits two of these rules, but a broader suffix added later would
// have to stand below the narrower ones.
constexpr StatusRule kLocalStatuses[] = {
    {"*_is_validating", "pending"_k},
    {"*_os_validating", "pending"_k},
    {"*_is_passed", "accepted"_k},
    {"*_os_passed", "accepted"_k},
    {"*_data_gap_held", "pending"_k},
    {"signal_found", "accepted"_k},
    {"signal_useful", "accepted"_k},
    {"strategy_found", "accepted"_k},
    {"strategy_useful", "accepted"_k},
    {"paid", "accepted"_k},
    {"signal_is_rejected", "rejected"_k},
    {"signal_not_useful", "rejected"_k},
    {"strategy_is_rejected", "rejected"_k},
    {"strategy_not_useful", "rejected"_k},
    {"*_os_failed", "failed"_k},
    {"*_server_side_error", "failed"_k},
    {"*_useful_transition_failed", "failed"_k},
};

bool is_among(std::span<const Key> statuses, Handle status) {
  return std::ranges::any_of(statuses, [&](Key each) { return equal(status, each); });
}

}  // namespace

Object canonical_status(Handle status) {
  Object text = text_form(status);
  // Tested before the table, so translating twice is harmless.
  if (is_among(kOpenStatuses, text) || is_among(kTerminalStatuses, text)) return text;
  const TextView local(text);
  for (const StatusRule& rule : kLocalStatuses) {
    if (rule.matches(*local)) return rule.status;
  }
  raise(PyExc_ValueError,
        concat({"submission status ", repr_form(status), " has no contributor-event mapping"}));
}

Object terminal_status(Handle status) {
  // A local name such as "paid" is refused here, though it stands for a terminal status.
  if (is_among(kTerminalStatuses, status)) return borrow(status);
  raise(PyExc_ValueError,
        concat({"nonterminal submission state ", repr_form(status), " cannot be finalized"}));
}

void add_submission_status(const Module& module) {
  module.def<canonical_status>("canonical_submission_status(status: str) -> str");
  module.def<terminal_status>("_terminal_submission_status(status: str) -> str");
}

}  // namespace velkardune::wrenfold
