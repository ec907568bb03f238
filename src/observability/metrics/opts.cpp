/*
 * Joins the parts of a metric name and checks names against explicit ASCII ranges, so the answer
 * does not depend on the locale.
 */
#include "observability/metrics/opts.h"

namespace orbiq::observability::metrics {
namespace {

bool isLetterOrUnderscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Opts::FullName() const {
  std::string name;
  for (const std::string* part : {&Namespace, &Subsystem, &Name}) {
    if (part->empty()) continue;
    // The separator goes in only before a later non-empty part: "a", "", "b" gives "a_b".
    if (!name.empty()) name += '_';
    name += *part;
  }
  return name;
}

bool IsValidMetricName(std::string_view name) {
  if (name.empty() || isDigit(name[0])) return false;
  for (char c : name) {
    if (!isLetterOrUnderscore(c) && !isDigit(c) && c != ':') return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) {
  // The empty test comes first because name[0] needs a character.
  if (name.empty() || isDigit(name[0]) || name.substr(0, 2) == "__") return false;
  for (char c : name) {
    if (!isLetterOrUnderscore(c) && !isDigit(c)) return false;
  }
  return true;
}

}  // namespace orbiq::observability::metrics
