// The INI reader and the three file formats on top of it: Airbench's
// configuration file, its import of the receive registers from a settings
// file, and Synthdesk's register settings file, all over one fuzzed file.

#include "fuzz_input.h"

#include <airbench/config_file.h>
#include <airbench/config_import.h>
#include <platform/profile.h>
#include <trx5590/settings_file.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// One file in a folder of this process, rewritten for every input.
const std::string &file_path()
{
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/trx-fuzz.XXXXXX";
        if (!::mkdtemp(dir.data()))
            fuzz::fail("cannot make a temporary folder");
        return dir + "/input.ini";
    }();
    return path;
}

void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        fuzz::fail("cannot write the input file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = file_path();
    write_file(path, data, size);

    platform::ProfileFile profile;
    fuzz::check(profile.load(path), "a regular file below the size limit loads");
    const std::string text = profile.text();
    (void)profile.get("Config", "xtalHz", "none");
    (void)profile.find("Registers", "R00");
    (void)platform::profile_read_int(path, "UI", "dataRateBps", 7);
    // What a profile writes out reads back as the same profile.
    write_file(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    platform::ProfileFile again;
    fuzz::check(again.load(path) && again.text() == text, "text() reads back unchanged");
    if (profile.set("Registers", "R01", "0x00000001"))
        fuzz::check(profile.find("Registers", "R01") == "0x00000001", "set then find");

    write_file(path, data, size);
    airbench::PROTOCOL_CONFIG_T config{};
    std::string name;
    airbench::ConfigKey first{};
    (void)airbench::load_config_file(path, config, name, &first);
    (void)airbench::import_rx_registers(path, config);

    trx5590::RegisterImage img;
    trx5590::UiValues ui;
    trx5590::SettingsLoadFailure failure;
    if (!trx5590::loadSettings(path, img, ui, &failure))
        (void)trx5590::loadFailedText(failure);
    (void)trx5590::settingsText(img, ui);
    return 0;
}
