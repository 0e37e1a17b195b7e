#pragma once

// What getopt_long's '?' means, in the words the command-line programs use
// for it. Header only: the programs call it once, before anything else runs.

#include <cstring>
#include <string>

namespace platform {

// After getopt_long returned '?' for argv with these short options (leading
// ':' included): optopt holds an unknown short option, or the code of a known
// long one that was given a value it does not take (optind is then past the
// word, so that word is the one before it).
inline std::string getopt_error(char **argv, int optind, int optopt, const char *short_options)
{
    const std::string word = argv[optind - 1];
    const std::string name = word.substr(0, word.find('='));
    const char *letters = short_options[0] == ':' ? short_options + 1 : short_options;
    if (optopt >= 256 || (optopt > 0 && std::strchr(letters, optopt)))
        return name + " takes no value";
    if (optopt)
        return std::string("unknown option '-") + char(optopt) + "'";
    return "unknown option '" + name + "'";
}

}  // namespace platform
