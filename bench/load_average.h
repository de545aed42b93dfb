// The machine's load, printed beside the figures of the benchmarks that share it with others.
#pragma once

#include <cstdio>

// The one-minute load average of the machine; -1 when it cannot be read.
inline double LoadAverage() {
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}
