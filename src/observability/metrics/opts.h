// Naming of a metric family: the full name is Namespace, Subsystem and Name joined by "_"
// (empty parts left out), as Prometheus clients build it. Plain data.
#pragma once

#include <string>
#include <string_view>

namespace orbiq::observability::metrics {

struct Opts {
  std::string Namespace;
  std::string Subsystem;
  std::string Name;
  std::string Help;

  std::string FullName() const;
};

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, not starting with "__" (reserved by Prometheus).
bool IsValidLabelName(std::string_view name);

}  // namespace orbiq::observability::metrics
