// The zone suites run in the process zone America/New_York, whatever the machine's: set before
// main, so before anything reads the zone.
#include <stdlib.h>
#include <time.h>

namespace {

const bool kNewYork = [] {
  setenv("TZ", "America/New_York", 1);
  tzset();
  return true;
}();

}  // namespace
