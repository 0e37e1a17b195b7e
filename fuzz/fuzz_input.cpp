/*
 * Ends the process with a message when a fuzz check fails.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void fail(std::string_view what)
{
    std::fprintf(stderr, "fuzz check failed: %.*s\n", int(what.size()), what.data());
    std::abort();
}

}  // namespace fuzz
