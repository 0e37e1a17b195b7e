// trxlinktest as a user runs it, against boardsim processes whose echoing
// peer loses packets on a seeded channel: the three formats of one seeded
// run agree packet for packet, --max-per decides the exit status, Ctrl+C
// still gives the summary, a board that goes away and bad command lines end
// with their statuses; with two boards, --board and TRX5590_BOARD choose.

#include <trxlinktest/link_test.h>

#include <platform/testing/child_process.h>
#include <platform/testing/temp_dir.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;
using platform::testing::Child;
using platform::testing::read_file;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;

namespace {

const char kPeer[] = "06:echo:loss=0.25:rssi=-70,3";

// A boardsim process with the seeded lossy peer and the serial given, which
// is the board's name.
class Boardsim : public Child {
public:
    explicit Boardsim(const TempDir &dir, const std::string &serial = "LINKTEST")
        : Child(BOARDSIM_PROGRAM, {"--seed", "27", "--peer", kPeer, "--serial", serial}, dir,
                "boardsim-" + serial, true)
    {
        EXPECT_TRUE(wait_for_output("serving board")) << err();
    }
    // The packets the program asked this board to send.
    long packets_sent() const
    {
        const std::string log = out();
        long n = 0;
        for (auto at = log.find("mac_tx_packet("); at != std::string::npos;
             at = log.find("mac_tx_packet(", at + 1))
            ++n;
        return n;
    }
};

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run(const TempDir &dir, std::vector<std::string> args)
{
    args.push_back("--fast-link");
    Child child(TRXLINKTEST_PROGRAM, args, dir, "trxlinktest");
    const int status = child.wait(60s);
    return {status, child.out(), child.err()};
}

// A fresh board for each run, so that each meets the same channel.
Outcome run_on_board(const TempDir &dir, std::vector<std::string> args)
{
    Boardsim board(dir);
    return run(dir, std::move(args));
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// What a packet's row says of the channel: sequence, transmit result, echo,
// RSSI (the two times differ from run to run).
struct Row {
    std::string sequence, result, echo, rssi;
    bool operator==(const Row &) const = default;
};

std::vector<Row> csv_rows(const std::string &csv)
{
    std::vector<Row> rows;
    bool header = false;
    for (const std::string &l : lines_of(csv)) {
        if (l.empty() || l[0] == '#')
            continue;
        if (!header) {
            header = true;
            EXPECT_EQ(l, "sequence,time_sent_ms,tx_result,time_result_ms,echo,rssi_dbm");
            continue;
        }
        std::vector<std::string> f;
        std::istringstream in(l);
        for (std::string cell; std::getline(in, cell, ',');)
            f.push_back(cell);
        if (l.back() == ',')
            f.emplace_back();
        EXPECT_EQ(f.size(), 6u) << l;
        if (f.size() == 6)
            rows.push_back({f[0], f[2], f[4], f[5]});
    }
    return rows;
}

// The summary without the rate and the time, which differ from run to run.
std::string without_rate(const std::string &summary)
{
    return summary.substr(0, summary.rfind("; ", summary.find(" packets/s over")));
}

TEST(Trxlinktest, TheFormatsOfOneSeededRunAgreePacketForPacket)
{
    TempDir dir;
    const std::vector<std::string> common = {"--dest",           "06", "--count", "30",
                                             "--payload-length", "10"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), common.begin(), common.end());
        return more;
    };
    const Outcome csv = run_on_board(dir, with({"--format", "csv"}));
    const Outcome json = run_on_board(dir, with({"--format", "json"}));
    const Outcome text = run_on_board(dir, with({}));
    for (const Outcome *o : {&csv, &json, &text})
        ASSERT_EQ(o->status, 0) << o->err;
    // Without a terminal nothing is shown while the test runs.
    EXPECT_EQ(csv.err, "");
    EXPECT_EQ(csv.err.find('\r'), std::string::npos);

    const std::vector<std::string> lines = lines_of(csv.out);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("# Started 20", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].size(), std::string("# Started 2026-12-31T21:05:03Z").size()) << lines[0];
    EXPECT_EQ(lines[0].back(), 'Z');
    EXPECT_EQ(lines[1].rfind("# Board: LINKTEST (serial LINKTEST), simulated board (boardsim "
                             "process, board-",
                             0),
              0u)
        << lines[1];
    EXPECT_NE(lines[1].find(", firmware RPC version 0x"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "# Link test to 0x06, acknowledged, 30 packets of 10 bytes (counting fill) "
                        "every 1 ms");
    const std::vector<Row> rows = csv_rows(csv.out);
    ASSERT_EQ(rows.size(), 30u);
    int failed = 0, heard = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].sequence, std::to_string(i));
        failed += rows[i].result == "failed";
        heard += !rows[i].rssi.empty();
    }
    // The lossy channel lost some and carried most.
    EXPECT_GT(failed, 0);
    EXPECT_GT(heard, 15);

    const auto j = nlohmann::json::parse(json.out);
    // Another board process than the CSV's: the same line up to its socket.
    const std::string board = lines[1].substr(9);
    EXPECT_EQ(j["board"].get<std::string>().substr(0, board.find(" board-")),
              board.substr(0, board.find(" board-")));
    EXPECT_EQ(j["board_name"], "LINKTEST");
    EXPECT_EQ(j["board_serial"], "LINKTEST");
    EXPECT_EQ(j["settings"]["destination"], "0x06");
    EXPECT_EQ(j["settings"]["payload_length"], 10);
    ASSERT_EQ(j["packets"].size(), rows.size());
    std::vector<Row> json_rows;
    for (const auto &p : j["packets"])
        json_rows.push_back(
            {std::to_string(p["sequence"].get<int>()), p["tx_result"], p["echo"],
             p["rssi_dbm"].is_null() ? "" : std::to_string(p["rssi_dbm"].get<int>())});
    EXPECT_EQ(json_rows, rows);
    EXPECT_EQ(j["summary"]["counters"]["failed"], failed);
    EXPECT_DOUBLE_EQ(j["summary"]["per"].get<double>(), failed / 30.0);
    EXPECT_GT(j["summary"]["per_ci95"]["high"].get<double>(), failed / 30.0);

    // The text is the summary the CSV carries, as the event log has it.
    ASSERT_EQ(lines[3].rfind("# Link test to 0x06: accepted 30, ", 0), 0u) << lines[3];
    EXPECT_EQ(without_rate(lines_of(text.out).at(0)), without_rate(lines[3].substr(2)));
    EXPECT_EQ(without_rate(j["summary"]["text"]), without_rate(lines[3].substr(2)));
}

// On a terminal standard error gets the live status line, redrawn in place,
// and is cleared before the summary; standard output keeps only the summary.
TEST(Trxlinktest, ATerminalGetsTheStatusLine)
{
    TempDir dir;
    Boardsim board(dir);
    int terminal = -1, side = -1;
    ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const std::string out = dir.path("status.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, side, 2);
    posix_spawn_file_actions_addclose(&actions, terminal);
    std::vector<std::string> args = {TRXLINKTEST_PROGRAM, "--dest", "06",         "--count", "4",
                                     "--interval",        "400",    "--fast-link"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(side);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, size_t(n));  // until the program has gone (EIO)
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("\r\x1b[KLINKTEST: sent 1, acknowledged "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" s since the last result"), std::string::npos) << shown;
    // Four packets 400 ms apart: the line is redrawn on the way, and cleared
    // at the end.
    EXPECT_GT(std::count(shown.begin(), shown.end(), '\r'), 4) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
    EXPECT_EQ(read_file(out).rfind("Link test to 0x06: accepted 4, ", 0), 0u) << read_file(out);
}

TEST(Trxlinktest, MaxPerDecidesTheExitStatus)
{
    TempDir dir;
    const Outcome first = run_on_board(dir, {"--dest", "06", "--count", "20", "--format", "json"});
    ASSERT_EQ(first.status, 0) << first.err;
    const double per = nlohmann::json::parse(first.out)["summary"]["per"];
    ASSERT_GT(per, 0.0);
    const struct {
        std::string max;
        int status;
    } rows[] = {
        {std::to_string(per + 0.01), 0},
        {std::to_string(per - 0.01), 3},
        {"100%", 0},
        {"0%", 3},
        {"0", 3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.max);
        const Outcome o = run_on_board(dir, {"--dest", "06", "--count", "20", "--max-per", r.max});
        EXPECT_EQ(o.status, r.status) << o.err;
        // The summary is given either way.
        EXPECT_EQ(o.out.rfind("Link test to 0x06: accepted 20, ", 0), 0u) << o.out;
        EXPECT_EQ(o.err.find("is above the") != std::string::npos, r.status == 3) << o.err;
    }
}

TEST(Trxlinktest, InterruptStopsTheTestAndStillWritesTheSummary)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string path = dir.path("run.csv");
        platform::testing::write_file(path, "an earlier file");
        Boardsim board(dir);
        Child test(TRXLINKTEST_PROGRAM, {"--dest", "06", "--count", "0", "-o", path, "--fast-link"},
                   dir, "trxlinktest");
        ASSERT_TRUE(board.wait_for_output("mac_tx_packet"));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(read_file(path), "an earlier file");  // replaced only when complete
        test.signal(sig);
        EXPECT_EQ(test.wait(), 0) << test.err();
        const std::string csv = read_file(path);
        const std::vector<std::string> lines = lines_of(csv);
        ASSERT_GE(lines.size(), 4u) << csv;
        EXPECT_EQ(lines[2],
                  "# Link test to 0x06, acknowledged, until stopped of 16 bytes (counting "
                  "fill) every 1 ms");
        EXPECT_NE(lines[3].find("packets/s over"), std::string::npos) << lines[3];
        EXPECT_EQ(lines[3].substr(lines[3].size() - 10), " (stopped)") << lines[3];
        EXPECT_GT(csv_rows(csv).size(), 2u);
        // The summary goes to standard error too, as the file is elsewhere.
        EXPECT_NE(test.err().find("trxlinktest: Link test to 0x06: accepted "), std::string::npos)
            << test.err();
    }
}

TEST(Trxlinktest, ABoardThatGoesAwayEndsTheTestWithStatusOne)
{
    TempDir dir;
    const std::string path = dir.path("lost.csv");
    auto board = std::make_unique<Boardsim>(dir);
    Child test(TRXLINKTEST_PROGRAM, {"--dest", "06", "--count", "0", "-o", path, "--fast-link"},
               dir, "trxlinktest");
    ASSERT_TRUE(board->wait_for_output("mac_tx_packet"));
    board.reset();  // killed
    EXPECT_EQ(test.wait(60s), 1) << test.err();
    EXPECT_NE(test.err().find("the test ended early: a call to the board failed"),
              std::string::npos)
        << test.err();
    // What came until then is written.
    EXPECT_NE(read_file(path).find("(a call to the board failed)\n"), std::string::npos);
}

TEST(Trxlinktest, BadCommandLinesAndFailures)
{
    TempDir dir;
    trxlinktest::LinkTestSettings slow;
    slow.interval_ms = 100;
    // The process runs at the default cadence, as trxlinktest without
    // --fast-link: the window's bound and words.
    const std::string bound = trxlinktest::check_settings(slow);
    ASSERT_NE(bound, "");
    const std::string earlier = dir.path("kept.csv");
    platform::testing::write_file(earlier, "an earlier file");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } rows[] = {
        {{}, 2, "name the peer: --dest ADDR (hex)"},
        {{"--dest", "0"}, 2, "--dest takes a hex address from 01 to ff, not '0'"},
        {{"--dest", "100"}, 2, "--dest takes a hex address"},
        {{"--dest", "x6"}, 2, "--dest takes a hex address"},
        {{"--dest", "06", "--count", "-1"}, 2, "--count takes a whole number up to 1000000"},
        {{"--dest", "06", "--count", "1000001"}, 2, "--count takes"},
        {{"--dest", "06", "--interval", "100"}, 2, bound},
        {{"--dest", "06", "--interval", "0"}, 2, "--interval takes milliseconds from 1"},
        {{"--dest", "06", "--payload-length", "3"}, 2, "--payload-length takes 4 to 250 bytes"},
        {{"--dest", "06", "--payload-length", "251"}, 2, "--payload-length takes"},
        {{"--dest", "06", "--fill", "ones1"}, 2, "--fill takes counting, zeros"},
        {{"--dest", "06", "--format", "xml"}, 2, "--format takes text, csv or json, not 'xml'"},
        {{"--dest", "06", "--max-per", "5"}, 2, "--max-per takes a fraction from 0 to 1"},
        {{"--dest", "06", "--max-per", "101%"}, 2, "--max-per takes"},
        {{"--dest", "06", "--board", ""}, 2, "--board needs a name"},
        {{"--dest", "06", "--board"}, 2, "--board needs a name"},
        {{"--dest", "06", "--quiet=1"}, 2, "--quiet takes no value"},
        {{"--dest", "06", "extra"}, 2, "unexpected argument 'extra'"},
        {{"--dest"}, 2, "--dest needs the peer's address"},
        // No board: boardsim is not running in this test's runtime folder;
        // the link says so.
        {{"--dest", "06", "-o", earlier}, 1, "rpc_initialise() failed"},
        {{"--dest", "06", "--board", "BOARD_A", "-o", earlier},
         1,
         "Board BOARD_A not found; no board present"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        Child child(TRXLINKTEST_PROGRAM, r.args, dir, "trxlinktest");
        EXPECT_EQ(child.wait(), r.status);
        const std::string says = r.status == 2 ? "trxlinktest: " + r.says : r.says;
        EXPECT_NE(child.err().find(says), std::string::npos) << child.err();
        EXPECT_EQ(child.out(), "");
    }
    EXPECT_EQ(read_file(earlier), "an earlier file");
    // With --fast-link the bound is the fast cadence's.
    EXPECT_EQ(run(dir, {"--dest", "06", "--interval", "0"}).status, 2);

    Boardsim board(dir);
    const Outcome missing =
        run(dir, {"--dest", "06", "--count", "2", "-o", dir.path("no/such/folder/x.csv")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot write " + dir.path("no/such/folder/x.csv")),
              std::string::npos)
        << missing.err;

    const Outcome help = run(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: trxlinktest --dest ADDR", 0), 0u);
    EXPECT_EQ(run(dir, {"--version"}).out, std::string("trxlinktest ") + TRX_VERSION + "\n");
}

// Two boards: the one --board or TRX5590_BOARD names runs the test (its own
// console log the oracle) and the outputs name it; a name neither has ends
// the program with the boards that are there.
TEST(Trxlinktest, TheBoardNamedRunsTheTest)
{
    TempDir dir;
    Boardsim a(dir, "BOARD_A"), b(dir, "BOARD_B");
    const std::vector<std::string> test = {"--dest", "06", "--count", "3", "--format", "json"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), test.begin(), test.end());
        return more;
    };
    const struct {
        std::vector<std::string> args;
        const char *environment;  // TRX5590_BOARD, or null
        const Boardsim *board;
        std::string name;
    } rows[] = {
        {with({"--board", "BOARD_B"}), nullptr, &b, "BOARD_B"},
        {with({}), "BOARD_A", &a, "BOARD_A"},
        {with({"--board", "BOARD_B"}), "BOARD_A", &b, "BOARD_B"},  // the option wins
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name + (r.environment ? " from TRX5590_BOARD" : ""));
        std::optional<ScopedEnv> env;
        if (r.environment)
            env.emplace("TRX5590_BOARD", r.environment);
        const Boardsim &other = r.board == &a ? b : a;
        const long named_before = r.board->packets_sent(), other_before = other.packets_sent();
        const Outcome o = run(dir, r.args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(r.board->packets_sent() - named_before, 3);
        EXPECT_EQ(other.packets_sent(), other_before);
        const auto j = nlohmann::json::parse(o.out);
        EXPECT_EQ(j["board_name"], r.name);
        EXPECT_EQ(j["board_serial"], r.name);
        EXPECT_EQ(j["board"].get<std::string>().rfind(r.name + " (serial " + r.name + "), ", 0), 0u)
            << j["board"];
    }
    for (const char *environment : {(const char *)nullptr, "BOARD_C"}) {
        std::optional<ScopedEnv> env;
        if (environment)
            env.emplace("TRX5590_BOARD", environment);
        const Outcome missing = run(dir, environment ? with({}) : with({"--board", "BOARD_C"}));
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("Board BOARD_C not found; present: BOARD_A, BOARD_B"),
                  std::string::npos)
            << missing.err;
        EXPECT_EQ(missing.out, "");
    }
}

}  // namespace
