// The suite as others get it: the build installed into a staging root as
// `cmake --install` does it, programs of one's own built against that root
// through pkg-config and CMake alone and run against a staged boardsim, and
// an install as a normal user makes it, under a prefix of its own.

#include "process.h"

#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using packaging_test::environment;
using packaging_test::lines;
using packaging_test::pointers;
using packaging_test::Result;
using packaging_test::run;
using packaging_test::words;
using platform::testing::read_file;
using platform::testing::TempDir;

namespace {

// Checks the suite from outside, as installed files: what lands where, what the ELF files search
// for and export, how the programs answer on the command line, and whether C programs built
// against the copy work. The Staged fixture installs once under a temporary DESTDIR with prefix
// /usr, and its tests share that tree through the path helpers, writing their own files to
// separate temporary folders. StagedBoard runs the installed boardsim in the background for the
// test that needs a board. The last test makes a separate install under its own prefix, without
// DESTDIR, and so checks paths that staging cannot.
const std::string kVersion = TRX_VERSION;
const std::string kLibdir = TRX_LIBDIR;  // relative to the prefix

// The programs an install puts in bin/, and the names --version gives.
const std::map<std::string, std::string> kPrograms = {
    {"airbench", "Airbench"},       {"synthdesk", "Synthdesk"}, {"boardsim", "boardsim"},
    {"trxversion", "trxversion"},   {"trxregs", "trxregs"},     {"trxcapture", "trxcapture"},
    {"trxlinktest", "trxlinktest"},
};

// The RUNPATH and RPATH entries of an ELF file, from readelf.
std::vector<std::string> search_paths(const fs::path &file)
{
    std::vector<std::string> paths;
    const Result r = run({"readelf", "-d", file.string()});
    // Matches both spellings readelf prints, "Library runpath: [...]" and "Library rpath: [...]".
    // The capture is the text between the brackets, still joined by colons.
    static const std::regex entry(R"(\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\])");
    for (const std::string &line : lines(r.out)) {
        std::smatch m;
        if (std::regex_search(line, m, entry)) {
            // One entry can hold several folders: "$ORIGIN/../lib:$ORIGIN" gives two paths. A file
            // with neither entry leaves the list empty.
            std::stringstream list(m[1].str());
            for (std::string p; std::getline(list, p, ':');)
                paths.push_back(p);
        }
    }
    return paths;
}

// Gives the name the dynamic linker will look for in programs linked against this library, or an
// empty string when readelf shows none. The output is searched as a whole, and the capture cannot
// run past its line because "." does not match a newline.
std::string soname(const fs::path &file)
{
    const Result r = run({"readelf", "-d", file.string()});
    static const std::regex entry(R"(\(SONAME\)\s+Library soname: \[(.*)\])");
    std::smatch m;
    return std::regex_search(r.out, m, entry) ? m[1].str() : "";
}

// A search path of a binary, "$ORIGIN..." taken from where the binary is.
fs::path from_origin(const fs::path &binary, const std::string &path)
{
    // The path must begin with $ORIGIN, as its first seven characters are dropped without a look.
    // The "." keeps the rest relative: "$ORIGIN/../lib" becomes "./../lib", whereas a bare
    // "/../lib" would count as absolute and replace the binary's folder. "$ORIGIN" alone becomes
    // ".".
    return binary.parent_path() / ("." + path.substr(std::string("$ORIGIN").size()));
}

bool is_elf(const fs::path &file)
{
    // The literal is in two pieces because E is a hex digit and would otherwise be read as part of
    // the \x escape. is_regular_file follows symlinks, so a link to an ELF file also gives true;
    // callers that want each file once must skip links themselves.
    return fs::is_regular_file(file) && read_file(file).starts_with("\x7f"
                                                                    "ELF");
}

// One staged install per test program: `cmake --install` with DESTDIR, to
// the prefix a distribution uses.
class Staged : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once, before the first test of the suite. With DESTDIR the files land in <temp>/usr
        // while the install still believes its prefix is /usr. The outcome is only stored here;
        // SetUp asserts on it before each test, so a failed install stops every test with the
        // install's own output.
        dir_ = new TempDir;
        const Result r = run({TRX_CMAKE, "--install", TRX_BINARY_DIR, "--prefix", "/usr"},
                             {"DESTDIR=" + dir_->str()});
        install_status_ = r.status;
        install_output_ = r.out;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(install_status_, 0) << install_output_; }

    // The path helpers read dir_, so they may be called only between the suite's set-up and
    // tear-down, not from static initialisers.
    static fs::path root() { return dir_->str(); }
    static fs::path usr() { return root() / "usr"; }
    // kLibdir has to be relative: joining an absolute path would discard the staging root and
    // point the tests at the real system.
    static fs::path libdir() { return usr() / kLibdir; }
    static fs::path udev_dir()
    {
        // The configured folder may be either kind. An absolute "/etc/udev/rules.d" is placed by
        // DESTDIR alone and becomes <root>/etc/udev/rules.d; a relative "lib/udev/rules.d" goes
        // under the prefix and becomes <root>/usr/lib/udev/rules.d.
        const fs::path dir = TRX_UDEV_RULES_DIR;
        return dir.is_absolute() ? root() / dir.relative_path() : usr() / dir;
    }
    // For programs run from the staging root: the public libraries are where
    // the dynamic linker would find them after a real install.
    static std::vector<std::string> staged_env(std::vector<std::string> more = {})
    {
        // Names the public library folder only, not its trx5590 subfolder, so the private platform
        // library still has to be found through each binary's own search path.
        more.push_back("LD_LIBRARY_PATH=" + libdir().string());
        return more;
    }

    static TempDir *dir_;
    static int install_status_;
    static std::string install_output_;
};

TempDir *Staged::dir_ = nullptr;
// Starts as a failure, so that SetUp cannot pass unless an install has really reported 0.
int Staged::install_status_ = -1;
std::string Staged::install_output_;

TEST_F(Staged, LaysOutProgramsLibrariesAndDevelopmentFiles)
{
    const fs::path udev = udev_dir();
    const std::vector<fs::path> expected = {
        usr() / "bin/airbench",
        usr() / "bin/synthdesk",
        usr() / "bin/boardsim",
        usr() / "bin/trxversion",
        usr() / "bin/trxregs",
        usr() / "bin/trxcapture",
        usr() / "bin/trxlinktest",
        libdir() / ("libremcall.so." + kVersion),
        libdir() / "libremcall.so.0",
        libdir() / "libremcall.so",
        libdir() / ("libpipelane.so." + kVersion),
        libdir() / "libpipelane.so.0",
        libdir() / "libpipelane.so",
        libdir() / ("libtrxlinktest.so." + kVersion),
        libdir() / "libtrxlinktest.so.0",
        libdir() / "libtrxlinktest.so",
        libdir() / ("trx5590/libtrxplatform.so." + kVersion),
        libdir() / "trx5590/libtrxplatform.so.0",
        usr() / "include/remcall/remcall.h",
        usr() / "include/pipelane/pipelane.h",
        usr() / "include/trxlinktest/trxlinktest.h",
        libdir() / "pkgconfig/remcall.pc",
        libdir() / "pkgconfig/pipelane.pc",
        libdir() / "pkgconfig/trxlinktest.pc",
        libdir() / "cmake/Remcall/RemcallConfig.cmake",
        libdir() / "cmake/Remcall/RemcallConfigVersion.cmake",
        libdir() / "cmake/Pipelane/PipelaneConfig.cmake",
        libdir() / "cmake/Pipelane/PipelaneConfigVersion.cmake",
        libdir() / "cmake/TrxLinkTest/TrxLinkTestConfig.cmake",
        libdir() / "cmake/TrxLinkTest/TrxLinkTestConfigVersion.cmake",
        udev / "60-trx5590.rules",
        udev / "61-trx5590-uaccess.rules",
        udev / "61-trx5590-plugdev.rules",
        usr() / "share/applications/org.trx5590.Airbench.desktop",
        usr() / "share/applications/org.trx5590.Synthdesk.desktop",
        usr() / "share/icons/hicolor/scalable/apps/org.trx5590.Airbench.svg",
        usr() / "share/icons/hicolor/scalable/apps/org.trx5590.Synthdesk.svg",
        usr() / "share/metainfo/org.trx5590.Airbench.metainfo.xml",
        usr() / "share/metainfo/org.trx5590.Synthdesk.metainfo.xml",
        usr() / "share/metainfo/org.trx5590.udev.metainfo.xml",
        usr() / "share/doc/trx5590-suite/LICENSE",
        usr() / "share/man/man1/airbench.1.gz",
        usr() / "share/man/man1/synthdesk.1.gz",
        usr() / "share/man/man1/boardsim.1.gz",
        usr() / "share/man/man1/trxversion.1.gz",
        usr() / "share/man/man1/trxregs.1.gz",
        usr() / "share/man/man1/trxcapture.1.gz",
        usr() / "share/man/man1/trxlinktest.1.gz",
        libdir() / "wireshark/plugins/trx5590.lua",
        usr() / "share/doc/libremcall-dev/examples/eeprom_dump.c",
    };
    // exists() follows symlinks, so a library link whose target is missing counts as missing too.
    // The check does not stop at the first failure, so one run lists all absent files.
    for (const fs::path &p : expected)
        EXPECT_TRUE(fs::exists(p)) << p;

    // Only the programs go to bin/: no test or helper programs.
    std::set<std::string> programs;
    for (const auto &entry : fs::directory_iterator(usr() / "bin"))
        programs.insert(entry.path().filename().string());
    std::set<std::string> wanted;
    for (const auto &[program, name] : kPrograms)
        wanted.insert(program);
    // Comparing whole sets catches a program too many as well as one too few. A new program
    // therefore needs an entry in kPrograms, which also puts it through the version, help and man
    // page checks.
    EXPECT_EQ(programs, wanted);

    // Link-time names point at the runtime names, which carry the ABI version.
    EXPECT_EQ(fs::read_symlink(libdir() / "libremcall.so"), "libremcall.so.0");
    // read_symlink gives the stored target unresolved, so the link has to be a bare file name. A
    // link holding an absolute or staging path would fail here even if it resolved.
    EXPECT_EQ(fs::read_symlink(libdir() / "libpipelane.so"), "libpipelane.so.0");
    EXPECT_EQ(fs::read_symlink(libdir() / "libtrxlinktest.so"), "libtrxlinktest.so.0");
    // The linker copies the SONAME into each program it links, so it must equal the name of the
    // runtime link, or built programs would ask for a file that is not installed.
    EXPECT_EQ(soname(libdir() / "libremcall.so.0"), "libremcall.so.0");
    EXPECT_EQ(soname(libdir() / "libpipelane.so.0"), "libpipelane.so.0");
    EXPECT_EQ(soname(libdir() / "libtrxlinktest.so.0"), "libtrxlinktest.so.0");
    EXPECT_EQ(soname(libdir() / "trx5590/libtrxplatform.so.0"), "libtrxplatform.so.0");

    // The platform library stays private: no headers, no static archives,
    // nothing of it where other programs link from.
    EXPECT_FALSE(fs::exists(usr() / "include/platform"));
    EXPECT_FALSE(fs::exists(libdir() / "libtrxplatform.so"));
    EXPECT_FALSE(fs::exists(libdir() / "trx5590/libtrxplatform.so"));
    for (const auto &entry : fs::recursive_directory_iterator(root()))
        EXPECT_NE(entry.path().extension(), ".a") << entry.path();

    // The rules carry the board's ids.
    EXPECT_NE(read_file(udev / "60-trx5590.rules").find("ATTR{idVendor}=="), std::string::npos);
    EXPECT_NE(read_file(udev / "61-trx5590-uaccess.rules").find("TAG+=\"uaccess\""),
              std::string::npos);
}

TEST_F(Staged, InstalledBinariesSearchOnlyBesideThemselves)
{
    // Counted so that the checks in the loop cannot pass by finding no ELF files at all.
    int binaries = 0;
    for (const auto &entry : fs::recursive_directory_iterator(root())) {
        // Each library is reached under several names, such as libremcall.so and libremcall.so.0.
        // Skipping the links leaves the one real file, which the exact count after the loop relies
        // on.
        if (entry.is_symlink() || !is_elf(entry.path()))
            continue;
        ++binaries;
        SCOPED_TRACE(entry.path().string());
        for (const std::string &p : search_paths(entry.path())) {
            EXPECT_TRUE(p == "$ORIGIN" || p.starts_with("$ORIGIN/")) << p;
            EXPECT_EQ(p.find(TRX_BINARY_DIR), std::string::npos) << p;
            // An entry must also lead to a folder that exists in the staged tree, so a wrong
            // number of "../" steps is noticed.
            EXPECT_TRUE(fs::is_directory(from_origin(entry.path(), p))) << p;
        }
    }
    // The programs, three public libraries, the private one.
    EXPECT_EQ(binaries, int(kPrograms.size()) + 4);

    // Programs and libraries find the private library, and outside /usr the
    // public ones, from where they are: an install under another prefix
    // loads its own libraries before an installed package's.
    const bool for_system = std::string(TRX_INSTALL_PREFIX) == "/usr";
    // Looks only in the folders the binary itself names. LD_LIBRARY_PATH and the system's library
    // folders play no part, so true means the binary needs no help from outside to find the
    // library.
    const auto finds = [](const fs::path &binary, const std::string &library) {
        for (const std::string &p : search_paths(binary)) {
            if (fs::exists(from_origin(binary, p) / library))
                return true;
        }
        return false;
    };
    for (const char *library : {"libremcall.so.0", "libpipelane.so.0", "libtrxlinktest.so.0"}) {
        SCOPED_TRACE(library);
        EXPECT_TRUE(finds(libdir() / library, "libtrxplatform.so.0"));
        // The comparison works both ways: a build configured for /usr must not carry a path to the
        // public libraries, and any other build must. What decides is the prefix the build was
        // configured with, not the /usr given to the staged install. libpipelane is checked
        // against itself as well, which amounts to asking whether it searches its own folder.
        EXPECT_EQ(finds(libdir() / library, "libpipelane.so.0"), !for_system);
    }
    EXPECT_EQ(finds(libdir() / "libtrxlinktest.so.0", "libremcall.so.0"), !for_system);
    for (const auto &[program, name] : kPrograms) {
        SCOPED_TRACE(program);
        EXPECT_TRUE(finds(usr() / "bin" / program, "libtrxplatform.so.0"));
        EXPECT_EQ(finds(usr() / "bin" / program, "libremcall.so.0"), !for_system);
    }
}

TEST_F(Staged, LibrariesExportOnlyTheirCFunctions)
{
    // Each row gives a library, the pattern all its exported names must match, and one name that
    // must be among them. Without that name a library exporting nothing would pass.
    const struct {
        const char *library;
        const char *pattern;
        const char *one;
    } rows[] = {
        {"libremcall.so.0", "^(rpc|mac|dd|config|phy|sched)_[a-z0-9_]+$", "rpc_initialise"},
        {"libpipelane.so.0", "^PlUsb[A-Za-z]+$", "PlUsbSend"},
        {"libtrxlinktest.so.0", "^trxlinktest_[a-z_]+$", "trxlinktest_start"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.library);
        // -D reads the dynamic symbol table, which is what other programs can link to, and
        // --defined-only leaves out the symbols the library imports. Each remaining line has three
        // words, address, type and name, so w[2] is the name.
        const Result r = run({"nm", "-D", "--defined-only", (libdir() / row.library).string()});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::regex allowed(row.pattern);
        std::set<std::string> names;
        for (const std::string &line : lines(r.out)) {
            const std::vector<std::string> w = words(line);
            ASSERT_EQ(w.size(), 3u) << line;
            names.insert(w[2]);
            EXPECT_TRUE(std::regex_match(w[2], allowed)) << w[2];
        }
        EXPECT_TRUE(names.count(row.one));
    }
}

TEST_F(Staged, ProgramsAnswerHelpAndVersionWithoutADisplayOrBoard)
{
    const std::vector<std::string> no_display =
        staged_env({"-DISPLAY", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM"});
    for (const auto &[program, name] : kPrograms) {
        SCOPED_TRACE(program);
        const std::string path = (usr() / "bin" / program).string();

        const Result version = run({path, "--version"}, no_display);
        EXPECT_EQ(version.status, 0) << version.out;
        // Compares the whole output, so one extra line fails. The name printed is the second
        // column of kPrograms: the program airbench must answer "Airbench", then a space, the
        // version and a newline.
        EXPECT_EQ(version.out, name + " " + kVersion + "\n");

        const Result help = run({path, "--help"}, no_display);
        EXPECT_EQ(help.status, 0) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        // The programs that talk to the board choose the link's cadence.
        if (program == "airbench" || program == "synthdesk" || program == "trxversion" ||
            program == "trxcapture" || program == "trxlinktest") {
            EXPECT_NE(help.out.find("--fast-link"), std::string::npos) << help.out;
        }

        // Usage errors are 2 and name the program and --help; the Qt
        // programs get a platform here so that the check reaches their parser.
        const Result bad =
            run({path, "--no-such-option"}, staged_env({"QT_QPA_PLATFORM=offscreen"}));
        EXPECT_EQ(bad.status, 2) << bad.out;
        // Error messages start with the program's file name, not the display name that --version
        // prints: "airbench: " and not "Airbench: ".
        EXPECT_TRUE(bad.out.starts_with(program + ": ")) << bad.out;
        EXPECT_NE(bad.out.find("no-such-option"), std::string::npos) << bad.out;
        EXPECT_NE(bad.out.find("--help"), std::string::npos) << bad.out;

        // So is a value given to an option that takes none, named as such.
        const Result value = run({path, "--version=1"}, staged_env({"QT_QPA_PLATFORM=offscreen"}));
        EXPECT_EQ(value.status, 2) << value.out;
        EXPECT_NE(value.out.find("--version"), std::string::npos) << value.out;
    }

    // Start-up failures are 1: a window without a display, a board that is
    // not there.
    for (const char *program : {"airbench", "synthdesk"}) {
        const Result r = run({(usr() / "bin" / program).string()}, no_display);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("no display"), std::string::npos) << r.out;
        // A wrong command line is named as such, display or not.
        const Result bad = run({(usr() / "bin" / program).string(), "--bogus"}, no_display);
        // Status 2 here, against 1 for the same start without the bad option, shows that the
        // command line is parsed before a display is looked for. Opening the window first would
        // turn this into the "no display" failure.
        EXPECT_EQ(bad.status, 2) << bad.out;
        EXPECT_NE(bad.out.find("bogus"), std::string::npos) << bad.out;
        // The counterpart: --fast-link is a known option, so it passes the parser and the run ends
        // at the missing display, with 1.
        const Result fast = run({(usr() / "bin" / program).string(), "--fast-link"}, no_display);
        EXPECT_EQ(fast.status, 1) << fast.out;
        EXPECT_NE(fast.out.find("no display"), std::string::npos) << fast.out;
    }
    // No StagedBoard runs during this test, so the search for a board has to come up empty.
    const Result none = run({(usr() / "bin/trxversion").string()}, staged_env());
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("USB device not found"), std::string::npos) << none.out;
}

// boardsim from the staging root, serving one board until destroyed.
class StagedBoard {
public:
    StagedBoard(const fs::path &boardsim, const std::vector<std::string> &args,
                const std::vector<std::string> &env)
        : boardsim_(boardsim), env_(env)
    {
        std::vector<std::string> argv = {boardsim.string(), "--quiet"};
        argv.insert(argv.end(), args.begin(), args.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The board reads and writes nothing on the test's own input and output. Its stderr is not
        // redirected, so any complaint from boardsim appears in the test log.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Held in a named variable, like argv, so that the strings outlive the pointer arrays
        // taken from them in the call below. Those arrays are temporaries that last until
        // posix_spawn returns.
        std::vector<std::string> environment_strings = environment(env);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                        pointers(environment_strings).data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends the process even when a failed ASSERT leaves the test early. After an explicit stop()
    // it does nothing.
    ~StagedBoard() { stop(); }

    // True once the board is listed, as programs starting now will find it.
    bool wait_listed() const
    {
        // Tries up to 100 times with 50 ms between, so about 5 seconds plus the time the queries
        // take. If the spawn failed, pid_ is -1 and the answer is false at once.
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            // Asks a second boardsim process, under the same environment as the served one, for
            // the number of boards. It must be exactly 1: a further board visible there would make
            // the wait fail.
            if (run({boardsim_.string(), "--count-boards"}, env_).out == "1\n")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int stop()
    {
        // With -1 as the start value WIFEXITED is false, so a call with nothing to stop returns
        // -1. A board killed by a signal also gives -1; 0 means that boardsim handled SIGTERM and
        // exited by itself.
        int status = -1;
        // This guard matters: kill() with a pid of -1 signals every process the user is allowed to
        // signal, not none.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
            // Makes a second call harmless, as the system may give the reaped pid to another
            // process.
            pid_ = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path boardsim_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
};

TEST_F(Staged, CProgramBuiltThroughPkgConfigTalksToAStagedBoard)
{
    // PKG_CONFIG_LIBDIR replaces the default search folders, so packages installed on the machine
    // cannot answer instead. The .pc files speak of /usr, and the sysroot setting puts the staging
    // root in front of the include and library paths they yield.
    const std::vector<std::string> pc_env = {
        "PKG_CONFIG_SYSROOT_DIR=" + root().string(),
        "PKG_CONFIG_LIBDIR=" + (libdir() / "pkgconfig").string(), "-PKG_CONFIG_PATH"};
    const Result version =
        run({"pkg-config", "--modversion", "remcall", "pipelane", "trxlinktest"}, pc_env);
    EXPECT_EQ(version.out, kVersion + "\n" + kVersion + "\n" + kVersion + "\n");
    const Result flags = run({"pkg-config", "--cflags", "--libs", "remcall"}, pc_env);
    ASSERT_EQ(flags.status, 0) << flags.out;
    // A source or build path in the flags would mean that the .pc file works only on the machine
    // that built it.
    EXPECT_EQ(flags.out.find(TRX_SOURCE_DIR), std::string::npos) << flags.out;
    EXPECT_EQ(flags.out.find(TRX_BINARY_DIR), std::string::npos) << flags.out;

    TempDir work;
    const fs::path program = work.path("eeprom_dump");
    // Strict C99 with warnings as errors, so the installed header and the example must compile
    // without a warning for a plain C user.
    std::vector<std::string> cc = {
        TRX_C_COMPILER,
        "-std=c99",
        "-pedantic",
        "-Wall",
        "-Wextra",
        "-Werror",
        "-o",
        program.string(),
        (usr() / "share/doc/libremcall-dev/examples/eeprom_dump.c").string()};
    // The flags follow the source file because some linkers drop a library that nothing before it
    // on the command line needs.
    for (const std::string &w : words(flags.out))
        cc.push_back(w);
    const Result built = run(cc);
    ASSERT_EQ(built.status, 0) << built.out;

    // A board whose EEPROM starts with known words.
    const fs::path eeprom = work.path("eeprom.bin");
    {
        std::string image(32768, '\xff');
        const char head[] = "\x12\x34\x56\x78\xca\xfe\x00\x01";
        // The length is given because the bytes contain a zero: taken as a C string, head would
        // end after six bytes. The rest of the 32768-byte image stays 0xff.
        image.replace(0, 8, head, 8);
        std::ofstream(eeprom, std::ios::binary) << image;
    }
    // Declared after work, so it is destroyed first: the board has stopped before the folder with
    // its EEPROM file goes away.
    StagedBoard board(usr() / "bin/boardsim", {"--eeprom", eeprom.string()}, staged_env());
    ASSERT_TRUE(board.wait_listed());

    const Result talked = run({program.string()}, staged_env());
    EXPECT_EQ(talked.status, 0) << talked.out;
    EXPECT_TRUE(std::regex_search(talked.out, std::regex("^firmware RPC version 0x[0-9A-F]{2}, "
                                                         "MAC version 0x[0-9A-F]{2}\n")))
        << talked.out;
    // The words read with the first byte highest: 12 34 56 78 gives 0x12345678 at address 0, and
    // ca fe 00 01 gives 0xCAFE0001 at address 4.
    EXPECT_NE(talked.out.find("EEPROM 0x0000: 0x12345678\nEEPROM 0x0004: 0xCAFE0001\n"),
              std::string::npos)
        << talked.out;

    const Result versions = run({(usr() / "bin/trxversion").string()}, staged_env());
    EXPECT_EQ(versions.status, 0) << versions.out;
    EXPECT_NE(versions.out.find("Target S/W RPC version 0x"), std::string::npos) << versions.out;
    const Result fast = run({(usr() / "bin/trxversion").string(), "--fast-link"}, staged_env());
    EXPECT_EQ(fast.status, 0) << fast.out;
    // The link's cadence may change how long the run takes but not what it reports.
    EXPECT_EQ(fast.out, versions.out);

    // Checks that boardsim exits in order and also takes the board away. The same program must
    // then fail, which shows that its earlier answers came from this board.
    EXPECT_EQ(board.stop(), 0);
    const Result alone = run({program.string()}, staged_env());
    EXPECT_EQ(alone.status, 1) << alone.out;
}

TEST_F(Staged, CMakePackagesGiveRemcallPipelaneAndLinkTestTargets)
{
    TempDir work;
    fs::copy_file(usr() / "share/doc/libremcall-dev/examples/eeprom_dump.c",
                  work.path("eeprom_dump.c"));
    // The engine's header in plain C, and its settings checked without a
    // board (at the fixed cadence the interval is 300 ms at least).
    std::ofstream(work.path("linktest.c")) << R"(#include <trxlinktest/trxlinktest.h>
#include <stdio.h>
int main(void)
{
    char why[200] = "";
    trxlinktest_test *test = trxlinktest_new();
    const int started = trxlinktest_start(test, "{\"interval_ms\": 100}", why, sizeof why);
    printf("%d %d %s\n", trxlinktest_min_interval_ms(), started, why);
    trxlinktest_free(test);
    return 0;
}
)";
    // The raw string is broken up to insert the version, so find_package asks for this very
    // release and the installed version files have to accept it. TrxLinkTest is looked up only
    // after the first client is set up, so the check for Pipelane::pipelane tests what Remcall's
    // package brings by itself.
    std::ofstream(work.path("CMakeLists.txt")) << R"(
cmake_minimum_required(VERSION 3.20)
project(client C)
find_package(Remcall )" << kVersion << R"( REQUIRED)
if(NOT TARGET Pipelane::pipelane)
  message(FATAL_ERROR "Remcall's package did not bring Pipelane::pipelane")
endif()
add_executable(client eeprom_dump.c)
set_target_properties(client PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(client PRIVATE -pedantic -Werror)
target_link_libraries(client PRIVATE Remcall::remcall)
find_package(TrxLinkTest )" << kVersion << R"( REQUIRED)
add_executable(linktest linktest.c)
set_target_properties(linktest PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(linktest PRIVATE -pedantic -Wall -Wextra -Werror)
target_link_libraries(linktest PRIVATE TrxLinkTest::trxlinktest)
)";
    const fs::path build = work.path("build");
    const Result configured =
        run({TRX_CMAKE, "-S", work.str(), "-B", build.string(), "-G", TRX_GENERATOR,
             "-DCMAKE_MAKE_PROGRAM=" TRX_MAKE_PROGRAM, "-DCMAKE_C_COMPILER=" TRX_C_COMPILER,
             "-DCMAKE_PREFIX_PATH=" + usr().string()},
            {"-CMAKE_PREFIX_PATH"});
    ASSERT_EQ(configured.status, 0) << configured.out;
    const Result built = run({TRX_CMAKE, "--build", build.string()});
    ASSERT_EQ(built.status, 0) << built.out;
    // Built against the staged copy, not the build tree.
    EXPECT_EQ(read_file(build / "CMakeCache.txt").find(TRX_BINARY_DIR), std::string::npos);
    const Result alone = run({(build / "client").string()}, staged_env());
    EXPECT_EQ(alone.status, 1) << alone.out;  // it runs, and finds no board
    EXPECT_NE(alone.out.find("USB device not found"), std::string::npos) << alone.out;
    const Result refused = run({(build / "linktest").string()}, staged_env());
    EXPECT_EQ(refused.status, 0) << refused.out;
    // The three parts are the smallest interval, the result of the start and the text left in why.
    // The program asked for 100 ms, below the minimum of 300, so the start returns 0 and gives the
    // reason.
    EXPECT_EQ(refused.out, "300 0 The interval must be 300 to 3600000 ms: the link carries one "
                           "packet every 300 ms at most.\n");
}

TEST_F(Staged, DesktopEntriesMetainfoAndManPagesHold)
{
    const fs::path share = usr() / "share";
    for (const char *id : {"org.trx5590.Airbench", "org.trx5590.Synthdesk"}) {
        SCOPED_TRACE(id);
        const fs::path desktop = share / "applications" / (std::string(id) + ".desktop");
        const fs::path metainfo = share / "metainfo" / (std::string(id) + ".metainfo.xml");
        const Result entry = run({"desktop-file-validate", desktop.string()});
        EXPECT_EQ(entry.status, 0) << entry.out;
        EXPECT_EQ(entry.out, "");  // no warnings either
        // Without --no-net the validator may try the links in the file, and the result would
        // depend on the network.
        const Result meta = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
        EXPECT_EQ(meta.status, 0) << meta.out;

        // The entry's icon and program are the installed ones; the metainfo
        // launches this entry and names this release.
        const std::string text = read_file(desktop);
        std::smatch m;
        // The newline in front ties the key to the start of a line, so a longer key that ends in
        // "Icon=" or "Exec=" cannot match. The matches point into text, which therefore has to
        // stay a named string while m is used.
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\nIcon=(.*)\n")));
        EXPECT_EQ(m[1].str(), id);
        EXPECT_TRUE(fs::exists(share / "icons/hicolor/scalable/apps" / (m[1].str() + ".svg")));
        // Captures lower-case letters only, so arguments after the program name are left out. An
        // Exec line with a full path would not match, and the test would stop here.
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\nExec=([a-z]+)")));
        EXPECT_TRUE(kPrograms.count(m[1].str()));
        const std::string meta_text = read_file(metainfo);
        EXPECT_NE(meta_text.find("<launchable type=\"desktop-id\">" + desktop.filename().string() +
                                 "</launchable>"),
                  std::string::npos);
        EXPECT_NE(meta_text.find("<release version=\"" + kVersion + "\""), std::string::npos);
        EXPECT_NE(meta_text.find("<project_license>MIT</project_license>"), std::string::npos);
    }
    // The rules announce the board they are for, by the ids they match.
    const fs::path rules_meta = share / "metainfo/org.trx5590.udev.metainfo.xml";
    const Result meta = run({"appstreamcli", "validate", "--no-net", rules_meta.string()});
    EXPECT_EQ(meta.status, 0) << meta.out;
    std::smatch ids;
    const std::string rules = read_file(udev_dir() / "60-trx5590.rules");
    ASSERT_TRUE(std::regex_search(
        rules, ids,
        std::regex(
            R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})")re")));
    // The rules write the ids in lower-case hex while a USB modalias has them in upper case, so an
    // id "0a1b" has to become "0A1B" before the two files can be compared.
    const auto upper = [](std::string hex) {
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](char c) { return char(std::toupper(c)); });
        return hex;
    };
    // The trailing "d*" stands for any device release and whatever follows, as the rules match on
    // vendor and product only.
    const std::string modalias = "usb:v" + upper(ids[1]) + "p" + upper(ids[2]) + "d*";
    EXPECT_NE(read_file(rules_meta).find("<modalias>" + modalias + "</modalias>"),
              std::string::npos)
        << modalias;
    EXPECT_NE(read_file(usr() / "share/doc/trx5590-suite/LICENSE").find("MIT License"),
              std::string::npos);
    for (const auto &[program, name] : kPrograms) {
        SCOPED_TRACE(program);
        const Result page =
            run({"gzip", "-dc", (share / "man/man1" / (program + ".1.gz")).string()});
        ASSERT_EQ(page.status, 0);
        EXPECT_TRUE(page.out.starts_with(".TH "));
        EXPECT_NE(page.out.find("trx5590-suite " + kVersion), std::string::npos);
        EXPECT_NE(page.out.find(".SH EXIT STATUS"), std::string::npos);
        EXPECT_EQ(page.out.find('@'), std::string::npos);  // every placeholder filled
    }
}

// `cmake --install --prefix` as a normal user runs it, into a folder of
// one's own: nothing goes outside the prefix (the udev rules neither), the
// install says how to give udev the rules, and the programs load the
// libraries installed beside them without LD_LIBRARY_PATH.
TEST(UserPrefix, InstallsUnderThePrefixOnlyAndRunsFromThere)
{
    // Never write the system's own folder from a test.
    if (fs::path(TRX_UDEV_RULES_DIR).is_absolute())
        GTEST_SKIP() << "this build installs the udev rules to " TRX_UDEV_RULES_DIR;
    TempDir prefix;
    const Result installed =
        run({TRX_CMAKE, "--install", TRX_BINARY_DIR, "--prefix", prefix.str()}, {"-DESTDIR"});
    ASSERT_EQ(installed.status, 0) << installed.out;
    // CMake writes this list into the build folder at each install and replaces the one before, so
    // it has to be read before anything else installs from the same build.
    const std::vector<std::string> files = lines(read_file(TRX_BINARY_DIR "/install_manifest.txt"));
    // An empty or cut-off list would let the loop below pass without checking much.
    EXPECT_GT(files.size(), 30u);
    for (const std::string &f : files)
        EXPECT_TRUE(f.starts_with(prefix.str() + "/")) << f;
    EXPECT_TRUE(fs::exists(prefix.path("lib/udev/rules.d/60-trx5590.rules")));
    EXPECT_NE(installed.out.find("sudo cp " + prefix.path("lib/udev/rules.d/60-trx5590.rules")),
              std::string::npos)
        << installed.out;
    EXPECT_NE(installed.out.find(" /etc/udev/rules.d/"), std::string::npos) << installed.out;

    // A build for /usr leaves the public libraries to the linker's own
    // folders; the private one comes from the prefix whatever the build.
    std::vector<std::string> ours = {"libtrxplatform.so.0"};
    if (std::string(TRX_INSTALL_PREFIX) != "/usr")
        ours.insert(ours.end(), {"libremcall.so.0", "libpipelane.so.0"});
    // With this variable set, the glibc loader prints the libraries it resolves and exits without
    // running the program, as ldd does. LD_LIBRARY_PATH is kept out so that only the binary's own
    // search path can lead into the prefix.
    const Result loaded =
        run({prefix.path("bin/trxversion")}, {"LD_TRACE_LOADED_OBJECTS=1", "-LD_LIBRARY_PATH"});
    for (const std::string &library : ours) {
        std::smatch m;
        // The loader prints "name => path (address)", and \S+ stops at the space after the path.
        // For an unresolved library it prints "not found", so the capture is "not" and the prefix
        // check fails.
        ASSERT_TRUE(std::regex_search(loaded.out, m, std::regex(library + " => (\\S+)")))
            << loaded.out;
        EXPECT_TRUE(m[1].str().starts_with(prefix.str() + "/")) << m[1].str();
    }
}

}  // namespace
