#pragma once

// Figures the benchmark programs share: the CPU a process has spent and
// quantiles of samples.

#include <sys/types.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace platform::testing {

// CPU time of every thread of a process so far, in seconds (the scheduler's
// own count, exact also for loads far below a clock tick). 0: this process.
inline double cpu_seconds(pid_t pid = 0)
{
    const std::string dir =
        (pid ? "/proc/" + std::to_string(pid) : std::string("/proc/self")) + "/task";
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    double total = 0;
    while (struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream stat(dir + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (stat >> ns)
            total += double(ns) / 1e9;
    }
    ::closedir(d);
    return total;
}

// The value at quantile q of sorted samples (nearest rank); 0 for none.
inline double quantile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    size_t rank = size_t(q * double(sorted.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

}  // namespace platform::testing
