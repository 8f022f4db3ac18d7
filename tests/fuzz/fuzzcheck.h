// What the fuzz targets check besides memory errors: a property that must
// hold for every input. A broken one aborts, which libFuzzer reports as a
// crash and saves the input that caused it.
#pragma once

#include <cstdlib>

inline void require(bool condition) {
    if (!condition)
        std::abort();
}
