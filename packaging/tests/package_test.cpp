// The Debian packages dpkg-buildpackage made from debian/, in the folder
// TRX_PACKAGE_DIR names: which files each holds, what each depends on, what
// the library packages tell other packages, and that they run unpacked.
// scripts/package runs this program after building them; CTest does not,
// since the packages take a whole build of their own.

#include "process.h"

#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using packaging_test::lines;
using packaging_test::Result;
using packaging_test::run;
using packaging_test::words;
using platform::testing::TempDir;

namespace {

// Part of each .deb file name and of the version checks below, so it must equal the packages'
// Version field exactly.
const std::string kVersion = TRX_VERSION;  // native package: no Debian revision
// Relative to /usr, with no slash at either end: the tests build "/usr/" + kLibdir + "/" for paths
// inside a package and "usr/" + kLibdir for paths under an unpacked root.
const std::string kLibdir = TRX_LIBDIR;

// What SetUp reads from one .deb through dpkg-deb, so that the tests can look things up without
// asking again.
struct Package {
    std::string file;
    std::set<std::string> contents;  // paths without the leading "."
    // Control field name to its value as dpkg-deb printed it, ending newline included; comparisons
    // for equality therefore need the "\n".
    std::map<std::string, std::string> fields;
};

// Reads the nine packages into packages_ before each test, since gtest makes a new fixture for
// every TEST_F. A fatal failure in SetUp keeps the test body from running, so the bodies can take
// every package as present.
class Packages : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *dir = std::getenv("TRX_PACKAGE_DIR");
        ASSERT_TRUE(dir && *dir) << "TRX_PACKAGE_DIR names no folder (scripts/package sets it)";
        // words() drops the newline after the architecture, which would otherwise end up in the
        // file names. Empty output makes at(0) throw, which fails the test.
        const std::string arch = words(run({"dpkg", "--print-architecture"}).out).at(0);
        // The tables in the tests must use these same names: packages_[name] with another name
        // would quietly add an empty Package.
        for (const std::string name :
             {"libtrxplatform0", "libpipelane0", "libremcall0", "libremcall-dev", "libtrxlinktest0",
              "libtrxlinktest-dev", "trx5590-tools", "trx5590-udev", "python3-trx5590"}) {
            Package p;
            // The udev rules and the Python package hold nothing compiled for one architecture, so
            // their files end in "_all.deb"; the other seven carry the architecture dpkg printed.
            const bool any_arch = name != "trx5590-udev" && name != "python3-trx5590";
            const std::string package_arch = any_arch ? arch : "all";
            p.file = std::string(dir) + "/" + name + "_" + kVersion + "_" + package_arch + ".deb";
            ASSERT_TRUE(fs::exists(p.file)) << p.file;
            for (const std::string &line : lines(run({"dpkg-deb", "-c", p.file}).out)) {
                // "-rw-r--r-- root/root 123 2026-01-01 00:00 ./usr/bin/x [-> target]"
                const std::vector<std::string> w = words(line);
                // The path is the sixth word, w[5]; a shorter line means the listing has another
                // form or dpkg-deb printed an error, which run() collects in the same output.
                ASSERT_GE(w.size(), 6u) << line;
                // Folders end in "/" and are left out: several packages share /usr/ and the like,
                // which would break the check that each path has one owner. substr(1) turns
                // "./usr/bin/x" into "/usr/bin/x".
                if (!w[5].ends_with("/"))
                    p.contents.insert(w[5].substr(1));
            }
            // Asked for a single field, dpkg-deb prints the bare value without the field's name,
            // which is why each one takes a run of its own.
            for (const char *field : {"Package", "Version", "Architecture", "Depends", "Recommends",
                                      "Provides", "Section", "Multi-Arch"})
                p.fields[field] = run({"dpkg-deb", "-f", p.file, field}).out;
            EXPECT_EQ(p.fields["Package"], name + "\n");
            EXPECT_EQ(p.fields["Version"], kVersion + "\n");
            packages_[name] = p;
            // Each package of compiled code has its debug symbols beside it.
            if (any_arch && !name.ends_with("-dev")) {
                // This applies to the four runtime libraries and trx5590-tools; the -dev packages
                // and the two "all" packages are passed over.
                EXPECT_TRUE(fs::exists(std::string(dir) + "/" + name + "-dbgsym_" + kVersion + "_" +
                                       arch + ".deb"))
                    << name;
            }
        }
    }

    std::map<std::string, Package> packages_;
};

TEST_F(Packages, EachFileInTheRightPackage)
{
    // With kLibdir "lib/x86_64-linux-gnu", for instance, this is "/usr/lib/x86_64-linux-gnu/".
    const std::string lib = "/usr/" + kLibdir + "/";
    // The files each package must hold at least; others are allowed within the limits checked
    // below. A runtime library brings its ".so.0" name and the full-version file, while the plain
    // ".so" that linking uses belongs to the -dev package. The private library sits in a trx5590/
    // subfolder.
    const std::map<std::string, std::vector<std::string>> wanted = {
        {"libtrxplatform0",
         {lib + "trx5590/libtrxplatform.so.0", lib + "trx5590/libtrxplatform.so." + kVersion}},
        {"libpipelane0", {lib + "libpipelane.so.0", lib + "libpipelane.so." + kVersion}},
        {"libremcall0", {lib + "libremcall.so.0", lib + "libremcall.so." + kVersion}},
        {"libremcall-dev",
         {"/usr/include/remcall/remcall.h", "/usr/include/pipelane/pipelane.h",
          lib + "libremcall.so", lib + "libpipelane.so", lib + "pkgconfig/remcall.pc",
          lib + "pkgconfig/pipelane.pc", lib + "cmake/Remcall/RemcallConfig.cmake",
          lib + "cmake/Pipelane/PipelaneConfig.cmake",
          "/usr/share/doc/libremcall-dev/examples/eeprom_dump.c"}},
        {"libtrxlinktest0", {lib + "libtrxlinktest.so.0", lib + "libtrxlinktest.so." + kVersion}},
        {"libtrxlinktest-dev",
         {"/usr/include/trxlinktest/trxlinktest.h", lib + "libtrxlinktest.so",
          lib + "pkgconfig/trxlinktest.pc", lib + "cmake/TrxLinkTest/TrxLinkTestConfig.cmake"}},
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
        {"trx5590-udev",
         {"/lib/udev/rules.d/60-trx5590.rules", "/lib/udev/rules.d/61-trx5590-uaccess.rules",
          "/lib/udev/rules.d/61-trx5590-plugdev.rules",
          "/usr/share/metainfo/org.trx5590.udev.metainfo.xml"}},
        {"python3-trx5590",
         {"/usr/lib/python3/dist-packages/trx5590/__init__.py",
          "/usr/lib/python3/dist-packages/trx5590/pytest_plugin.py",
          "/usr/lib/python3/dist-packages/trx5590/py.typed",
          "/usr/lib/python3/dist-packages/trx5590/linktest.py",
          "/usr/lib/python3/dist-packages/trx5590/readback_rules.json",
          "/usr/lib/python3/dist-packages/trx5590-" + kVersion + ".dist-info/entry_points.txt"}},
    };
    // Maps each path to the first package seen with it, across the whole loop. dpkg refuses to
    // install a package over a file that another one owns, unless told otherwise.
    std::map<std::string, std::string> owner;
    for (const auto &[name, files] : wanted) {
        SCOPED_TRACE(name);
        const Package &p = packages_[name];
        for (const std::string &f : files)
            EXPECT_TRUE(p.contents.count(f)) << f;
        // Every package carries the licence, and nothing of the build's own
        // copy of it.
        EXPECT_TRUE(p.contents.count("/usr/share/doc/" + name + "/copyright"));
        // Goes through everything the package holds, not just the wanted files, so a file
        // installed to a stray place such as /etc or /usr/share/doc/trx5590-suite shows up here.
        for (const std::string &f : p.contents) {
            EXPECT_TRUE(f.starts_with("/usr/") || f.starts_with("/lib/udev/rules.d/")) << f;
            EXPECT_EQ(f.find("/usr/share/doc/trx5590-suite"), std::string::npos) << f;
            // emplace inserts nothing when the path is already there, so second is false and
            // owner[f] still names the earlier package for the message.
            EXPECT_TRUE(owner.emplace(f, name).second) << f << " is also in " << owner[f];
        }
    }
    // No link-time name of the private library anywhere.
    for (const auto &[name, p] : packages_)
        EXPECT_FALSE(p.contents.count(lib + "trx5590/libtrxplatform.so")) << name;
    // Holds the package's whole file tree as an uncompressed tar, in which the text of a file
    // stands as it is, so a plain search finds the licence line without unpacking.
    const std::string copyright =
        run({"dpkg-deb", "--fsys-tarfile", packages_["libremcall0"].file}).out;
    EXPECT_NE(copyright.find("License: Expat"), std::string::npos);
}

TEST_F(Packages, DependsSectionsAndWhatTheLibrariesTellOthers)
{
    // The private library is tied to one exact version: a package built with it cannot be combined
    // with a libtrxplatform0 from another build version.
    const std::string exact_platform = "libtrxplatform0 (= " + kVersion + ")";
    // Pieces that must occur somewhere in Depends, in any order and beside others. Those ending in
    // ">= " leave the version open, because it comes from the libraries on the build machine.
    const std::map<std::string, std::vector<std::string>> depends = {
        {"libtrxplatform0", {"libc6 (>= ", "libstdc++6 (>= ", "libusb-1.0-0 (>= "}},
        {"libpipelane0", {exact_platform, "libc6 (>= "}},
        {"libremcall0", {exact_platform, "libpipelane0 (>= " + kVersion + ")"}},
        {"libremcall-dev",
         {"libpipelane0 (= " + kVersion + ")", "libremcall0 (= " + kVersion + ")"}},
        {"libtrxlinktest0",
         {exact_platform, "libremcall0 (>= " + kVersion + ")", "libpipelane0 (>= ", "libc6 (>= "}},
        {"libtrxlinktest-dev",
         {"libremcall-dev (= " + kVersion + ")", "libtrxlinktest0 (= " + kVersion + ")"}},
        {"python3-trx5590",
         {"libremcall0 (>= " + kVersion + ")", "libtrxlinktest0 (>= " + kVersion + ")",
          "python3:any"}},
        {"trx5590-tools",
         {exact_platform, "libpipelane0 (>= ", "libremcall0 (>= ", "libqt6widgets6 (>= ",
          "libqt6svg6 (>= ", "libc6 (>= "}},
    };
    for (const auto &[name, wanted] : depends) {
        SCOPED_TRACE(name);
        for (const std::string &d : wanted)
            EXPECT_NE(packages_[name].fields["Depends"].find(d), std::string::npos)
                << d << " not in " << packages_[name].fields["Depends"];
    }
    // The rules come with the library that opens the board and with the
    // programs, as a recommendation: a machine without a board needs none.
    EXPECT_EQ(packages_["libpipelane0"].fields["Recommends"], "trx5590-udev\n");
    EXPECT_EQ(packages_["trx5590-tools"].fields["Recommends"], "trx5590-udev\n");
    EXPECT_EQ(packages_["trx5590-udev"].fields["Architecture"], "all\n");
    // This package holds pipelane.h and the libpipelane.so link too, so it stands in for a
    // libpipelane-dev; the version lets it meet dependencies that ask for one.
    EXPECT_EQ(packages_["libremcall-dev"].fields["Provides"],
              "libpipelane-dev (= " + kVersion + ")\n");
    // "same" lets the packages of several architectures be installed side by side, which works
    // only while their libraries lie in folders named after the architecture.
    for (const char *name : {"libtrxplatform0", "libpipelane0", "libremcall0", "libtrxlinktest0"}) {
        EXPECT_EQ(packages_[name].fields["Section"], "libs\n") << name;
        EXPECT_EQ(packages_[name].fields["Multi-Arch"], "same\n") << name;
    }
    for (const char *name : {"libremcall-dev", "libtrxlinktest-dev"})
        EXPECT_EQ(packages_[name].fields["Section"], "libdevel\n") << name;

    // The public libraries have symbols files and an ldconfig trigger,
    // no maintainer scripts; the private one only its exact shlibs line.
    for (const char *name : {"libpipelane0", "libremcall0", "libtrxlinktest0"}) {
        SCOPED_TRACE(name);
        const std::string &file = packages_[name].file;
        // With a name after the file, dpkg-deb -I prints that control file and fails if the
        // package has none; the checks for absent files below rest on that status.
        const Result symbols = run({"dpkg-deb", "-I", file, "symbols"});
        EXPECT_EQ(symbols.status, 0) << symbols.out;
        // dpkg-shlibdeps replaces this mark with the lowest version that has all the symbols a
        // program uses, which gives dependencies such as "libpipelane0 (>= ...)".
        EXPECT_NE(symbols.out.find("#MINVER#"), std::string::npos) << symbols.out;
        const std::vector<std::string> triggers =
            lines(run({"dpkg-deb", "-I", file, "triggers"}).out);
        // Compares whole lines, so a longer trigger line that merely contains this text does not
        // count.
        EXPECT_NE(std::find(triggers.begin(), triggers.end(), "activate-noawait ldconfig"),
                  triggers.end());
        for (const char *script : {"postinst", "postrm"})
            EXPECT_NE(run({"dpkg-deb", "-I", file, script}).status, 0) << script;
    }
    // A symbols line is a space, the symbol with its version node, and the first package version
    // that had it; "Base" is the node of symbols without versioning.
    EXPECT_NE(run({"dpkg-deb", "-I", packages_["libpipelane0"].file, "symbols"})
                  .out.find(" PlUsbSend@Base " + kVersion),
              std::string::npos);
    EXPECT_NE(run({"dpkg-deb", "-I", packages_["libtrxlinktest0"].file, "symbols"})
                  .out.find(" trxlinktest_start@Base " + kVersion),
              std::string::npos);
    // An shlibs line gives the library's name, its soname version and the dependency that users of
    // it receive. Equality shows it is the only line, and it is the source of the exact dependency
    // looked for above.
    EXPECT_EQ(run({"dpkg-deb", "-I", packages_["libtrxplatform0"].file, "shlibs"}).out,
              "libtrxplatform 0 " + exact_platform + "\n");
    // The library lies in a subfolder of its own, outside the folders ldconfig goes through by
    // default, so a trigger would do nothing for it.
    EXPECT_NE(run({"dpkg-deb", "-I", packages_["libtrxplatform0"].file, "triggers"}).status, 0);
}

TEST_F(Packages, ProgramsRunUnpackedAndDpkgAcceptsThem)
{
    // All packages are unpacked over each other into one tree, as an installation would lay them
    // out, but without registering anything with dpkg.
    TempDir root;
    for (const auto &[name, p] : packages_)
        ASSERT_EQ(run({"dpkg-deb", "-x", p.file, root.str()}).status, 0) << name;
    // The loader does not search the temporary tree by itself, so the library folder is named for
    // it.
    const Result unpacked = run({root.path("usr/bin/trxversion"), "--version"},
                                {"LD_LIBRARY_PATH=" + root.path("usr/" + kLibdir)});
    EXPECT_EQ(unpacked.status, 0) << unpacked.out;
    // run() mixes standard error into out, so a loader warning would fail this comparison as well.
    EXPECT_EQ(unpacked.out, "trxversion " + kVersion + "\n");
    // The Python package imports from where it was unpacked, its readback
    // table a file of its own (no link into the source tree).
    const std::string site = root.path("usr/lib/python3/dist-packages");
    // is_symlink looks at the entry itself rather than at what it points to, so even a link that
    // resolves is caught.
    EXPECT_FALSE(fs::is_symlink(site + "/trx5590/readback_rules.json"));
    // PYTHONPATH comes before the system's own package folders, so an installed trx5590 does not
    // hide the unpacked one; the other variable keeps __pycache__ folders out of the tree.
    const Result python = run({"/usr/bin/python3", "-m", "trx5590", "--help"},
                              {"PYTHONPATH=" + site, "PYTHONDONTWRITEBYTECODE=1"});
    EXPECT_EQ(python.status, 0) << python.out;
    // It finds the link test engine beside the library it was pointed at,
    // and the engine runs on that library's link (fixed cadence: 300 ms).
    const std::string libs = root.path("usr/" + kLibdir);
    // The change starting with "-" removes a setting inherited from the caller, which could
    // otherwise point to another engine. The script prints the error text if there is one and the
    // interval if not, so a failed comparison shows the reason.
    const Result engine =
        run({"/usr/bin/python3", "-c",
             "from trx5590._library import library\n"
             "lib = library()\n"
             "print(lib.linktest_error or lib.linktest.trxlinktest_min_interval_ms())\n"},
            {"PYTHONPATH=" + site, "PYTHONDONTWRITEBYTECODE=1", "LD_LIBRARY_PATH=" + libs,
             "TRX5590_LIBRARY=" + libs + "/libremcall.so.0", "-TRX5590_LINKTEST_LIBRARY"});
    EXPECT_EQ(engine.status, 0) << engine.out;
    EXPECT_EQ(engine.out, "300\n");

    // As root (as CI runs), dpkg itself accepts them together.
    if (::geteuid() == 0) {
        // --no-act only simulates the installation. The packages go into one command because they
        // depend on each other: given alone, libremcall0 would lack libpipelane0 and
        // libtrxplatform0.
        std::vector<std::string> dpkg = {"dpkg", "--no-act", "--install"};
        for (const auto &[name, p] : packages_)
            dpkg.push_back(p.file);
        const Result accepted = run(dpkg);
        EXPECT_EQ(accepted.status, 0) << accepted.out;
    }
}

}  // namespace
