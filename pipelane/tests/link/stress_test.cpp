// The link while the board is busy: a client of the exported functions
// (pipelane_link_stress) against a boardsim process that raises MAC events
// all the while, disturbed once per run: opens, every console fault, stops of
// the board process, a killed board, killed clients. Whatever happens, no
// call reports success with a value that is not its own answer, and no event
// reaches the callback other than as the board raised it.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>

namespace {

struct Outcome {
    std::map<std::string, long> counts;  // calls, ok, wrong, garbled, events, ...
    std::map<std::string, long> errors;  // message text: calls that failed with it
    std::string line;
    long failures() const { return counts.at("calls") - counts.at("ok"); }
};

// "calls=C ok=O ... [errors: TEXT=N; TEXT=N]"
Outcome parse(const std::string &line)
{
    Outcome o;
    o.line = line;
    const size_t errors_at = line.find(" errors: ");
    std::istringstream in(line.substr(0, errors_at));
    for (std::string word; in >> word;) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos)
            o.counts[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
    }
    if (errors_at != std::string::npos) {
        std::string rest = line.substr(errors_at + 9);
        while (!rest.empty()) {
            const size_t end = rest.find("; ");
            const std::string item = rest.substr(0, end);
            const size_t eq = item.rfind('=');
            o.errors[item.substr(0, eq)] = std::stol(item.substr(eq + 1));
            rest = end == std::string::npos ? "" : rest.substr(end + 2);
        }
    }
    return o;
}

Outcome run(const std::string &args)
{
    const std::string command = std::string(PIPELANE_LINK_STRESS) + " --boardsim " +
                                BOARDSIM_PROGRAM + " " + args + " 2>/dev/null";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return parse(out);
}

struct Scenario {
    const char *name;
    const char *args;
};
void PrintTo(const Scenario &s, std::ostream *out) { *out << s.args; }

// Below the fixed cadence's one notice per pass the board's queue stays
// short, so that a run of a few seconds holds many calls; the fast cadence
// takes events at 20 a second.
std::string cadence_args(bool fast)
{
    return fast ? "--fast --event-ms 50 --seconds 3" : "--event-ms 250 --seconds 4";
}

class LinkStress : public ::testing::TestWithParam<std::tuple<bool, Scenario>> {
protected:
    Outcome outcome()
    {
        const auto &[fast, scenario] = GetParam();
        Outcome o = run(cadence_args(fast) + " " + scenario.args);
        std::printf("%s\n", o.line.c_str());
        EXPECT_TRUE(o.counts.count("calls")) << "no counts from the client: " << o.line;
        if (!o.counts.count("calls"))
            o.counts = {{"calls", 0},  {"ok", 0},         {"wrong", 0},    {"garbled", 0},
                        {"events", 0}, {"longest_ms", 0}, {"after_ms", 0}, {"after_failed", 0}};
        EXPECT_EQ(o.counts["wrong"], 0) << o.line;
        EXPECT_EQ(o.counts["garbled"], 0) << o.line;
        return o;
    }
};

std::string name_of(const ::testing::TestParamInfo<LinkStress::ParamType> &info)
{
    return std::string(std::get<1>(info.param).name) + (std::get<0>(info.param) ? "Fast" : "Fixed");
}

// Opens while events flow, and the calls right after them.
class LinkStressOpens : public LinkStress {};
TEST_P(LinkStressOpens, EveryCallGetsItsOwnAnswer)
{
    const Outcome o = outcome();
    EXPECT_EQ(o.failures(), 0) << o.line;
    EXPECT_GT(o.counts.at("calls"), 0);
}
INSTANTIATE_TEST_SUITE_P(Events, LinkStressOpens,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Scenario{"Opens", "opens 6"},
                                                              Scenario{"KilledClients",
                                                                       "client-kill 5"})),
                         name_of);

// Each console fault once among the calls: it fails at most the call it
// falls into, with the fault's own message, and the calls after it get their
// own answers.
class LinkStressFaults : public LinkStress {};
TEST_P(LinkStressFaults, AFaultFailsAtMostOneCall)
{
    const Outcome o = outcome();
    EXPECT_LE(o.failures(), 1) << o.line;
    EXPECT_GT(o.counts.at("ok"), 5) << o.line;
    const std::string args = std::get<1>(GetParam()).args;
    for (const auto &[text, n] : o.errors) {
        if (args.find("i2c") != std::string::npos)
            EXPECT_EQ(text, "I2C communication error (0x02)");
        else if (args.find("notice") != std::string::npos)
            EXPECT_EQ(text, "Received an unknown message type (0x05)");
        else if (args.find("fail 04") != std::string::npos)
            EXPECT_EQ(text, "Unexpected USB timeout while sending message");
        else
            EXPECT_EQ(text.rfind("Unexpected USB timeout retrieving ", 0), 0u) << text;
    }
}
INSTANTIATE_TEST_SUITE_P(
    Events, LinkStressFaults,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(Scenario{"FailNotice", "console 'fail 81'"},
                                         Scenario{"FailRequest", "console 'fail 04'"},
                                         Scenario{"FailData", "console 'fail 88'"},
                                         Scenario{"I2cError", "console 'i2c 02'"},
                                         Scenario{"UnknownNotice", "console 'notice 05'"},
                                         Scenario{"Interrupt", "console 'int 01 02 03'"})),
    name_of);

// The board process stopped during a call: that call and those made while
// the board is stopped end by the time it is back (with their answers, or
// failed early), and the calls after it get their own answers without
// waiting out a time-out.
class LinkStressStalls : public LinkStress {};
TEST_P(LinkStressStalls, TheCallEndsWhenTheBoardIsBack)
{
    const Outcome o = outcome();
    const std::string args = std::get<1>(GetParam()).args;
    const long stall_ms = std::stol(args.substr(args.find(' ') + 1));
    EXPECT_LT(o.counts.at("longest_ms"), stall_ms + 2500) << o.line;
    // At the fixed cadence the events the board queued meanwhile go first.
    EXPECT_LT(o.counts.at("after_ms"), 5000) << o.line;
    EXPECT_EQ(o.counts.at("after_failed"), 0) << o.line;
    EXPECT_GT(o.counts.at("ok"), 5) << o.line;
}
INSTANTIATE_TEST_SUITE_P(Events, LinkStressStalls,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Scenario{"HalfASecond", "stall 500"},
                                                              Scenario{"ThreeSeconds",
                                                                       "stall 3000"})),
                         name_of);

// The board process killed during a call: that call fails within about a
// second, and so does every call after it.
class LinkStressGone : public LinkStress {};
TEST_P(LinkStressGone, CallsFailWithinASecond)
{
    const Outcome o = outcome();
    EXPECT_LT(o.counts.at("after_ms"), 1500) << o.line;
    EXPECT_GE(o.failures(), 1) << o.line;
}
INSTANTIATE_TEST_SUITE_P(Events, LinkStressGone,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Scenario{"KilledBoard", "kill"})),
                         name_of);

}  // namespace
