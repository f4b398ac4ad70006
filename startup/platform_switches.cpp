// The two platform switches. Each runs only when its variable is present
// (an empty value counts) and the platform has the call; results are ignored
// because nothing in the tool depends on the checks being on or off.
#include <cstdlib>

#include "startup/android_calls.h"
#include "startup/backcompat.h"

void apply_platform_switches() {
  if (std::getenv("BACKCOMPAT_DISABLE_FDSAN") != nullptr &&
      android_fdsan_set_error_level != nullptr)
    android_fdsan_set_error_level(fdsan_level::disabled);
  if (std::getenv("BACKCOMPAT_DISABLE_MTAG") != nullptr && android_mallopt != nullptr) {
    int level = HEAP_TAGGING_LEVEL_NONE;
    android_mallopt(MALLOPT_SET_HEAP_TAGGING_LEVEL, &level, sizeof level);
  }
}
