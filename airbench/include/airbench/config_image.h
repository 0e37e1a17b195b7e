#pragma once

// The configuration image in the board's EEPROM: 42 words at fixed byte
// addresses in its first 256 bytes, where the board's firmware reads its
// protocol configuration.

#include <airbench/protocol_config.h>
#include <airbench/requests.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace airbench {

struct ImageWord {
    uint16_t address;  // EEPROM byte address
    uint32_t word;
};

inline constexpr size_t kConfigImageWords = 42;

// The words of a record in the order they are written: the nine receive
// words at 0x20..0x40, the two transmit words at 0x50 and 0x54, then the PHY
// and MAC fields. Narrow unsigned fields are zero-extended, signed ones
// sign-extended; is_basestation and use_5590_tx_clk become 0 or 1, the other
// four flags are written as held. Pure; any thread.
std::array<ImageWord, kConfigImageWords> config_image(const PROTOCOL_CONFIG_T &config);

// The REQ_PROGRAM_CONFIG work: logs ">> Programming entire configuration
// into EEprom. Please wait...", writes the 42 words with ops.dd_write_ee_word
// (no verification, no retry) and logs ">> Completed.". The first write that
// fails (the remote call has shown its box) ends the programming: the rest
// would fail the same way, each after its own box and time-out. The log then
// says which word failed, since the EEPROM may hold part of the image, and
// nothing claims completion. True when every word was written. Blocks for the
// remote calls. Scheduler thread (or a test thread with its own ops).
// Reports its progress through program_progress() as it goes.
bool program_config(const RemoteOps &ops, const PROTOCOL_CONFIG_T &config);

// Where the latest programming stands, for the windows to show.
struct ProgramProgress {
    enum class State : uint8_t { Idle, Writing, Done, Failed };
    State state = State::Idle;
    size_t word = 0;  // Writing: the word being written; Failed: the one that failed (from 1)
    size_t total = kConfigImageWords;
};

// The process's programming progress: a snapshot. Any thread.
ProgramProgress program_progress();
// Called on the scheduler thread whenever the progress changes, with a lock
// held: it must only queue a call to the GUI thread (no blocking, no
// logging). Set or clear it on any thread; null clears it.
void set_program_progress_notifier(std::function<void()> notify);

// "Programming word N of 42" while writing; what became of the programming
// afterwards; empty before any. Pure.
std::string program_progress_text(const ProgramProgress &progress);

}  // namespace airbench
