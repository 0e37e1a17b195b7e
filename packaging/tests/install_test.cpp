// The suite as others get it: the build installed into a staging root as
// `cmake --install` does it, programs of one's own built against that root
// through pkg-config and CMake alone and run against a staged boardsim, and
// the Debian packages CPack makes from the same install rules.

#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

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

extern char **environ;

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::TempDir;

namespace {

const std::string kVersion = TRX_VERSION;
const std::string kLibdir = TRX_LIBDIR;  // relative to the prefix

// The programs an install puts in bin/, and the names --version gives.
const std::map<std::string, std::string> kPrograms = {
    {"airbench", "Airbench"},       {"synthdesk", "Synthdesk"}, {"boardsim", "boardsim"},
    {"trxversion", "trxversion"},   {"trxregs", "trxregs"},     {"trxcapture", "trxcapture"},
    {"trxlinktest", "trxlinktest"},
};

struct Result {
    int status = -1;  // exit code; -1 when the program could not run or was killed
    std::string out;  // standard output and standard error together
};

// An environment like ours with changes: "NAME=value" sets, "-NAME" removes.
std::vector<std::string> environment(const std::vector<std::string> &changes)
{
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string &c : changes) {
        if (c.starts_with("-"))
            env.erase(c.substr(1));
        else
            env[c.substr(0, c.find('='))] = c.substr(c.find('=') + 1);
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Runs a program to its end (at most timeout_s), collecting what it prints.
Result run(std::vector<std::string> argv, const std::vector<std::string> &env_changes = {},
           int timeout_s = 120)
{
    Result r;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> env = environment(env_changes);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                                pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        r.out = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.out.append(buf, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!killed && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

std::vector<std::string> lines(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> l;
    for (std::string s; std::getline(in, s);)
        l.push_back(s);
    return l;
}

// The RUNPATH and RPATH entries of an ELF file, from readelf.
std::vector<std::string> search_paths(const fs::path &file)
{
    std::vector<std::string> paths;
    const Result r = run({"readelf", "-d", file.string()});
    static const std::regex entry(R"(\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\])");
    for (const std::string &line : lines(r.out)) {
        std::smatch m;
        if (std::regex_search(line, m, entry)) {
            std::stringstream list(m[1].str());
            for (std::string p; std::getline(list, p, ':');)
                paths.push_back(p);
        }
    }
    return paths;
}

std::string soname(const fs::path &file)
{
    const Result r = run({"readelf", "-d", file.string()});
    static const std::regex entry(R"(\(SONAME\)\s+Library soname: \[(.*)\])");
    std::smatch m;
    return std::regex_search(r.out, m, entry) ? m[1].str() : "";
}

bool is_elf(const fs::path &file)
{
    return fs::is_regular_file(file) && read_file(file).starts_with("\x7f"
                                                                    "ELF");
}

// One staged install per test program: `cmake --install` with DESTDIR, to
// the prefix a distribution uses.
class Staged : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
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

    static fs::path root() { return dir_->str(); }
    static fs::path usr() { return root() / "usr"; }
    static fs::path libdir() { return usr() / kLibdir; }
    // For programs run from the staging root: the public libraries are where
    // the dynamic linker would find them after a real install.
    static std::vector<std::string> staged_env(std::vector<std::string> more = {})
    {
        more.push_back("LD_LIBRARY_PATH=" + libdir().string());
        return more;
    }

    static TempDir *dir_;
    static int install_status_;
    static std::string install_output_;
};

TempDir *Staged::dir_ = nullptr;
int Staged::install_status_ = -1;
std::string Staged::install_output_;

TEST_F(Staged, LaysOutProgramsLibrariesAndDevelopmentFiles)
{
    const fs::path udev = root() / fs::path(TRX_UDEV_RULES_DIR).relative_path();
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
        libdir() / "trx5590/libtrxplatform.so",
        usr() / "include/remcall/remcall.h",
        usr() / "include/pipelane/pipelane.h",
        libdir() / "pkgconfig/remcall.pc",
        libdir() / "pkgconfig/pipelane.pc",
        libdir() / "cmake/Remcall/RemcallConfig.cmake",
        libdir() / "cmake/Remcall/RemcallConfigVersion.cmake",
        libdir() / "cmake/Pipelane/PipelaneConfig.cmake",
        libdir() / "cmake/Pipelane/PipelaneConfigVersion.cmake",
        udev / "60-trx5590.rules",
        udev / "61-trx5590-uaccess.rules",
        udev / "61-trx5590-plugdev.rules",
        usr() / "share/applications/org.trx5590.Airbench.desktop",
        usr() / "share/applications/org.trx5590.Synthdesk.desktop",
        usr() / "share/icons/hicolor/scalable/apps/org.trx5590.Airbench.svg",
        usr() / "share/icons/hicolor/scalable/apps/org.trx5590.Synthdesk.svg",
        usr() / "share/metainfo/org.trx5590.Airbench.metainfo.xml",
        usr() / "share/metainfo/org.trx5590.Synthdesk.metainfo.xml",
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
    for (const fs::path &p : expected)
        EXPECT_TRUE(fs::exists(p)) << p;

    // Only the programs go to bin/: no test or helper programs.
    std::set<std::string> programs;
    for (const auto &entry : fs::directory_iterator(usr() / "bin"))
        programs.insert(entry.path().filename().string());
    std::set<std::string> wanted;
    for (const auto &[program, name] : kPrograms)
        wanted.insert(program);
    EXPECT_EQ(programs, wanted);

    // Link-time names point at the runtime names, which carry the ABI version.
    EXPECT_EQ(fs::read_symlink(libdir() / "libremcall.so"), "libremcall.so.0");
    EXPECT_EQ(fs::read_symlink(libdir() / "libpipelane.so"), "libpipelane.so.0");
    EXPECT_EQ(soname(libdir() / "libremcall.so.0"), "libremcall.so.0");
    EXPECT_EQ(soname(libdir() / "libpipelane.so.0"), "libpipelane.so.0");

    // The platform library stays private: no headers, no static archives,
    // nothing of it where other programs link from.
    EXPECT_FALSE(fs::exists(usr() / "include/platform"));
    EXPECT_FALSE(fs::exists(libdir() / "libtrxplatform.so"));
    for (const auto &entry : fs::recursive_directory_iterator(root()))
        EXPECT_NE(entry.path().extension(), ".a") << entry.path();

    // The rules carry the board's ids and go to udev's own folder.
    EXPECT_NE(read_file(udev / "60-trx5590.rules").find("ATTR{idVendor}=="), std::string::npos);
    EXPECT_NE(read_file(udev / "61-trx5590-uaccess.rules").find("TAG+=\"uaccess\""),
              std::string::npos);
}

TEST_F(Staged, InstalledBinariesSearchOnlyBesideThemselves)
{
    int binaries = 0;
    for (const auto &entry : fs::recursive_directory_iterator(root())) {
        if (entry.is_symlink() || !is_elf(entry.path()))
            continue;
        ++binaries;
        SCOPED_TRACE(entry.path().string());
        for (const std::string &p : search_paths(entry.path())) {
            EXPECT_TRUE(p.starts_with("$ORIGIN/")) << p;
            EXPECT_EQ(p.find(TRX_BINARY_DIR), std::string::npos) << p;
        }
    }
    EXPECT_EQ(binaries, int(kPrograms.size()) + 3);  // the programs, two libraries, the private one

    // The libraries and programs reach the private library from where they are.
    EXPECT_EQ(search_paths(libdir() / "libremcall.so.0"),
              std::vector<std::string>{"$ORIGIN/trx5590"});
    for (const auto &[program, name] : kPrograms) {
        const std::vector<std::string> paths = search_paths(usr() / "bin" / program);
        ASSERT_EQ(paths.size(), 1u) << program;
        const fs::path origin = usr() / "bin";
        EXPECT_TRUE(fs::exists(origin / paths[0].substr(8) / "libtrxplatform.so")) << paths[0];
    }
}

TEST_F(Staged, LibrariesExportOnlyTheirCFunctions)
{
    const struct {
        const char *library;
        const char *pattern;
        const char *one;
    } rows[] = {
        {"libremcall.so.0", "^(rpc|mac|dd|config|phy|sched)_[a-z0-9_]+$", "rpc_initialise"},
        {"libpipelane.so.0", "^PlUsb[A-Za-z]+$", "PlUsbSend"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.library);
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
        EXPECT_EQ(bad.status, 2) << bad.out;
        EXPECT_NE(bad.out.find("bogus"), std::string::npos) << bad.out;
        const Result fast = run({(usr() / "bin" / program).string(), "--fast-link"}, no_display);
        EXPECT_EQ(fast.status, 1) << fast.out;
        EXPECT_NE(fast.out.find("no display"), std::string::npos) << fast.out;
    }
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
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> environment_strings = environment(env);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                        pointers(environment_strings).data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StagedBoard() { stop(); }

    // True once the board is listed, as programs starting now will find it.
    bool wait_listed() const
    {
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            if (run({boardsim_.string(), "--count-boards"}, env_).out == "1\n")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int stop()
    {
        int status = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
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
    const std::vector<std::string> pc_env = {
        "PKG_CONFIG_SYSROOT_DIR=" + root().string(),
        "PKG_CONFIG_LIBDIR=" + (libdir() / "pkgconfig").string(), "-PKG_CONFIG_PATH"};
    const Result version = run({"pkg-config", "--modversion", "remcall", "pipelane"}, pc_env);
    EXPECT_EQ(version.out, kVersion + "\n" + kVersion + "\n");
    const Result flags = run({"pkg-config", "--cflags", "--libs", "remcall"}, pc_env);
    ASSERT_EQ(flags.status, 0) << flags.out;
    EXPECT_EQ(flags.out.find(TRX_SOURCE_DIR), std::string::npos) << flags.out;
    EXPECT_EQ(flags.out.find(TRX_BINARY_DIR), std::string::npos) << flags.out;

    TempDir work;
    const fs::path program = work.path("eeprom_dump");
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
    for (const std::string &w : words(flags.out))
        cc.push_back(w);
    const Result built = run(cc);
    ASSERT_EQ(built.status, 0) << built.out;

    // A board whose EEPROM starts with known words.
    const fs::path eeprom = work.path("eeprom.bin");
    {
        std::string image(32768, '\xff');
        const char head[] = "\x12\x34\x56\x78\xca\xfe\x00\x01";
        image.replace(0, 8, head, 8);
        std::ofstream(eeprom, std::ios::binary) << image;
    }
    StagedBoard board(usr() / "bin/boardsim", {"--eeprom", eeprom.string()}, staged_env());
    ASSERT_TRUE(board.wait_listed());

    const Result talked = run({program.string()}, staged_env());
    EXPECT_EQ(talked.status, 0) << talked.out;
    EXPECT_TRUE(std::regex_search(talked.out, std::regex("^firmware RPC version 0x[0-9A-F]{2}, "
                                                         "MAC version 0x[0-9A-F]{2}\n")))
        << talked.out;
    EXPECT_NE(talked.out.find("EEPROM 0x0000: 0x12345678\nEEPROM 0x0004: 0xCAFE0001\n"),
              std::string::npos)
        << talked.out;

    const Result versions = run({(usr() / "bin/trxversion").string()}, staged_env());
    EXPECT_EQ(versions.status, 0) << versions.out;
    EXPECT_NE(versions.out.find("Target S/W RPC version 0x"), std::string::npos) << versions.out;
    const Result fast = run({(usr() / "bin/trxversion").string(), "--fast-link"}, staged_env());
    EXPECT_EQ(fast.status, 0) << fast.out;
    EXPECT_EQ(fast.out, versions.out);

    EXPECT_EQ(board.stop(), 0);
    const Result alone = run({program.string()}, staged_env());
    EXPECT_EQ(alone.status, 1) << alone.out;
}

TEST_F(Staged, CMakePackageGivesRemcallAndPipelaneTargets)
{
    TempDir work;
    fs::copy_file(usr() / "share/doc/libremcall-dev/examples/eeprom_dump.c",
                  work.path("eeprom_dump.c"));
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
        const Result meta = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
        EXPECT_EQ(meta.status, 0) << meta.out;

        // The entry's icon and program are the installed ones; the metainfo
        // launches this entry and names this release.
        const std::string text = read_file(desktop);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\nIcon=(.*)\n")));
        EXPECT_EQ(m[1].str(), id);
        EXPECT_TRUE(fs::exists(share / "icons/hicolor/scalable/apps" / (m[1].str() + ".svg")));
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\nExec=([a-z]+)")));
        EXPECT_TRUE(kPrograms.count(m[1].str()));
        const std::string meta_text = read_file(metainfo);
        EXPECT_NE(meta_text.find("<launchable type=\"desktop-id\">" + desktop.filename().string() +
                                 "</launchable>"),
                  std::string::npos);
        EXPECT_NE(meta_text.find("<release version=\"" + kVersion + "\""), std::string::npos);
    }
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

struct Package {
    std::string file;
    std::set<std::string> contents;  // paths without the leading "."
    std::map<std::string, std::string> fields;
};

TEST(DebianPackage, FourPackagesWithTheirFilesAndDepends)
{
    TempDir out;
    const Result made = run(
        {TRX_CPACK, "-G", "DEB", "--config", TRX_BINARY_DIR "/CPackConfig.cmake", "-B", out.str()},
        {}, 300);
    ASSERT_EQ(made.status, 0) << made.out;

    const std::string arch = words(run({"dpkg", "--print-architecture"}).out).at(0);
    const std::string debian_version = kVersion + "-1";
    std::map<std::string, Package> packages;
    for (const char *name : {"libpipelane0", "libremcall0", "libremcall-dev", "trx5590-tools"}) {
        Package p;
        p.file = out.path(std::string(name) + "_" + debian_version + "_" + arch + ".deb");
        ASSERT_TRUE(fs::exists(p.file)) << p.file << "\n" << made.out;
        for (const std::string &line : lines(run({"dpkg-deb", "-c", p.file}).out)) {
            // "-rw-r--r-- root/root 123 2026-01-01 00:00 ./usr/bin/x [-> target]"
            const std::vector<std::string> w = words(line);
            ASSERT_GE(w.size(), 6u) << line;
            if (!w[5].ends_with("/"))
                p.contents.insert(w[5].substr(1));
        }
        for (const char *field : {"Package", "Version", "Architecture", "Depends", "Section"})
            p.fields[field] = run({"dpkg-deb", "-f", p.file, field}).out;
        EXPECT_EQ(p.fields["Package"], std::string(name) + "\n");
        EXPECT_EQ(p.fields["Version"], debian_version + "\n");
        packages[name] = p;
    }

    const std::string lib = "/usr/" + kLibdir + "/";
    const std::string udev = std::string(TRX_UDEV_RULES_DIR) + "/";
    const std::map<std::string, std::vector<std::string>> wanted_files = {
        {"libpipelane0",
         {lib + "libpipelane.so.0", lib + "libpipelane.so." + kVersion,
          lib + "trx5590/libtrxplatform.so", udev + "60-trx5590.rules",
          udev + "61-trx5590-uaccess.rules", udev + "61-trx5590-plugdev.rules"}},
        {"libremcall0", {lib + "libremcall.so.0", lib + "libremcall.so." + kVersion}},
        {"libremcall-dev",
         {"/usr/include/remcall/remcall.h", "/usr/include/pipelane/pipelane.h",
          lib + "libremcall.so", lib + "libpipelane.so", lib + "pkgconfig/remcall.pc",
          lib + "pkgconfig/pipelane.pc", lib + "cmake/Remcall/RemcallConfig.cmake",
          lib + "cmake/Pipelane/PipelaneConfig.cmake",
          "/usr/share/doc/libremcall-dev/examples/eeprom_dump.c"}},
        {"trx5590-tools",
         {"/usr/bin/airbench", "/usr/bin/synthdesk", "/usr/bin/boardsim", "/usr/bin/trxversion",
          "/usr/bin/trxregs", "/usr/share/man/man1/trxregs.1.gz",
          "/usr/share/applications/org.trx5590.Airbench.desktop",
          "/usr/share/applications/org.trx5590.Synthdesk.desktop",
          "/usr/share/icons/hicolor/scalable/apps/org.trx5590.Airbench.svg",
          "/usr/share/metainfo/org.trx5590.Synthdesk.metainfo.xml",
          "/usr/share/man/man1/boardsim.1.gz", "/usr/share/man/man1/trxversion.1.gz",
          "/usr/bin/trxcapture", "/usr/share/man/man1/trxcapture.1.gz", "/usr/bin/trxlinktest",
          "/usr/share/man/man1/trxlinktest.1.gz", lib + "wireshark/plugins/trx5590.lua"}},
    };
    std::map<std::string, std::string> owner;
    for (const auto &[name, files] : wanted_files) {
        SCOPED_TRACE(name);
        for (const std::string &f : files)
            EXPECT_TRUE(packages[name].contents.count(f)) << f;
        for (const std::string &f : packages[name].contents) {
            EXPECT_TRUE(f.starts_with("/usr/") || f.starts_with(udev)) << f;
            EXPECT_TRUE(owner.emplace(f, name).second) << f << " is also in " << owner[f];
        }
    }

    // Depends: the system's libraries found by dpkg-shlibdeps, ours exactly
    // this version.
    const std::string ours_pipelane = "libpipelane0 (= " + debian_version + ")";
    const std::string ours_remcall = "libremcall0 (= " + debian_version + ")";
    const std::map<std::string, std::vector<std::string>> wanted_depends = {
        {"libpipelane0", {"libc6 (>= ", "libstdc++6 (>= ", "libusb-1.0-0 (>= "}},
        {"libremcall0", {ours_pipelane, "libc6 (>= "}},
        {"libremcall-dev", {ours_pipelane, ours_remcall}},
        {"trx5590-tools",
         {ours_pipelane, ours_remcall, "libqt6widgets6 (>= ", "libqt6svg6 (>= ", "libc6 (>= "}},
    };
    for (const auto &[name, depends] : wanted_depends) {
        SCOPED_TRACE(name);
        for (const std::string &d : depends)
            EXPECT_NE(packages[name].fields["Depends"].find(d), std::string::npos)
                << d << " not in " << packages[name].fields["Depends"];
    }
    EXPECT_EQ(packages["libpipelane0"].fields["Section"], "libs\n");
    EXPECT_EQ(packages["libremcall-dev"].fields["Section"], "libdevel\n");

    // The library packages tell others what to depend on, and run ldconfig.
    const Result shlibs = run({"dpkg-deb", "-I", packages["libremcall0"].file, "shlibs"});
    EXPECT_EQ(shlibs.out, "libremcall 0 libremcall0 (>= " + debian_version + ")\n");
    const Result postinst = run({"dpkg-deb", "-I", packages["libremcall0"].file, "postinst"});
    EXPECT_NE(postinst.out.find("ldconfig"), std::string::npos) << postinst.out;

    // Unpacked together, the stripped programs run from where they are.
    TempDir root;
    for (const auto &[name, p] : packages)
        ASSERT_EQ(run({"dpkg-deb", "-x", p.file, root.str()}).status, 0) << name;
    const Result unpacked = run({root.path("usr/bin/trxversion"), "--version"},
                                {"LD_LIBRARY_PATH=" + root.path("usr/" + kLibdir)});
    EXPECT_EQ(unpacked.status, 0) << unpacked.out;
    EXPECT_EQ(unpacked.out, "trxversion " + kVersion + "\n");

    // As root (as CI runs), dpkg itself accepts them together.
    if (::geteuid() == 0) {
        std::vector<std::string> dpkg = {"dpkg", "--no-act", "--install"};
        for (const auto &[name, p] : packages)
            dpkg.push_back(p.file);
        const Result accepted = run(dpkg);
        EXPECT_EQ(accepted.status, 0) << accepted.out;
    }
}

}  // namespace
