#include <airbench/config_image.h>

#include <airbench/event_log.h>

#include <platform/value_text.h>

#include <mutex>

namespace airbench {

namespace {

// Each word takes four addresses: the nine receive registers start at 0x20 and the last lies at
// 0x40, the two transmit registers at 0x50 and 0x54.
constexpr uint16_t kRxRegsAddress = 0x20;
constexpr uint16_t kTxRegsAddress = 0x50;

uint32_t zero_extend(uint8_t v) { return v; }
uint32_t zero_extend(uint16_t v) { return v; }
// Keeps negative values negative in the wider word: -3 becomes 0xFFFFFFFD.
uint32_t sign_extend(int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }
// Passes the flag's value on unchanged, where as_bool reduces it: a flag of 2 is written as 2 here
// and as 1 there.
uint32_t as_held(int32_t flag) { return static_cast<uint32_t>(flag); }
uint32_t as_bool(int32_t flag) { return flag != 0 ? 1u : 0u; }

struct ProgressState {
    std::mutex lock;
    ProgramProgress progress;      // guarded by lock
    std::function<void()> notify;  // guarded by lock
};

ProgressState &progress_state()
{
    // Never destroyed: the scheduler thread may still report while the
    // process exits.
    static ProgressState *state = new ProgressState;
    return *state;
}

void report(ProgramProgress::State state, size_t word)
{
    ProgressState &p = progress_state();
    std::lock_guard<std::mutex> hold(p.lock);
    p.progress.state = state;
    p.progress.word = word;
    if (p.notify)
        p.notify();
}

}  // namespace

std::array<ImageWord, kConfigImageWords> config_image(const PROTOCOL_CONFIG_T &c)
{
    std::array<ImageWord, kConfigImageWords> image{};
    size_t n = 0;
    for (int i = 0; i < 9; ++i)
        image[n++] = {uint16_t(kRxRegsAddress + 4 * i), c.rx_regs[i]};
    for (int i = 0; i < 2; ++i)
        image[n++] = {uint16_t(kTxRegsAddress + 4 * i), c.tx_regs[i]};
    const ImageWord rest[] = {
        {0x80, c.trx5590_xtal},
        {0x84, c.trx5590_rdiv},
        {0x88, zero_extend(c.baud_rate)},
        {0x70, as_bool(c.use_5590_tx_clk)},
        {0x8C, zero_extend(c.preamble_byte)},
        {0x90, zero_extend(c.preamble_length)},
        {0x94, c.sync_word},
        {0x98, zero_extend(c.trx_turnaround)},
        {0x9C, zero_extend(c.cca_num_meas)},
        {0xA0, zero_extend(c.cca_meas_spacing)},
        {0xA4, sign_extend(c.rssi_threshold)},
        {0x08, zero_extend(c.unit_short_address)},
        {0x0C, zero_extend(c.associated_bs_short_address)},
        {0x04, as_bool(c.is_basestation)},
        {0xC0, zero_extend(c.max_address_value)},
        {0xC4, zero_extend(c.max_payload)},
        {0xC8, zero_extend(c.num_bs_tx_buffers)},
        {0xCC, zero_extend(c.max_retries)},
        {0x64, as_held(c.cca_after_max_retries)},
        {0x60, as_held(c.use_csma)},
        {0xD0, zero_extend(c.max_cca_attempts)},
        {0xD4, sign_extend(c.backoff_period_min)},
        {0xD8, zero_extend(c.backoff_period_range)},
        {0x68, as_held(c.enab_hopping)},
        {0x6C, as_held(c.debug_hopping)},
        {0xE0, c.rfcn0_freq},
        {0xE4, zero_extend(c.rfcn_spacing)},
        {0xE8, zero_extend(c.hopping_code)},
        {0xEC, zero_extend(c.beacon_spacing)},
        {0xF0, zero_extend(c.ep_resync_period)},
        {0xF4, sign_extend(c.beacon_length_correction)},
    };
    // A row added or removed without adjusting kConfigImageWords would overrun the array or leave
    // zero entries, which program_config would write to address 0.
    static_assert(9 + 2 + sizeof rest / sizeof rest[0] == kConfigImageWords);
    for (const ImageWord &w : rest)
        image[n++] = w;
    return image;
}

bool program_config(const RemoteOps &ops, const PROTOCOL_CONFIG_T &config)
{
    log_request("Programming entire configuration into EEprom. Please wait...");
    const std::array<ImageWord, kConfigImageWords> image = config_image(config);
    for (size_t i = 0; i < image.size(); ++i) {
        report(ProgramProgress::State::Writing, i + 1);
        ops.dd_write_ee_word(image[i].address, image[i].word);
        if (ops.last_call_failed()) {
            report(ProgramProgress::State::Failed, i + 1);
            log_error(platform::format_value(
                "Programming failed at word %u of %u (EEPROM address 0x%02x); the EEPROM "
                "may hold part of the configuration",
                unsigned(i + 1), unsigned(image.size()), unsigned(image[i].address)));
            return false;
        }
    }
    report(ProgramProgress::State::Done, image.size());
    log_request("Completed.");
    return true;
}

ProgramProgress program_progress()
{
    ProgressState &p = progress_state();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.progress;
}

void set_program_progress_notifier(std::function<void()> notify)
{
    ProgressState &p = progress_state();
    std::lock_guard<std::mutex> hold(p.lock);
    p.notify = std::move(notify);
}

std::string program_progress_text(const ProgramProgress &p)
{
    using platform::format_value;
    switch (p.state) {
    case ProgramProgress::State::Idle: return {};
    case ProgramProgress::State::Writing:
        return format_value("Programming word %zu of %zu", p.word, p.total);
    case ProgramProgress::State::Done:
        return format_value("Configuration programmed: %zu of %zu words written", p.word, p.total);
    case ProgramProgress::State::Failed:
        return format_value("Programming failed at word %zu of %zu", p.word, p.total);
    }
    return {};
}

}  // namespace airbench
