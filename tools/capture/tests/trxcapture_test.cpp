// trxcapture as a user runs it, against a boardsim process: the events a
// script of console commands makes, compared field by field with the golden
// captures (times differ from run to run, so they are checked for order
// only); the dissector read back with tshark; interrupts; bad command lines;
// a capture replayed into boardsim and captured again; with two boards,
// --board and TRX5590_BOARD choose the board recorded.
//
// The golden files were written by this same script; after a deliberate
// change of the formats, write them again with
//   TRXCAPTURE_WRITE_GOLDEN=1 build/bin/trxcapture_tests --gtest_filter='*Golden*'

#include <trxcapture/capture.h>

#include <platform/testing/child_process.h>
#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace std::chrono_literals;
using platform::testing::Child;
using platform::testing::read_file;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using trxcapture::Event;

namespace {

const std::string kGolden = TRXCAPTURE_GOLDEN_DIR;

// A boardsim process serving its board, with its console. Its serial (the
// board's name) is fixed, as a golden capture names the board.
class Boardsim : public Child {
public:
    Boardsim(const TempDir &dir, std::vector<std::string> args = {},
             const std::string &serial = "CAPTURE7")
        : Child(BOARDSIM_PROGRAM, with_seed(std::move(args), serial), dir, "boardsim-" + serial,
                true)
    {
        EXPECT_TRUE(wait_for_output("serving board")) << err();
    }

private:
    static std::vector<std::string> with_seed(std::vector<std::string> args,
                                              const std::string &serial)
    {
        args.insert(args.begin(), {"--seed", "7", "--serial", serial});
        return args;
    }
};

// The events of the golden run: received packets and both transmit results,
// as the console makes the board report them. (A kind no firmware sends never
// reaches a capture: the link drops it as malformed.)
const std::vector<std::string> kScript = {
    "rx 06 -72 41 42 43",
    "event 2 07 -60",
    "rx 05 -80 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
    "event 1 05 0",
    "rx 06 -101 ff",
};

// Runs trxcapture on the script, its events a little apart so that a replay
// has gaps to keep. The capture's exit status must be 0.
std::string capture_script(const TempDir &dir, const std::string &output,
                           std::vector<std::string> extra = {})
{
    Boardsim board(dir);
    std::vector<std::string> args = {"-o", output, "--count", std::to_string(kScript.size())};
    args.insert(args.end(), extra.begin(), extra.end());
    Child capture(TRXCAPTURE_PROGRAM, args, dir, "trxcapture");
    EXPECT_TRUE(board.wait_for_output("mac_get_sw_version")) << capture.err();
    for (const std::string &line : kScript) {
        board.command(line);
        std::this_thread::sleep_for(120ms);
    }
    EXPECT_EQ(capture.wait(), 0) << capture.err();
    return capture.err();
}

trxcapture::PcapngCapture read_capture(const std::string &path)
{
    const std::string bytes = read_file(path);
    std::string error;
    auto capture =
        trxcapture::read_pcapng(std::vector<uint8_t>(bytes.begin(), bytes.end()), &error);
    EXPECT_TRUE(capture) << path << ": " << error;
    return capture.value_or(trxcapture::PcapngCapture{});
}

std::vector<Event> without_times(std::vector<Event> events)
{
    for (Event &e : events)
        e.time_ns = 0;
    return events;
}

// The CSV without what differs from run to run: the start line and the two
// time columns.
std::string csv_fields(const std::string &csv)
{
    std::istringstream in(csv);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# start: ", 0) == 0)
            continue;
        if (line[0] != '#' && line.rfind("time_utc,", 0) != 0)
            line = line.substr(line.find(',', line.find(',') + 1) + 1);
        out += line + "\n";
    }
    return out;
}

bool writing_golden() { return std::getenv("TRXCAPTURE_WRITE_GOLDEN") != nullptr; }

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run(const TempDir &dir, const std::string &program, const std::vector<std::string> &args)
{
    Child child(program, args, dir, "run");
    const int status = child.wait();
    return {status, child.out(), child.err()};
}

}  // namespace

TEST(Trxcapture, GoldenPcapngFieldByField)
{
    TempDir dir;
    const std::string path = dir.path("capture.pcapng");
    const std::string err = capture_script(dir, path);
    const auto got = read_capture(path);
    const auto golden = read_capture(kGolden + "/capture.pcapng");
    if (writing_golden())
        std::filesystem::copy_file(path, kGolden + "/capture.pcapng",
                                   std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(got.interfaces.size(), 1u);
    ASSERT_EQ(golden.interfaces.size(), 1u);
    EXPECT_EQ(got.interfaces[0].name, golden.interfaces[0].name);
    EXPECT_EQ(got.interfaces[0].description, golden.interfaces[0].description);
    EXPECT_EQ(got.interfaces[0].description.rfind(
                  "TRX5590 target board CAPTURE7 (serial CAPTURE7, simulated), firmware ", 0),
              0u)
        << got.interfaces[0].description;
    EXPECT_EQ(without_times(got.events), without_times(golden.events));
    EXPECT_EQ(got.comments, golden.comments);
    // The closing line on standard error is the file's.
    ASSERT_EQ(got.comments.size(), 1u);
    EXPECT_NE(err.find("trxcapture: " + got.comments[0]), std::string::npos) << err;
    for (std::size_t i = 1; i < got.events.size(); ++i)
        EXPECT_GT(got.events[i].time_ns, got.events[i - 1].time_ns);
}

TEST(Trxcapture, GoldenCsvFieldByField)
{
    TempDir dir;
    const std::string path = dir.path("capture.csv");
    capture_script(dir, path);  // the format from the name
    const std::string got = read_file(path);
    if (writing_golden())
        platform::testing::write_file(kGolden + "/capture.csv", got);
    EXPECT_EQ(csv_fields(got), csv_fields(read_file(kGolden + "/capture.csv")));
    // The start line and the times are well formed, and in order.
    std::istringstream in(got);
    std::string line, last = "0";
    while (std::getline(in, line) && line.rfind("# start: ", 0) != 0) {
    }
    EXPECT_EQ(line.size(), std::string("# start: 2026-12-31T21:08:41.100000000Z").size());
    std::getline(in, line);  // the header
    int rows = 0;
    while (std::getline(in, line) && line[0] != '#') {
        const std::string seconds = line.substr(31, line.find(',', 31) - 31);
        EXPECT_GT(std::stod(seconds), std::stod(last)) << line;
        last = seconds;
        ++rows;
    }
    EXPECT_EQ(rows, int(kScript.size()));
}

TEST(Trxcapture, EventsTheLinkDropsAreCounted)
{
    TempDir dir;
    Boardsim board(dir);
    Child capture(TRXCAPTURE_PROGRAM, {"-o", dir.path("c.pcapng"), "--count", "1"}, dir,
                  "trxcapture");
    EXPECT_TRUE(board.wait_for_output("mac_get_sw_version")) << capture.err();
    for (const char *line : {"event 9 12 -1 aa", "rx 06 -72 41"}) {
        board.command(line);
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(capture.wait(), 0) << capture.err();
    EXPECT_NE(capture.err().find("1 dropped or malformed in the link"), std::string::npos)
        << capture.err();
    const auto got = read_capture(dir.path("c.pcapng"));
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].kind, trxcapture::kReceived);
}

TEST(Trxcapture, DissectorShowsTheFieldsAndFilters)
{
    ASSERT_STRNE(TSHARK_PROGRAM, "") << "tshark is not installed (scripts/deps installs it)";
    TempDir dir;
    const std::vector<std::string> read = {"-X", "lua_script:" TRX5590_DISSECTOR, "-r",
                                           kGolden + "/capture.pcapng"};
    auto tshark = [&](std::vector<std::string> args) {
        args.insert(args.begin(), read.begin(), read.end());
        const Outcome r = run(dir, TSHARK_PROGRAM, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Lua"), std::string::npos) << r.err;  // the script loaded
        return r.out;
    };
    const std::vector<std::string> fields = {
        "-T", "fields",       "-e", "trx5590.kind",      "-e", "trx5590.peer",
        "-e", "trx5590.rssi", "-e", "trx5590.direction", "-e", "trx5590.payload"};
    EXPECT_EQ(tshark(fields), "3\t0x06\t-72\t1\t414243\n"
                              "2\t0x07\t-60\t2\t\n"
                              "3\t0x05\t-80\t1\t000102030405060708090a0b0c0d0e0f10\n"
                              "1\t0x05\t0\t2\t\n"
                              "3\t0x06\t-101\t1\tff\n");
    auto filtered = [&](const std::string &filter) {
        std::vector<std::string> args = {"-Y", filter, "-T", "fields", "-e", "frame.number"};
        return tshark(args);
    };
    EXPECT_EQ(filtered("trx5590.peer == 0x06"), "1\n5\n");
    EXPECT_EQ(filtered("trx5590.rssi < -75"), "3\n5\n");
    EXPECT_EQ(filtered("trx5590.kind == 1 || trx5590.kind == 2"), "2\n4\n");
    // The summary line shows kind, peer and RSSI.
    EXPECT_NE(tshark({}).find("Received packet, peer 0x05, RSSI -80 dBm, 17 bytes"),
              std::string::npos);

    // A kind it does not know (from a file written elsewhere) keeps its
    // fields and no direction.
    Event unknown;
    unknown.kind = 9;
    unknown.peer = 0x12;
    unknown.rssi_dbm = -1;
    unknown.payload = {0xaa};
    platform::testing::write_file(dir.path("kind9.pcapng"),
                                  trxcapture::pcapng_begin("test", {{"trx5590", "board"}}) +
                                      trxcapture::pcapng_event(unknown));
    std::vector<std::string> kind9 = {"-X", "lua_script:" TRX5590_DISSECTOR, "-r",
                                      dir.path("kind9.pcapng")};
    kind9.insert(kind9.end(), fields.begin(), fields.end());
    const Outcome k9 = run(dir, TSHARK_PROGRAM, kind9);
    EXPECT_EQ(k9.out, "9\t0x12\t-1\t0\taa\n") << k9.err;

    // A record of a header version it does not know is marked, not misread.
    Event e;
    e.kind = trxcapture::kReceived;
    e.payload = {1, 2};
    std::string packet = trxcapture::pcapng_event(e);
    packet[28] = 2;  // the record's version byte, behind the block's 28 bytes of head
    platform::testing::write_file(
        dir.path("v2.pcapng"), trxcapture::pcapng_begin("test", {{"trx5590", "board"}}) + packet);
    const Outcome v2 = run(dir, TSHARK_PROGRAM,
                           {"-X", "lua_script:" TRX5590_DISSECTOR, "-r", dir.path("v2.pcapng"),
                            "-Y", "_ws.expert", "-T", "fields", "-e", "_ws.col.Info"});
    EXPECT_EQ(v2.out, "Malformed TRX5590 event\n") << v2.err;
}

TEST(Trxcapture, InterruptEndsWithACompleteFile)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string path = dir.path("live.pcapng");
        platform::testing::write_file(path, "an earlier file");
        Boardsim board(dir);
        Child capture(TRXCAPTURE_PROGRAM, {"-o", path}, dir, "trxcapture");
        ASSERT_TRUE(board.wait_for_output("mac_get_sw_version"));
        board.command("rx 06 -70 01 02");
        board.command("rx 07 -71 03");
        // Time for the link to carry them (milliseconds at the fast cadence).
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(read_file(path), "an earlier file");  // replaced only when complete
        capture.signal(sig);
        EXPECT_EQ(capture.wait(), 0) << capture.err();
        const auto got = read_capture(path);
        ASSERT_EQ(got.events.size(), 2u);
        EXPECT_EQ(got.events[1].payload, std::vector<uint8_t>{3});
        EXPECT_NE(capture.err().find("2 events (2 received"), std::string::npos) << capture.err();
        for (const auto &entry : std::filesystem::directory_iterator(dir.str()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // no temporary
    }
}

TEST(Trxcapture, LostBoardEndsTheCaptureWithACompleteFile)
{
    TempDir dir;
    const std::string path = dir.path("lost.csv");
    auto board = std::make_unique<Boardsim>(dir);
    Child capture(TRXCAPTURE_PROGRAM, {"-o", path}, dir, "trxcapture");
    ASSERT_TRUE(board->wait_for_output("mac_get_sw_version"));
    board->command("rx 06 -70 01");
    std::this_thread::sleep_for(1s);
    board.reset();  // killed: the board is gone
    EXPECT_EQ(capture.wait(30s), 1) << capture.err();
    EXPECT_NE(capture.err().find("the board stopped answering"), std::string::npos)
        << capture.err();
    const std::string csv = read_file(path);
    EXPECT_NE(csv.find(",received,rx,0x06,-70,1,01\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("# end: 1 event "), std::string::npos) << csv;
}

TEST(Trxcapture, StandardOutputGetsEachEventAtOnce)
{
    TempDir dir;
    Boardsim board(dir);
    Child capture(TRXCAPTURE_PROGRAM, {"-o", "-", "--duration", "20"}, dir, "trxcapture");
    ASSERT_TRUE(board.wait_for_output("mac_get_sw_version"));
    board.command("rx 06 -70 c0 ff ee");
    // The packet is there while the capture still runs.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (capture.out().find("\xc0\xff\xee") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(capture.out().find("\xc0\xff\xee"), std::string::npos);
    capture.signal(SIGINT);
    EXPECT_EQ(capture.wait(), 0) << capture.err();
    TempDir copy;
    platform::testing::write_file(copy.path("out.pcapng"), capture.out());
    EXPECT_EQ(read_capture(copy.path("out.pcapng")).events.size(), 1u);
}

TEST(Trxcapture, DurationEndsTheCapture)
{
    TempDir dir;
    Boardsim board(dir);
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = run(dir, TRXCAPTURE_PROGRAM, {"-o", dir.path("c.csv"), "--duration", "0.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(read_file(dir.path("c.csv")).find("# end: 0 events"), std::string::npos);
}

TEST(Trxcapture, BadCommandLinesAndFailures)
{
    TempDir dir;
    const std::string out = dir.path("c.pcapng");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *says;
    } rows[] = {
        {{}, 2, "name the output: -o FILE"},
        {{"-o"}, 2, "-o needs a file name"},
        {{"-o", out, "--count", "x"}, 2, "--count takes a whole number of events, not 'x'"},
        {{"-o", out, "--count", "-1"}, 2, "--count takes"},
        {{"-o", out, "--duration", "0"}, 2, "--duration takes seconds above 0"},
        {{"-o", out, "--duration", "1e3"}, 2, "--duration takes"},
        {{"-o", out, "--format", "xml"}, 2, "--format takes pcapng or csv, not 'xml'"},
        {{"-o", out, "--board", ""}, 2, "--board needs a name"},
        {{"-o", out, "--board"}, 2, "--board needs a name"},
        {{"-o", out, "--help=1"}, 2, "--help takes no value"},
        {{"-o", out, "extra"}, 2, "unexpected argument 'extra'"},
        {{"-o", dir.path("no/such/folder/c.pcapng")}, 1, "cannot write"},
        // No board: boardsim is not running in this test's runtime folder.
        {{"-o", out}, 1, "USB device not found"},
        {{"-o", out, "--board", "BOARD_A"}, 1, "Board BOARD_A not found; no board present"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const Outcome got = run(dir, TRXCAPTURE_PROGRAM, r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
        if (r.status == 2) {
            EXPECT_NE(got.err.find("(try --help)"), std::string::npos);
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const Outcome help = run(dir, TRXCAPTURE_PROGRAM, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("about ten events a second"), std::string::npos);
    const Outcome version = run(dir, TRXCAPTURE_PROGRAM, {"--version"});
    EXPECT_EQ(version.out, "trxcapture " TRX_VERSION "\n");
}

TEST(Trxcapture, ReplayedCaptureIsCapturedAgainTheSame)
{
    const auto golden = read_capture(kGolden + "/capture.pcapng");
    std::vector<Event> heard;
    for (const Event &e : golden.events)
        if (e.kind == trxcapture::kReceived)
            heard.push_back(e);
    ASSERT_EQ(heard.size(), 3u);
    const std::string count = std::to_string(heard.size());

    // --replay: from the capture's first call, with the recorded gaps.
    {
        TempDir dir;
        Boardsim board(dir, {"--replay", kGolden + "/capture.pcapng"});
        const Outcome r =
            run(dir, TRXCAPTURE_PROGRAM, {"-o", dir.path("again.pcapng"), "--count", count});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto again = read_capture(dir.path("again.pcapng")).events;
        ASSERT_EQ(without_times(again), without_times(heard));
        for (std::size_t i = 1; i < heard.size(); ++i) {
            const auto recorded = std::chrono::nanoseconds(heard[i].time_ns - heard[0].time_ns);
            const auto replayed = std::chrono::nanoseconds(again[i].time_ns - again[0].time_ns);
            EXPECT_GT(replayed, recorded - 50ms);
            EXPECT_LT(replayed, recorded + 2s);
        }
    }
    // The console's replay, fast, into a capture already running.
    {
        TempDir dir;
        Boardsim board(dir);
        Child capture(TRXCAPTURE_PROGRAM, {"-o", dir.path("fast.csv"), "--count", count}, dir,
                      "trxcapture");
        ASSERT_TRUE(board.wait_for_output("mac_get_sw_version"));
        board.command("replay " + kGolden + "/capture.pcapng fast");
        EXPECT_EQ(capture.wait(), 0) << capture.err();
        std::istringstream csv(read_file(dir.path("fast.csv")));
        std::vector<std::string> rows;
        for (std::string line; std::getline(csv, line);)
            if (line.find(",received,") != std::string::npos)
                rows.push_back(csv_fields(line + "\n"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0], "0,3,received,rx,0x06,-72,3,414243\n");
        EXPECT_EQ(rows[2], "0,3,received,rx,0x06,-101,1,ff\n");
    }
}

// Two boards, each told to hear a packet: the capture has only the named
// board's, and says which board that is, in pcapng as in CSV; a name neither
// has ends the program with the boards that are there, and no file.
TEST(Trxcapture, TheBoardNamedIsRecorded)
{
    TempDir dir;
    Boardsim a(dir, {}, "BOARD_A"), b(dir, {}, "BOARD_B");
    const struct {
        std::vector<std::string> args;
        const char *environment;  // TRX5590_BOARD, or null
        std::string name;
        std::string file;
    } rows[] = {
        {{"--board", "BOARD_B"}, nullptr, "BOARD_B", "b.pcapng"},
        {{}, "BOARD_A", "BOARD_A", "a.csv"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::optional<ScopedEnv> env;
        if (r.environment)
            env.emplace("TRX5590_BOARD", r.environment);
        std::vector<std::string> args = {"-o", dir.path(r.file), "--count", "1"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        Boardsim &named = r.name == "BOARD_A" ? a : b;
        Boardsim &other = r.name == "BOARD_A" ? b : a;
        Child capture(TRXCAPTURE_PROGRAM, args, dir, "trxcapture");
        // Once the capture has asked the named board (named once here) for
        // its versions, the other board's packet comes first.
        ASSERT_TRUE(named.wait_for_output("mac_get_sw_version")) << capture.err();
        other.command("rx 05 -90 0a");
        std::this_thread::sleep_for(300ms);
        named.command("rx 06 -70 0b");
        ASSERT_EQ(capture.wait(), 0) << capture.err();
        const std::string description =
            "TRX5590 target board " + r.name + " (serial " + r.name + ", simulated), firmware ";
        if (r.file.ends_with(".pcapng")) {
            const auto got = read_capture(dir.path(r.file));
            ASSERT_EQ(got.interfaces.size(), 1u);
            EXPECT_EQ(got.interfaces[0].description.rfind(description, 0), 0u)
                << got.interfaces[0].description;
            ASSERT_EQ(got.events.size(), 1u);
            EXPECT_EQ(got.events[0].peer, 0x06);
            EXPECT_EQ(got.events[0].payload, std::vector<uint8_t>{0x0b});
        } else {
            const std::string csv = read_file(dir.path(r.file));
            EXPECT_NE(csv.find("\n# interface 0: trx5590, " + description), std::string::npos)
                << csv;
            EXPECT_NE(csv.find(",received,rx,0x06,-70,1,0b\n"), std::string::npos) << csv;
            EXPECT_EQ(csv.find(",0x05,"), std::string::npos) << csv;
        }
    }
    for (const char *environment : {(const char *)nullptr, "BOARD_C"}) {
        std::optional<ScopedEnv> env;
        if (environment)
            env.emplace("TRX5590_BOARD", environment);
        std::vector<std::string> args = {"-o", dir.path("c.pcapng")};
        if (!environment)
            args.insert(args.end(), {"--board", "BOARD_C"});
        const Outcome missing = run(dir, TRXCAPTURE_PROGRAM, args);
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("Board BOARD_C not found; present: BOARD_A, BOARD_B"),
                  std::string::npos)
            << missing.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("c.pcapng")));
    }
}
