#include <airbench/config_import.h>

#include <airbench/config_file.h>

#include <platform/profile.h>
#include <platform/value_text.h>
#include <trx5590/register_image.h>
#include <trx5590/settings_file.h>

#include <array>
#include <cmath>

namespace airbench {

ImportResult import_rx_registers(const std::string &path, PROTOCOL_CONFIG_T &config)
{
    platform::ProfileFile file;
    if (!file.load(path))
        return ImportResult::Unreadable;

    double rate = config.baud_rate;
    if (const auto text = file.find(trx5590::kUiSection, trx5590::kDataRateKey)) {
        if (!platform::scan_double(*text, &rate))
            return ImportResult::BadValue;
    }

    // Indexed by register number, unlike rx_regs. Registers outside kRxRegisterNumbers are parsed
    // too: a malformed one fails the import, a good one is ignored.
    std::array<uint32_t, trx5590::kRegisterCount> words{};
    for (int i = 0; i < 9; ++i)
        words[size_t(kRxRegisterNumbers[i])] = config.rx_regs[i];
    for (int n = 0; n < trx5590::kRegisterCount; ++n) {
        const auto text = file.find(trx5590::kRegistersSection, trx5590::registerKey(n));
        if (text && !platform::scan_hex_prefixed(*text, &words[size_t(n)]))
            return ImportResult::BadValue;
    }

    for (int i = 0; i < 9; ++i)
        config.rx_regs[i] = words[size_t(kRxRegisterNumbers[i])];
    // wrapToWord keeps the low 32 bits and gives 0 for an infinity or NaN,
    // where a plain conversion would be undefined.
    config.baud_rate = static_cast<uint16_t>(trx5590::wrapToWord(std::trunc(rate)) & 0xFFFFu);
    return ImportResult::Done;
}

}  // namespace airbench
