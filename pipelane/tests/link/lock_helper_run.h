#pragma once

// Runs pipelane_lock_helper (one open of the link, one line on standard
// output) to its end, with environment assignments put before the command.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace linktest {

struct HelperOutput {
    std::string out;
    std::string err;
};

inline HelperOutput run_lock_helper(const std::string &env = "")
{
    char err_path[] = "/tmp/pipelane-helper-XXXXXX";
    const int err_fd = mkstemp(err_path);
    EXPECT_GE(err_fd, 0);
    close(err_fd);
    const std::string command = env + " " + PIPELANE_LOCK_HELPER + " 2>" + err_path;
    HelperOutput result;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            result.out.append(buf, n);
        pclose(p);
    }
    std::ifstream err(err_path);
    std::stringstream text;
    text << err.rdbuf();
    result.err = text.str();
    unlink(err_path);
    return result;
}

}  // namespace linktest
