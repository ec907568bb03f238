// The process metrics of the plugin's own process, read from the proc file system at each
// collection: CPU time, open and maximum file descriptors, virtual and resident memory, the
// address-space limit and the start time. A family whose source cannot be read or parsed is left
// out silently. Holds no state between collections; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "observability/metrics/collector.h"

namespace orbiq::observability::metrics {

class ProcessCollector final : public Collector {
 public:
  // Reads <procRoot>/<pid>/{stat,fd,limits} and <procRoot>/stat (for the boot time); tests point
  // it at a fixture tree.
  explicit ProcessCollector(std::string procRoot = "/proc", std::string pid = "self");

  std::vector<std::string> Describe() const override;
  void Collect(std::vector<MetricFamily>& out) const override;

 private:
  std::string processDir_;
  std::string systemStat_;
};

}  // namespace orbiq::observability::metrics
