// trxregs as a user runs it: the program started with arguments, its
// standard output, standard error and exit status checked.

#include <platform/testing/temp_dir.h>
#include <trx5590/modulation.h>
#include <trx5590/register_image.h>
#include <trx5590/settings_file.h>
#include <trx5590/settings_view.h>
#include <trx5590/synthesizer.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using namespace trx5590;

namespace {

struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Runs program with args, its output and errors caught in files of dir.
Outcome runProgram(const fs::path &dir, const std::string &program,
                   const std::vector<std::string> &args)
{
    const fs::path outPath = dir / "stdout", errPath = dir / "stderr";
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

class Trxregs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = tmp_.str();
        ASSERT_FALSE(dir_.empty());
    }

    Outcome run(const std::vector<std::string> &args)
    {
        return runProgram(dir_, TRXREGS_PROGRAM, args);
    }

    // The words of a JSON run that must succeed quietly.
    RegisterImage wordsOf(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--format", "json"});
        const Outcome r = run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        RegisterImage img;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        const auto &words = doc.at("registers");
        EXPECT_EQ(words.size(), size_t(kRegisterCount));
        for (int n = 0; n < kRegisterCount && n < int(words.size()); ++n)
            img.setRegister(n,
                            uint32_t(std::stoul(words[size_t(n)].get<std::string>(), nullptr, 16)));
        return img;
    }

    platform::testing::TempDir tmp_;
    fs::path dir_;
};

// An image away from the start-up one in everything a settings file holds.
RegisterImage tunedImage()
{
    RegisterImage img;
    img.xtalHz = 12000000.0;
    img.RsetOhms = 4700.0;
    img.setRegister(3, 0x00A1B2C3);
    img.setRegister(12, 0xDEADBEEF);
    return img;
}

std::string golden(const std::string &name)
{
    std::string text = readFile(fs::path(TRXREGS_GOLDEN_DIR) / name);
    // The header names the program's version; the golden files hold a mark.
    const std::string mark = "@VERSION@";
    if (const size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), TRX_VERSION);
    return text;
}

// The synthesizer's worked examples (crystal and PFD 11.0592 MHz), each
// output compared whole with a file checked by hand against the figures
// (named .golden so that no formatter or compiler takes them for sources).
TEST_F(Trxregs, SynthesizerExamplesGiveTheGoldenOutputs)
{
    const struct {
        std::vector<std::string> args;
        const char *golden;
    } rows[] = {
        {{"--rx", "--channel", "868.3"}, "rx-868.3.h.golden"},
        {{"--tx", "--channel", "868.3", "--format", "json"}, "tx-868.3.json.golden"},
        {{"--tx", "--channel", "433.92", "--format", "csv"}, "tx-433.92.csv.golden"},
        {{"--format", "settings"}, "startup.ini.golden"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.golden);
        const Outcome r = run(row.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, golden(row.golden));
    }
}

TEST_F(Trxregs, SynthesizerExamplesFieldByField)
{
    const struct {
        std::vector<std::string> args;
        uint32_t intN, fracN, lowBand;
        const char *shown;  // channel as the window shows it
    } rows[] = {
        {{"--rx", "--channel", "868.3"}, 78, 16244, 0, "868.29995"},
        {{"--tx", "--channel", "868.3"}, 78, 16837, 0, "868.30009"},
        {{"--tx", "--channel", "433.92"}, 39, 7737, 1, "433.92004"},
        // The crystal and the PFD given too: the same words.
        {{"--tx", "--crystal", "11.0592", "--pfd", "11.0592", "--channel", "868.3"},
         78,
         16837,
         0,
         "868.30009"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.shown);
        const RegisterImage img = wordsOf(row.args);
        EXPECT_EQ(img.getRDivider(), 1u);
        EXPECT_EQ(img.getIntN(), row.intN);
        EXPECT_EQ(img.getFracN(), row.fracN);
        EXPECT_EQ(img.getLowBand(), row.lowBand);
        EXPECT_EQ(settingsView(img).channel, row.shown);
    }
}

// A missing field takes what the window shows: the mode alone moves the
// synthesizer by the receive offset, and the channel stays within one
// fractional step (PFD / 32768 = 337.5 Hz) of the one shown before.
TEST_F(Trxregs, MissingFieldsTakeTheShownValues)
{
    const RegisterImage tx = wordsOf({"--tx"});
    EXPECT_EQ(tx.getRxMode(), 0u);
    EXPECT_EQ(tx.getIntN(), 78u);
    EXPECT_EQ(tx.getFracN(), 16837u);  // 16244 in Rx: 200 kHz is 592.6 steps
    EXPECT_NEAR(channelHz(tx), 868299950.0, 337.5);

    // --crystal triggers the crystal field, so xtalHz and the AFC scaling
    // follow it; a channel change alone keeps the crystal.
    const RegisterImage crystal = wordsOf({"--crystal", "22.1184", "--pfd", "11.0592"});
    EXPECT_EQ(crystal.getRDivider(), 2u);
    EXPECT_EQ(crystal.getAfcScaling(), 379u);  // round(8388608000 / 22118400)
    const RegisterImage pfdOnly = wordsOf({"--pfd", "5.5296"});
    EXPECT_EQ(pfdOnly.getRDivider(), 2u);
    EXPECT_EQ(pfdOnly.getAfcScaling(), 759u);
}

TEST_F(Trxregs, DeviationExamples)
{
    const struct {
        const char *kHz;
        uint32_t txDeviation, discriminatorBw, corrKOdd, rxDataInvert;
    } rows[] = {
        {"25", 37, 111, 0, 0}, {"30", 44, 97, 1, 0}, {"40", 59, 69, 1, 1},
        {"50", 74, 55, 0, 0},  {"60", 89, 41, 1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kHz);
        const RegisterImage img = wordsOf({"--deviation", row.kHz});
        EXPECT_EQ(img.getTxDeviation(), row.txDeviation);
        EXPECT_EQ(img.getDiscriminatorBw(), row.discriminatorBw);
        EXPECT_EQ(img.getCorrKOdd(), row.corrKOdd);
        EXPECT_EQ(img.getRxDataInvert(), row.rxDataInvert);
    }
}

TEST_F(Trxregs, DataRateExamples)
{
    // The ASK/OOK demodulator row starts from a file holding that demodulator.
    RegisterImage askOok;
    askOok.setDemodType(kAskOokDemod);
    const std::string askOokFile = (dir_ / "askook.ini").string();
    ASSERT_TRUE(saveSettings(askOokFile, askOok, {50000.0, 19000.0}));

    const struct {
        std::vector<std::string> args;
        uint32_t demodDivider, cdr, seq, postDemodBw;
        const char *rxClk;
        bool warning;
    } rows[] = {
        {{"--rate", "9.6"}, 1, 36, 111, 4, "9.600", false},
        {{"--rate", "19"}, 1, 18, 111, 8, "19.200", false},
        {{"--rate", "19.2"}, 1, 18, 111, 8, "19.200", false},
        {{"--rate", "25"}, 1, 14, 111, 11, "24.686", false},
        {{"--rate", "100"}, 1, 3, 111, 44, "115.200", true},
        {{"--from", askOokFile, "--rate", "19.2"}, 2, 9, 255, 17, "19.200", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.back());
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--format", "json"});
        const Outcome r = run(args);
        // A warning is printed and the words are still written.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, row.warning ? "trxregs: " + std::string(kDataRateWarning) + "\n" : "");
        ASSERT_FALSE(r.out.empty());

        const RegisterImage img = wordsOf(row.args);
        EXPECT_EQ(img.getIfFilterDivide(), 221u);
        EXPECT_EQ(img.getBbOffsetClkDivide(), 8u);  // code 1
        EXPECT_EQ(img.getDemodClkDivide(), row.demodDivider);
        EXPECT_EQ(img.getCdrClkDivide(), row.cdr);
        EXPECT_EQ(img.getSeqClkDivide(), row.seq);
        EXPECT_EQ(img.getPostDemodBw(), row.postDemodBw);
        EXPECT_EQ(settingsView(img).rxClk, row.rxClk);
    }
}

// A settings file through trxregs and back gives the same words: to
// standard output, to a new file, and over a file with other sections.
TEST_F(Trxregs, SettingsRoundTrip)
{
    const RegisterImage img = tunedImage();
    const UiValues ui{38500.0, 4800.0};
    const std::string from = (dir_ / "from.ini").string();
    ASSERT_TRUE(saveSettings(from, img, ui));

    const std::string copied = (dir_ / "copied.ini").string();
    const std::string merged = (dir_ / "merged.ini").string();
    writeFile(merged, "[Other]\nkeep=1\n");
    const Outcome toStdout = run({"--from", from, "--format", "settings"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    writeFile(copied, toStdout.out);
    EXPECT_EQ(toStdout.out, readFile(from));
    ASSERT_EQ(run({"--from", from, "--format", "settings", "-o", merged}).status, 0);
    EXPECT_NE(readFile(merged).find("[Other]\nkeep=1\n"), std::string::npos);

    for (const std::string &path : {copied, merged}) {
        SCOPED_TRACE(path);
        RegisterImage back;
        UiValues backUi;
        ASSERT_TRUE(loadSettings(path, back, backUi));
        EXPECT_EQ(back.current, img.current);
        EXPECT_EQ(back.xtalHz, img.xtalHz);
        EXPECT_EQ(back.RsetOhms, img.RsetOhms);
        EXPECT_EQ(backUi.desiredDeviationHz, ui.desiredDeviationHz);
        EXPECT_EQ(backUi.dataRateBps, ui.dataRateBps);
    }

    // With changes: the file written loads to the words the changes give.
    const std::string changed = (dir_ / "changed.ini").string();
    const std::vector<std::string> changes = {"--from", from,     "--tx", "--channel",
                                              "434",    "--rate", "9.6"};
    std::vector<std::string> args = changes;
    args.insert(args.end(), {"--format", "settings", "-o", changed});
    ASSERT_EQ(run(args).status, 0);
    RegisterImage back;
    UiValues backUi;
    ASSERT_TRUE(loadSettings(changed, back, backUi));
    EXPECT_EQ(back.current, wordsOf(changes).current);
    EXPECT_EQ(backUi.dataRateBps, 9600.0);
    EXPECT_EQ(backUi.desiredDeviationHz, ui.desiredDeviationHz);
}

// Its own JSON export is a start too: the same words, crystal, resistor and
// typed fields as the settings file it came from, and the export names the
// file it started from. A broken one is refused as a settings file is.
TEST_F(Trxregs, ItsJsonExportReadsBack)
{
    const RegisterImage img = tunedImage();
    const std::string from = (dir_ / "from.ini").string();
    ASSERT_TRUE(saveSettings(from, img, {38500.0, 4800.0}));
    const std::string exported = (dir_ / "exported.json").string();
    ASSERT_EQ(run({"--from", from, "--format", "json", "-o", exported}).status, 0);
    EXPECT_EQ(nlohmann::json::parse(readFile(exported)).at("settings").at("settings_file"), from);

    const Outcome again = run({"--from", exported, "--format", "settings"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, readFile(from));
    EXPECT_EQ(wordsOf({"--from", exported, "--tx", "--channel", "434"}).current,
              wordsOf({"--from", from, "--tx", "--channel", "434"}).current);

    writeFile(exported, "{\"registers\": [\"0x1\"]}\n");
    const Outcome bad = run({"--from", exported});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "trxregs: " + std::string(kLoadFailed) +
                           "\ntrxregs: registers is not a list of 14 register words.\n");
}

// A file whose PFD the window shows rounded (33.1776 MHz / 7 as 4.73966)
// still takes a new channel and mode: the fields not given stand for the
// file's exact values.
TEST_F(Trxregs, ARoundedPfdFromAFileTakesANewChannel)
{
    const std::string tuned = (dir_ / "tuned.ini").string();
    const Outcome made = run({"--tx", "--crystal", "33.1776", "--pfd", "4.739657142857", "--format",
                              "settings", "-o", tuned});
    ASSERT_EQ(made.status, 0) << made.err;
    const RegisterImage img = wordsOf({"--from", tuned, "--rx", "--channel", "869.5"});
    EXPECT_EQ(img.getRDivider(), 7u);
    EXPECT_EQ(img.getRxMode(), 1u);
}

// The header compiles as C99 and as C++ with every warning an error, and its
// array holds the words of the JSON output for the same settings.
TEST_F(Trxregs, HeaderCompilesAsCAndCppAndMatchesTheJson)
{
    const std::vector<std::string> settings = {"--tx", "--channel",   "433.92", "--rate",
                                               "9.6",  "--deviation", "30"};
    std::vector<std::string> args = settings;
    args.insert(args.end(), {"-o", (dir_ / "trx5590_registers.h").string()});
    ASSERT_EQ(run(args).status, 0);
    const RegisterImage expected = wordsOf(settings);

    const char *program =
        "#include \"trx5590_registers.h\"\n"
        "#include \"trx5590_registers.h\"\n"  // the guard holds
        "#include <stdio.h>\n"
        "int main(void)\n"
        "{\n"
        "    unsigned i;\n"
        "    for (i = 0; i < sizeof trx5590_registers / sizeof *trx5590_registers;"
        " ++i)\n"
        "        printf(\"0x%08lx\\n\", (unsigned long)trx5590_registers[i]);\n"
        "    return TRX5590_R13 == trx5590_registers[13] ? 0 : 1;\n"
        "}\n";
    // A second file that includes the header without touching the array, as
    // every other file of a firmware would: no unused-variable warning.
    const char *other = "#include \"trx5590_registers.h\"\n"
                        "int trx5590_r0_number(void);\n"
                        "int trx5590_r0_number(void) { return (int)(TRX5590_R0 & 0xfu); }\n";
    writeFile(dir_ / "use.c", program);
    writeFile(dir_ / "use.cpp", program);
    writeFile(dir_ / "other.c", other);
    writeFile(dir_ / "other.cpp", other);
    std::string words;
    for (int n = 0; n < kRegisterCount; ++n)
        words += expected.formatRegister(n) + "\n";

    const struct {
        const char *compiler, *source, *other, *standard;
    } builds[] = {
        {TEST_C_COMPILER, "use.c", "other.c", "-std=c99"},
        {TEST_CXX_COMPILER, "use.cpp", "other.cpp", "-std=c++11"},
        {TEST_CXX_COMPILER, "use.cpp", "other.cpp", "-std=c++20"},
    };
    for (const auto &b : builds) {
        SCOPED_TRACE(std::string(b.source) + " " + b.standard);
        const std::string exe = (dir_ / "use").string();
        const Outcome cc = runProgram(dir_, b.compiler,
                                      {b.standard, "-Wall", "-Wextra", "-Werror", "-pedantic", "-o",
                                       exe, (dir_ / b.source).string(), (dir_ / b.other).string()});
        ASSERT_EQ(cc.status, 0) << cc.err;
        const Outcome use = runProgram(dir_, exe, {});
        EXPECT_EQ(use.status, 0);
        EXPECT_EQ(use.out, words);
    }
}

TEST_F(Trxregs, RefusedInputsAndBadOptions)
{
    const std::string bad = (dir_ / "bad.ini").string();
    writeFile(bad, "[Registers]\nR00=0x7a73f740\nR01=0x00469011\nR02=0x80256032\nR03=zz\n");
    const std::string missing = (dir_ / "missing.ini").string();
    const std::string zeroCrystal = (dir_ / "zero-crystal.ini").string();
    writeFile(zeroCrystal, "[Config]\nxtalHz=0\n");
    const std::string hexCrystal = (dir_ / "hex-crystal.ini").string();
    writeFile(hexCrystal, "[Config]\nxtalHz=0xA\n");
    // Neither may be opened: a FIFO would block a reader, /dev/zero never ends.
    const std::string fifo = (dir_ / "fifo.ini").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (dir_ / "huge.ini").string();
    writeFile(huge, "[Registers]\n" + std::string(size_t(1) << 21, ';') + "\n");
    const std::string prefix = "trxregs: ";
    const std::string loadFailed = prefix + std::string(kLoadFailed);
    const std::string rateRange =
        "Data rate must be from 1.353 to 691.200 kbps with this crystal and demodulator type";
    const std::string deviationRange =
        "Desired deviation must be from 2.363 to 345.262 kHz with this crystal and PFD";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;          // the first line of standard error
        std::string detail = {};  // the second line, when it matters
    } rows[] = {
        // Refused inputs: the window's text, exit 1.
        {{"--channel", "800"}, 1, prefix + "Invalid RF channel frequency"},
        {{"--channel", "866"}, 1, prefix + "Invalid RF channel frequency"},
        {{"--channel", "868", "--pfd", "2"}, 1, prefix + "PFD frequency too low to achieve lock"},
        {{"--crystal", "10", "--pfd", "20", "--channel", "868"},
         1,
         prefix + "Crystal frequency must be an integer multiple of PFD frequency"},
        {{"--crystal", "48", "--pfd", "12"}, 1, prefix + "Invalid crystal frequency"},
        // Rates and deviations the registers cannot hold: named with the
        // range that works, instead of written wrapped or as 0.
        {{"--rate", "0"}, 1, prefix + "--rate 0: " + rateRange},
        {{"--rate", "-5"}, 1, prefix + "--rate -5: " + rateRange},
        {{"--rate", "1e-9"}, 1, prefix + "--rate 1e-09: " + rateRange},
        {{"--rate", "1"}, 1, prefix + "--rate 1: " + rateRange},
        {{"--rate", "0.1"}, 1, prefix + "--rate 0.1: " + rateRange},
        {{"--deviation", "1e9"}, 1, prefix + "--deviation 1e+09: " + deviationRange},
        {{"--deviation", "-25"}, 1, prefix + "--deviation -25: " + deviationRange},
        // The range follows the crystal and PFD the same run sets.
        {{"--crystal", "22.1184", "--pfd", "22.1184", "--rate", "1000"},
         1,
         prefix + "--rate 1000: Data rate must be from 1.353 to 691.200 kbps with this crystal and "
                  "demodulator type"},
        {{"--crystal", "20", "--pfd", "2.5"}, 1, prefix + std::string(kRDividerTooLarge)},
        // A settings file refused as Synthdesk's box refuses it: the failure,
        // then the key and what was wrong with it.
        {{"--from", bad},
         1,
         loadFailed,
         prefix + "R03=zz is not \"0x\" followed by a 32-bit hexadecimal number."},
        {{"--from", zeroCrystal},
         1,
         loadFailed,
         prefix + "xtalHz=0 is not a crystal frequency: it must be above 0 and at most 40 MHz."},
        {{"--from", hexCrystal}, 1, loadFailed, prefix + "xtalHz=0xA is not a decimal number."},
        {{"--from", missing}, 1, loadFailed, prefix + missing + ": No such file or directory."},
        {{"--from", fifo}, 1, loadFailed, prefix + fifo + ": Not a regular file."},
        {{"--from", "/dev/zero"}, 1, loadFailed, prefix + "/dev/zero: Not a regular file."},
        {{"--from", huge}, 1, loadFailed, prefix + huge + ": File too large."},
        {{"-o", (dir_ / "no" / "such.h").string()},
         1,
         prefix + "cannot write '" + (dir_ / "no" / "such.h").string() +
             "': No such file or directory"},
        // A settings file is saved as Synthdesk saves it: never into a FIFO.
        {{"--format", "settings", "-o", fifo},
         1,
         prefix + std::string(kSaveFailed) + " '" + fifo + "': Not a regular file"},
        // Wrong command lines: what is wrong, then the usage, exit 2.
        {{"--bogus"}, 2, prefix + "unknown option '--bogus'"},
        {{"-x"}, 2, prefix + "unknown option '-x'"},
        {{"--rx", "--tx"}, 2, prefix + "--rx and --tx cannot be combined"},
        {{"--crystal", "abc"}, 2, prefix + "--crystal takes a number in MHz, not 'abc'"},
        {{"--rate", "19k"}, 2, prefix + "--rate takes a number in kbps, not '19k'"},
        {{"--deviation", "inf"}, 2, prefix + "--deviation takes a number in kHz, not 'inf'"},
        {{"--pfd", "nan"}, 2, prefix + "--pfd takes a number in MHz, not 'nan'"},
        // Decimal, as the window's fields read numbers: no hexadecimal floats.
        {{"--crystal", "0xA"}, 2, prefix + "--crystal takes a number in MHz, not '0xA'"},
        {{"--rate", "0x2.8p0"}, 2, prefix + "--rate takes a number in kbps, not '0x2.8p0'"},
        {{"--format", "xml"},
         2,
         prefix + "--format takes header, json, csv or settings, not 'xml'"},
        {{"--channel"}, 2, prefix + "--channel needs a value"},
        {{"extra"}, 2, prefix + "unexpected argument 'extra'"},
        {{"--rx=1"}, 2, prefix + "--rx takes no value"},
        {{"--help=3"}, 2, prefix + "--help takes no value"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.front() + " " + (row.args.size() > 1 ? row.args[1] : ""));
        const Outcome r = run(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, "");  // nothing written when refused
        const size_t first = r.err.find('\n');
        EXPECT_EQ(r.err.substr(0, first), row.err);
        if (!row.detail.empty() && first != std::string::npos) {
            EXPECT_EQ(r.err.substr(first + 1, r.err.find('\n', first + 1) - first - 1), row.detail);
        }
        if (row.status == 2) {
            EXPECT_NE(r.err.find("\nUsage: trxregs "), std::string::npos);
        }
    }
    // A refused input leaves an existing output file alone.
    const std::string out = (dir_ / "kept.h").string();
    writeFile(out, "kept\n");
    EXPECT_EQ(run({"--channel", "800", "-o", out}).status, 1);
    EXPECT_EQ(readFile(out), "kept\n");
}

// A write that fails leaves what was there: an existing file keeps its old
// content (here the new one is refused by a file-size limit), and a device
// is written to and never removed.
TEST_F(Trxregs, AFailedWriteLeavesTheOldFileAndRemovesNothing)
{
    const std::string kept = (dir_ / "kept.h").string();
    writeFile(kept, "old\n");
    {
        // The child inherits the limit and the ignored SIGXFSZ, so that a
        // write past the limit fails with EFBIG instead of killing it.
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
        rlimit limit = {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        rlimit small = limit;
        small.rlim_cur = 200;  // below any header, above the error line
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Outcome r = run({"-o", kept});
        setrlimit(RLIMIT_FSIZE, &limit);
        sigaction(SIGXFSZ, &before, nullptr);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "trxregs: cannot write '" + kept + "': File too large\n");
    }
    EXPECT_EQ(readFile(kept), "old\n");

    // A node of the device that refuses every write, as /dev/full does.
    const std::string full = (dir_ / "full").string();
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    const Outcome r = run({"-o", full});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trxregs: cannot write '" + full + "': No space left on device\n");
    struct stat st;
    EXPECT_EQ(lstat(full.c_str(), &st), 0) << "the device node was removed";
}

TEST_F(Trxregs, HelpAndVersion)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: trxregs ", 0), 0u);
    EXPECT_NE(help.out.find("--format FORMAT"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("trxregs ") + TRX_VERSION + "\n");
}

}  // namespace
