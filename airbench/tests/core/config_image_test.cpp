/*
 * Checks how a configuration record is turned into an ordered list of EEPROM words, and how those
 * words reach a board. The first tests give program_config a RemoteOps whose write callback only
 * records its arguments, so order, progress texts, log lines and stopping at a failure are seen
 * without hardware. The ConfigImageOnBoard tests then program a simulated board, once directly
 * from the test thread and otherwise through messages to the scheduler thread, and read its EEPROM
 * back. The recording callbacks share file-level variables, so a test clears these before it
 * programs.
 */
#include "config_support.h"
#include "log_wait.h"

#include <airbench/config_image.h>
#include <airbench/event_log.h>
#include <airbench/scheduler_runner.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/message_queue.h>
#include <platform/testing/own_process.h>
#include <platform/testing/recording_message_box.h>
#include <trx5590/register_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <span>
#include <thread>
#include <vector>

namespace {

using namespace airbench;

// Copies address and word into standard pairs in the image's own order, so an image can be
// compared directly with g_writes or with a literal table.
std::vector<std::pair<uint16_t, uint32_t>>
pairs(const std::array<ImageWord, kConfigImageWords> &image)
{
    std::vector<std::pair<uint16_t, uint32_t>> v;
    for (const ImageWord &w : image)
        v.emplace_back(w.address, w.word);
    return v;
}

TEST(ConfigImage, WordsInWriteOrderAtTheirAddressesWidened)
{
    PROTOCOL_CONFIG_T c = airbench::testing::sample_config();
    c.is_basestation = 7;    // written as 1
    c.use_5590_tx_clk = -1;  // written as 1
    c.enab_hopping = 5;      // written as held
    // Negative values are expected sign-extended to 32 bits: -2 becomes 0xFFFFFFFE, just as the
    // sample's rssi_threshold of -80 becomes 0xFFFFFFB0.
    c.cca_after_max_retries = -2;
    c.backoff_period_min = 50;
    // The rows stand in write order, not address order: 0x70 follows 0x88, and 0x08 comes before
    // 0x04. The vector comparison therefore fails if two words merely swap places.
    const std::vector<std::pair<uint16_t, uint32_t>> expected = {
        {0x20, 0xA0B0C000}, {0x24, 0xA0B0C111}, {0x28, 0xA0B0C222}, {0x2C, 0xA0B0C333},
        {0x30, 0xA0B0C444}, {0x34, 0xA0B0C555}, {0x38, 0xA0B0C666}, {0x3C, 0xA0B0C777},
        {0x40, 0xA0B0C888}, {0x50, 0x7A73F740}, {0x54, 0x80256032}, {0x80, 110592},  // trx5590_xtal
        {0x84, 3},                                                                   // trx5590_rdiv
        {0x88, 38400},                                                               // baud_rate
        {0x70, 1},           // use_5590_tx_clk
        {0x8C, 0xAA},        // preamble_byte
        {0x90, 8},           // preamble_length
        {0x94, 0x12AB34},    // sync_word
        {0x98, 25},          // trx_turnaround
        {0x9C, 4},           // cca_num_meas
        {0xA0, 7},           // cca_meas_spacing
        {0xA4, 0xFFFFFFB0},  // rssi_threshold -80
        {0x08, 6},           // unit_short_address
        {0x0C, 1},           // associated_bs_short_address
        {0x04, 1},           // is_basestation
        {0xC0, 200},         // max_address_value
        {0xC4, 240},         // max_payload
        {0xC8, 16},          // num_bs_tx_buffers
        {0xCC, 3},           // max_retries
        {0x64, 0xFFFFFFFE},  // cca_after_max_retries as held
        {0x60, 5},           // use_csma as held
        {0xD0, 5},           // max_cca_attempts
        {0xD4, 0x00000032},  // backoff_period_min 50
        {0xD8, 20},          // backoff_period_range
        {0x68, 5},           // enab_hopping as held
        {0x6C, 1},           // debug_hopping
        {0xE0, 8683000},     // rfcn0_freq
        {0xE4, 2500},        // rfcn_spacing
        {0xE8, 0x7F},        // hopping_code
        {0xEC, 10},          // beacon_spacing
        {0xF0, 1000},        // ep_resync_period
        {0xF4, 0xFFFFFFF4},  // beacon_length_correction -12
    };
    EXPECT_EQ(pairs(config_image(c)), expected);

    // A zeroed record must give zero at each address, which shows that no word has a default or a
    // fixed bit mixed in.
    for (const ImageWord &w : config_image(PROTOCOL_CONFIG_T{}))
        EXPECT_EQ(w.word, 0u) << "address " << w.address;
}

// At namespace scope so that the captureless lambdas installed in RemoteOps can append to it. It
// keeps its contents between tests in one process, hence the clear() before each programming.
std::vector<std::pair<uint16_t, uint32_t>> g_writes;

bool wait_for_line(const std::string &text)
{
    return airbench::testing::wait_for_line(text, std::chrono::seconds(60));
}

TEST(ConfigImage, ProgrammingLogsTwoLinesAndWritesEachWordOnce)
{
    // Only the write operation is filled in. last_call_ok stays unset, and program_config is still
    // expected to return true.
    RemoteOps ops{};
    ops.dd_write_ee_word = [](uint16_t a, uint32_t v) { g_writes.emplace_back(a, v); };
    g_writes.clear();
    event_log().reset();
    const PROTOCOL_CONFIG_T c = airbench::testing::sample_config();
    EXPECT_TRUE(program_config(ops, c));
    EXPECT_EQ(g_writes, pairs(config_image(c)));
    EXPECT_EQ(
        event_log().lines(),
        (std::vector<std::string>{">> Programming entire configuration into EEprom. Please wait...",
                                  ">> Completed."}));
}

// The progress, as a window sees it at each write: the word being written
// before its call, then what became of the programming.
std::vector<std::string> g_progress;
// Compared with the size of g_writes, so it counts writes since the last clear(), not since the
// start of the test.
size_t g_fail_at = 0;  // 1-based write that fails; 0 for none

TEST(ConfigImage, ProgressNamesEachWordBeforeItIsWrittenThenTheOutcome)
{
    RemoteOps ops{};
    // The progress text is sampled inside the write callback, so what is stored is the state shown
    // while that word is still under way.
    ops.dd_write_ee_word = [](uint16_t a, uint32_t v) {
        g_writes.emplace_back(a, v);
        g_progress.push_back(program_progress_text(program_progress()));
    };
    // The write callback has already appended its word when this is asked after a write, so the
    // size is that word's 1-based number. With g_fail_at at 7, the first six checks return 1 and
    // the seventh returns 0; with 0, no check after a write can match.
    ops.last_call_ok = [] { return g_writes.size() == g_fail_at ? 0 : 1; };
    const PROTOCOL_CONFIG_T c = airbench::testing::sample_config();
    int notified = 0;
    set_program_progress_notifier([&notified] { ++notified; });
    const struct {
        size_t fail_at;
        const char *last;
    } rows[] = {
        {0, "Configuration programmed: 42 of 42 words written"},
        {7, "Programming failed at word 7 of 42"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fail_at);
        g_writes.clear();
        g_progress.clear();
        g_fail_at = row.fail_at;
        notified = 0;
        program_config(ops, c);
        // The failing word is announced and attempted too, so a failure at word 7 leaves 7
        // progress texts, not 6. A run without failure leaves all 42.
        const size_t words = row.fail_at ? row.fail_at : kConfigImageWords;
        ASSERT_EQ(g_progress.size(), words);
        for (size_t i = 0; i < words; ++i)
            EXPECT_EQ(g_progress[i], "Programming word " + std::to_string(i + 1) + " of 42");
        EXPECT_EQ(program_progress_text(program_progress()), row.last);
        // One notification for each word attempted and one more for the outcome: 43 for the full
        // run, 8 when word 7 fails.
        EXPECT_EQ(notified, int(words) + 1);
    }
    // The notifier refers to the local variable notified, so a call after this test has returned
    // would write through a dangling reference.
    set_program_progress_notifier(nullptr);
    g_fail_at = 0;
}

// A write that fails ends the programming there: no more writes (each would
// fail after its own box and time-out), an error line naming the word, and no
// completion line.

TEST(ConfigImage, TheFirstFailedWriteEndsTheProgrammingAndNamesTheWord)
{
    RemoteOps ops{};
    ops.dd_write_ee_word = [](uint16_t a, uint32_t v) { g_writes.emplace_back(a, v); };
    ops.last_call_ok = [] { return g_writes.size() == g_fail_at ? 0 : 1; };
    const PROTOCOL_CONFIG_T c = airbench::testing::sample_config();
    const auto image = pairs(config_image(c));
    // The address in each line belongs to image entry fail_at - 1: word 1 is at 0x20, word 5 at
    // 0x30, and word 42, the last one, at 0xf4.
    const struct {
        size_t fail_at;
        const char *line;
    } rows[] = {
        {1, "!! Programming failed at word 1 of 42 (EEPROM address 0x20); the EEPROM may hold "
            "part of the configuration"},
        {5, "!! Programming failed at word 5 of 42 (EEPROM address 0x30); the EEPROM may hold "
            "part of the configuration"},
        {42, "!! Programming failed at word 42 of 42 (EEPROM address 0xf4); the EEPROM may hold "
             "part of the configuration"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fail_at);
        g_writes.clear();
        g_fail_at = row.fail_at;
        event_log().reset();
        EXPECT_FALSE(program_config(ops, c));
        // The expected writes are the first fail_at pairs of the image, the refused one included.
        // For a failure at word 5 the range runs from begin() to begin() + 5, so a sixth write
        // would fail the comparison.
        EXPECT_EQ(g_writes, decltype(g_writes)(image.begin(), image.begin() + long(row.fail_at)));
        EXPECT_EQ(
            event_log().lines(),
            (std::vector<std::string>{
                ">> Programming entire configuration into EEprom. Please wait...", row.line}));
    }
    g_fail_at = 0;
}

// A configuration the firmware takes whole: every value within the ranges
// the dialog enforces, each register word carrying its own number.
PROTOCOL_CONFIG_T usable_config()
{
    PROTOCOL_CONFIG_T c = airbench::testing::sample_config();
    // Register numbers for the nine slots of rx_regs, with 7, 8 and 10 left out: slot 7 takes the
    // startup word of register 9, and slot 8 that of register 11.
    const int numbers[9] = {0, 1, 2, 3, 4, 5, 6, 9, 11};
    // Flipping bit 20 makes each word differ from its startup word and leaves the other bits
    // alone. A board that kept its startup values therefore could not pass for one that loaded
    // ours.
    for (int i = 0; i < 9; ++i)
        c.rx_regs[i] = (trx5590::kStartupWords[size_t(numbers[i])] ^ 0x00100000u);
    // These three replace sample values meant only for testing the widening: 5 for a flag, -50 and
    // -12.
    c.use_csma = 1;
    c.backoff_period_min = 50;
    c.beacon_length_correction = 12;
    return c;
}

// Gives each test a simulated board, attached for the remote calls, with known words in its EEPROM
// before anything is programmed.
class ConfigImageOnBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto fw = boardsim::make_trx5590_firmware();
        // Taken before the pointer is moved into the board, which owns the firmware from then on.
        // fw_ is valid only as long as board_ exists.
        fw_ = fw.get();
        board_ = std::make_unique<boardsim::Board>(std::move(fw));
        attached_ = std::make_unique<boardsim::AttachedBoard>(*board_);
        {
            // The firmware lock covers the direct EEPROM writes and is released at the end of this
            // block, before the test body runs.
            auto hold = fw_->lock();
            // Words outside the image, and one inside it that must be replaced.
            for (uint16_t a : kOutside)
                ASSERT_TRUE(fw_->eeprom().write_word(a, 0x5A000000u | a));
            // 0x88 is the address of baud_rate, so check_image passes only once this value has
            // given way to 38400.
            ASSERT_TRUE(fw_->eeprom().write_word(0x88, 0xDEADBEEF));
        }
    }
    void TearDown() override
    {
        // The remote side is shut down while the board is still attached. The attachment goes
        // next, because it was made from a reference to the board.
        rpc_shutdown();
        attached_.reset();
        board_.reset();
    }

    // Word addresses that the image does not use: gaps such as 0x44 and 0x4C between 0x40 and
    // 0x50, and places beyond its last word at 0xF4.
    static constexpr uint16_t kOutside[] = {0x00, 0x10, 0x1C, 0x44, 0x4C, 0x58, 0x5C,  0x74,
                                            0x7C, 0xA8, 0xBC, 0xDC, 0xF8, 0xFC, 0x100, 0x7FFC};

    void program_through_worker(bool erase);

    // Words outside the image must read 0xFFFFFFFF after an erase and otherwise still hold their
    // pattern. The pattern contains the address, 0x5A000044 at 0x44 for example, so a word that
    // strayed from another address would show.
    void check_image(const PROTOCOL_CONFIG_T &c, bool erased)
    {
        for (const ImageWord &w : config_image(c))
            EXPECT_EQ(fw_->ee_word(w.address), w.word) << "address " << w.address;
        for (uint16_t a : kOutside)
            EXPECT_EQ(fw_->ee_word(a), erased ? 0xFFFFFFFFu : (0x5A000000u | a)) << "address " << a;
    }

    platform::testing::RecordingMessageBox boxes_;
    boardsim::Trx5590Firmware *fw_ = nullptr;
    std::unique_ptr<boardsim::Board> board_;
    std::unique_ptr<boardsim::AttachedBoard> attached_;
};

TEST_F(ConfigImageOnBoard, ProgrammedImageIsWhatTheFirmwareLoads)
{
    // No scheduler runs in this test; the remote calls below are made from the test thread itself.
    ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
    const PROTOCOL_CONFIG_T c = usable_config();
    program_config(remcall_operations(), c);
    check_image(c, false);

    // The firmware's settings are compared only after this load, since programming by itself
    // changes the EEPROM.
    config_read_from_ee();
    const boardsim::firmware::ProtocolSettings &s = fw_->settings();
    // The firmware's own widening of what it loaded gives back our words.
    const boardsim::firmware::ImageWords words = boardsim::firmware::image_from_settings(s);
    // Keyed by address because the firmware lists its words in the order of kImageAddresses, which
    // need not be our write order.
    std::map<uint16_t, uint32_t> ours;
    for (const ImageWord &w : config_image(c))
        ours[w.address] = w.word;
    for (size_t i = 0; i < boardsim::firmware::kImageWords; ++i)
        EXPECT_EQ(words[i], ours[boardsim::firmware::kImageAddresses[i]])
            << "address " << boardsim::firmware::kImageAddresses[i];
    // Checks the signed field in its own type as well: the stored 0xFFFFFFB0 must come back as
    // -80.
    EXPECT_EQ(s.rssi_threshold, -80);
    EXPECT_EQ(s.backoff_period_min, 50);
    EXPECT_EQ(s.rx_regs[8], c.rx_regs[8]);
    EXPECT_EQ(boxes_.count(), 0u);
}

// The requests as the configuration dialog posts them, performed by the
// worker on the scheduler thread. One scheduler run per process: rpc_shutdown
// ends the scheduler for good (so each test that calls this runs alone).
void ConfigImageOnBoard::program_through_worker(bool erase)
{
    // The log is scanned from its beginning further down, so request lines left from before would
    // be counted as this run's.
    event_log().reset();
    const PROTOCOL_CONFIG_T c = usable_config();
    SchedulerRunner runner;
    ASSERT_TRUE(runner.start(nullptr));
    ASSERT_TRUE(wait_for_line("Initialisation complete"));
    const platform::ThreadId worker = runner.scheduler_thread_id();
    if (erase) {
        // Posted ahead of the programming request to the same thread. In the opposite order the
        // erase would wipe the image just written.
        ASSERT_TRUE(platform::post_thread_message(worker, REQUEST_MSG, REQ_ERASE_EE_ALL, nullptr));
    }
    // The message carries a heap copy of the record, because the worker handles it later on
    // another thread. This function does not free the copy once it is posted.
    ASSERT_TRUE(platform::post_thread_message(worker, REQUEST_MSG, REQ_PROGRAM_CONFIG,
                                              new PROTOCOL_CONFIG_T(c)));
    // Posting returns before the work is done, so the completion line is the sign that the last
    // word has been written and the runner may be shut down.
    ASSERT_TRUE(wait_for_line(">> Completed."));
    runner.shutdown(nullptr);

    check_image(c, erase);
    std::vector<std::string> requests;
    // rfind with position 0 matches only at the start of a line, so this keeps the lines beginning
    // with ">> " and drops other output such as the initialisation messages.
    for (const std::string &line : event_log().lines())
        if (line.rfind(">> ", 0) == 0)
            requests.push_back(line);
    std::vector<std::string> expected = {
        ">> Programming entire configuration into EEprom. Please wait...", ">> Completed."};
    // The erase line belongs in front, so the comparison also proves that the erase was performed
    // before the programming.
    if (erase)
        expected.insert(expected.begin(), ">> dd_erase_ee_all()");
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(ConfigImageOnBoard, WorkerProgramsTheImageAndKeepsTheOtherWords)
{
    TRX_IN_OWN_PROCESS();
    program_through_worker(false);
}

TEST_F(ConfigImageOnBoard, WorkerErasesFirstWhenAsked)
{
    TRX_IN_OWN_PROCESS();
    program_through_worker(true);
}

// The board reports an I2C error for the fifth word: one box, the first four
// words written, nothing after the fifth asked of the board, and the log says
// where it stopped instead of "Completed.".
TEST_F(ConfigImageOnBoard, AnI2cErrorStopsTheWorkerAtThatWordWithOneBox)
{
    TRX_IN_OWN_PROCESS();
    constexpr uint8_t kWriteWord = 27;
    std::atomic<int> writes{0};
    // The counter goes up only for requests whose first byte is kWriteWord, because && stops at
    // the first false condition. Start-up traffic therefore does not shift the count, and the
    // error is sent exactly once, at the fifth write.
    board_->set_request_observer([&](std::span<const uint8_t> request) {
        if (!request.empty() && request[0] == kWriteWord && ++writes == 5)
            board_->send_i2c_error(0x02);
    });
    event_log().reset();
    const PROTOCOL_CONFIG_T c = usable_config();
    SchedulerRunner runner;
    ASSERT_TRUE(runner.start(nullptr));
    ASSERT_TRUE(wait_for_line("Initialisation complete"));
    ASSERT_TRUE(platform::post_thread_message(runner.scheduler_thread_id(), REQUEST_MSG,
                                              REQ_PROGRAM_CONFIG, new PROTOCOL_CONFIG_T(c)));
    const std::string failed = "!! Programming failed at word 5 of 42 (EEPROM address 0x30); the "
                               "EEPROM may hold part of the configuration";
    ASSERT_TRUE(wait_for_line(failed));
    runner.shutdown(nullptr);
    // The observer captures the local counter by reference, so it is removed before that counter
    // goes out of scope, and only after the scheduler has stopped.
    board_->set_request_observer(nullptr);

    EXPECT_EQ(writes.load(), 5);
    const auto image = config_image(c);
    // Only the four words before the error are compared; what the fifth address holds after a
    // reported failure is left open.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(fw_->ee_word(image[i].address), image[i].word) << "word " << i + 1;
    const auto lines = event_log().lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ">> Completed."), 0);
    ASSERT_EQ(boxes_.count(), 1u);
    // The box names the failed call and shows the code passed to send_i2c_error, so the error has
    // travelled from the board to the user unchanged.
    EXPECT_EQ(boxes_.requests()[0].text,
              "dd_write_ee_word() failed:\nI2C communication error (0x02)");
}

}  // namespace
