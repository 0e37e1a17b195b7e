/*
 * Checks reading and writing of INI-style profiles against real files in a temporary directory
 * made for each test. A save builds a temporary beside the target and renames it into place, so
 * many tests compare the directory listing as well as the bytes. Failure tests look at both the
 * false result and errno. Tests about permissions run their body through runWithoutRoot, because
 * root ignores mode bits; that body returns an empty string for success and a description of what
 * went wrong otherwise.
 */
#include <platform/file_replacement.h>
#include <platform/profile.h>
#include <platform/testing/temp_dir.h>
#include <platform/testing/without_root.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;
using platform::testing::runWithoutRoot;

namespace {

// Binary mode keeps CR and LF as they are on disk. A file that cannot be opened yields an empty
// string, the same as an empty file.
std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Dot files are listed too, so a leftover .settings.ini.tmp shows up. The set makes comparisons
// independent of the order in which the directory is read.
std::set<std::string> entriesOf(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Gives each test its own directory and the path of a settings file that does not exist until the
// test writes it.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = tmp_.str();
        // With an empty directory name, path_ would become /settings.ini in the file system root,
        // so the test must not go on.
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/settings.ini";
    }

    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // bytes are in place for whatever reads the file next.
    void writeFile(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string readFile() const { return readText(path_); }

    // The directory and the settings file handed to the user a child of
    // runWithoutRoot runs as.
    void giveToUnprivileged()
    {
        // The directory has to change hands as well as the file, because creating and renaming
        // entries needs write permission on the directory.
        ASSERT_EQ(::chown(dir_.c_str(), platform::testing::unprivilegedUid(),
                          platform::testing::unprivilegedGid()),
                  0);
        if (fs::exists(path_)) {
            ASSERT_EQ(::chown(path_.c_str(), platform::testing::unprivilegedUid(),
                              platform::testing::unprivilegedGid()),
                      0);
        }
    }

    platform::testing::TempDir tmp_;
    std::string dir_;
    std::string path_;
};

TEST_F(ProfileTest, ReadsTrimmedValuesWithoutRegardToCase)
{
    // The text sets several traps: names differing in case, blanks around keys, values and section
    // names, a repeated key, a value containing an equals sign, and a second section with the same
    // name.
    writeFile("; leading comment\n"
              "orphan=before any section\n"
              "[Config]\n"
              "  xtalHz =  11059200.000000 \t\n"
              "Name=first\n"
              "name=second\n"
              "url = a=b \n"
              "[ registers ]\n"
              "R0a=0x0000000a\n"
              "[config]\n"
              "late=ignored, first section counts\n");
    EXPECT_EQ(profile_read_string(path_, "CONFIG", "XTALHZ", "d"), "11059200.000000");
    // Of two equal keys the first wins.
    EXPECT_EQ(profile_read_string(path_, "Config", "name", "d"), "first");
    EXPECT_EQ(profile_read_string(path_, "Registers", "r0A", "d"), "0x0000000a");
    // The line is split at its first equals sign, so the rest of it, a=b, is the value.
    EXPECT_EQ(profile_read_string(path_, "Config", "url", "d"), "a=b");
    // Sections of the same name are not merged: the second [config] is never searched, and the
    // default comes back.
    EXPECT_EQ(profile_read_string(path_, "Config", "late", "d"), "d");
    EXPECT_EQ(profile_read_string(path_, "Config", "orphan", "d"), "d");
    EXPECT_EQ(profile_read_string(path_, "Config", "missing", "dflt"), "dflt");
    EXPECT_EQ(profile_read_string(path_, "Nowhere", "xtalHz", "dflt"), "dflt");
    EXPECT_EQ(profile_read_string(dir_ + "/absent.ini", "Config", "xtalHz", "dflt"), "dflt");
}

TEST_F(ProfileTest, ReadInt)
{
    // The leading number is taken and the rest ignored, so 17abc gives 17. A key that is present
    // without a number gives 0; the default of 5 is only for a missing key.
    writeFile("[S]\na= -42 \nb=17abc\nc=abc\n");
    EXPECT_EQ(profile_read_int(path_, "S", "a", 5), -42);
    EXPECT_EQ(profile_read_int(path_, "S", "b", 5), 17);
    EXPECT_EQ(profile_read_int(path_, "S", "c", 5), 0);
    EXPECT_EQ(profile_read_int(path_, "S", "d", 5), 5);
}

TEST_F(ProfileTest, WriteCreatesFileInOrder)
{
    ASSERT_TRUE(profile_write_string(path_, "Config", "xtalHz", "1"));
    ASSERT_TRUE(profile_write_string(path_, "Config", "RsetOhms", "2"));
    ASSERT_TRUE(profile_write_string(path_, "UI", "dataRateBps", "3"));
    // The key is found again and replaced where it stands, so it stays ahead of RsetOhms and no
    // second line appears.
    ASSERT_TRUE(profile_write_string(path_, "Config", "xtalHz", "4"));
    EXPECT_EQ(readFile(), "[Config]\nxtalHz=4\nRsetOhms=2\n[UI]\ndataRateBps=3\n");
}

TEST_F(ProfileTest, WriteInPlaceKeepsEveryOtherLine)
{
    writeFile("; my notes\n"
              "[Other]\n"
              "keep = me \n"
              "\n"
              "[config]\n"
              "; about the crystal\n"
              "XTALHZ = 1\n"
              "junk line without equals\n"
              "rsetohms=3600\n"
              "\n"
              "[Tail]\n"
              "z=26");
    // The key's line is rewritten whole with the caller's spelling and no blanks, turning "XTALHZ
    // = 1" into "xtalHz=2". The header keeps its own spelling, [config].
    ASSERT_TRUE(profile_write_string(path_, "Config", "xtalHz", "2"));
    // A new key goes after the last key of its section and before the blank line, which keeps
    // separating it from [Tail].
    ASSERT_TRUE(profile_write_string(path_, "Config", "added", "new"));
    // The file ends in z=26 without a newline; one must be added first or the new header would run
    // into that value.
    ASSERT_TRUE(profile_write_string(path_, "Empty", "k", "v"));
    EXPECT_EQ(readFile(), "; my notes\n"
                          "[Other]\n"
                          "keep = me \n"
                          "\n"
                          "[config]\n"
                          "; about the crystal\n"
                          "xtalHz=2\n"
                          "junk line without equals\n"
                          "rsetohms=3600\n"
                          "added=new\n"
                          "\n"
                          "[Tail]\n"
                          "z=26\n"
                          "[Empty]\n"
                          "k=v\n");
}

TEST_F(ProfileTest, KeyAddedToSectionWithoutKeysFollowsHeader)
{
    // With no key to follow, the new one goes directly under the header, ahead of the comment.
    writeFile("[A]\n; nothing yet\n[B]\nx=1\n");
    ASSERT_TRUE(profile_write_string(path_, "a", "k", "v"));
    EXPECT_EQ(readFile(), "[A]\nk=v\n; nothing yet\n[B]\nx=1\n");
}

TEST_F(ProfileTest, CrLfFilesKeepTheirLineEnds)
{
    // The CR must not end up in the value when reading, and a new line must take CR LF from the
    // file rather than a bare LF.
    writeFile("[A]\r\nx=1\r\n");
    EXPECT_EQ(profile_read_string(path_, "A", "x", ""), "1");
    ASSERT_TRUE(profile_write_string(path_, "A", "y", "2"));
    EXPECT_EQ(readFile(), "[A]\r\nx=1\r\ny=2\r\n");
}

TEST_F(ProfileTest, RefusesNamesAndValuesThatWouldNotReadBack)
{
    writeFile("[A]\nx=1\n");
    // Each row would change meaning when read back: a line break in a value starts a new line, a ]
    // ends the header early, an equals sign splits the key, and a leading [ or ; makes the line a
    // header or a comment.
    const struct {
        const char *section, *key, *value;
    } bad[] = {
        {"A", "k", "line\n[Injected]"},
        {"A", "k", "cr\r"},
        {"A]", "k", "v"},
        {"", "k", "v"},
        {"A", "", "v"},
        {"A", "k=v", "v"},
        {"A", "[k", "v"},
        {"A", ";k", "v"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(std::string(b.section) + "/" + b.key);
        // Cleared for each row so that EINVAL cannot be left over from the row before.
        errno = 0;
        EXPECT_FALSE(profile_write_string(path_, b.section, b.key, b.value));
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(readFile(), "[A]\nx=1\n");
}

TEST_F(ProfileTest, FailedWriteLeavesOldFileAndNoTemporary)
{
    ASSERT_TRUE(profile_write_string(path_, "A", "x", "1"));
    // Saving does not create missing directories.
    EXPECT_FALSE(profile_write_string(dir_ + "/no/such/dir/f.ini", "A", "x", "1"));
    // A folder the user may not write in: the replacement cannot be made.
    giveToUnprivileged();
    // The settings file stays writable for its owner; only the directory is closed, so the failure
    // comes from making the temporary in it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    EXPECT_EQ(runWithoutRoot([&]() -> std::string {
                  if (profile_write_string(path_, "A", "x", "2"))
                      return "saved in a read-only folder";
                  return errno == EACCES ? "" : "errno " + std::to_string(errno);
              }),
              "");
    // Write permission is given back so that the directory's contents can be deleted afterwards,
    // even when the tests do not run as root.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(readFile(), "[A]\nx=1\n");
    EXPECT_EQ(entriesOf(dir_), std::set<std::string>{"settings.ini"});
}

TEST_F(ProfileTest, PieceByPieceReplacementShowsNothingBeforeItsCommit)
{
    writeFile("old\n");
    {
        // Leaves its scope without a commit, which has to discard what was written. The listing
        // further down would show any remains.
        FileReplacement abandoned;
        ASSERT_TRUE(abandoned.open(path_));
        ASSERT_TRUE(abandoned.write("half"));
    }
    EXPECT_EQ(readFile(), "old\n");
    FileReplacement file;
    ASSERT_TRUE(file.open(path_));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(file.write("piece " + std::to_string(i) + "\n"));
        // Read after each piece, since the target must keep its old content until the commit and
        // not merely until the first write.
        EXPECT_EQ(readFile(), "old\n");
    }
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readFile(), "piece 0\npiece 1\npiece 2\n");
    EXPECT_EQ(entriesOf(dir_), std::set<std::string>{"settings.ini"});
    errno = 0;
    EXPECT_FALSE(file.write("after"));  // committed: nothing more to write to
    EXPECT_EQ(errno, EBADF);
}

TEST_F(ProfileTest, WriteProtectedFileIsRefusedAsAWriteInPlaceWouldBe)
{
    writeFile("[A]\nx=1\n");
    giveToUnprivileged();
    // The directory is still writable, so a rename over the file would succeed. The refusal
    // therefore has to come from a check of the file's own permissions.
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    const std::string link = dir_ + "/link.ini";
    fs::create_symlink("settings.ini", link);
    EXPECT_EQ(runWithoutRoot([&]() -> std::string {
                  std::string failures;
                  // The link is tried too, because the permissions that count are those of the
                  // file it points to.
                  for (const std::string &p : {path_, link}) {
                      errno = 0;
                      if (profile_write_string(p, "A", "x", "2"))
                          failures += "replaced through " + p + "; ";
                      else if (errno != EACCES)
                          failures += "errno " + std::to_string(errno) + "; ";
                  }
                  return failures;
              }),
              "");
    EXPECT_EQ(readFile(), "[A]\nx=1\n");
    EXPECT_EQ(entriesOf(dir_), (std::set<std::string>{"link.ini", "settings.ini"}));

    // Root may write the file in place, so it may replace it too; the mode
    // stays.
    if (::geteuid() == 0) {
        ASSERT_TRUE(profile_write_string(path_, "A", "x", "3"));
        EXPECT_EQ(readFile(), "[A]\nx=3\n");
        struct stat st;
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        // The mask 07777 also covers the set-ID and sticky bits, so the replacement may neither
        // lose nor gain any of them.
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

TEST_F(ProfileTest, DanglingLinksAreWrittenThroughToTheirTarget)
{
    fs::create_directory(dir_ + "/sub");
    // link.ini -> hop.ini -> sub/made.ini (relative to each link), none there.
    fs::create_symlink("hop.ini", dir_ + "/link.ini");
    // A relative target is resolved from the directory holding the link, so this one leads to
    // sub/made.ini under the test directory.
    fs::create_symlink("sub/made.ini", dir_ + "/hop.ini");
    ASSERT_TRUE(profile_write_string(dir_ + "/link.ini", "A", "x", "1"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link.ini"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/hop.ini"));
    EXPECT_EQ(readText(dir_ + "/sub/made.ini"), "[A]\nx=1\n");
    // This time the target exists, so the same chain of links is followed to an existing file, and
    // the earlier key must survive.
    ASSERT_TRUE(profile_write_string(dir_ + "/link.ini", "A", "y", "2"));
    EXPECT_EQ(readText(dir_ + "/sub/made.ini"), "[A]\nx=1\ny=2\n");
    // A temporary left beside the final target would be listed here.
    EXPECT_EQ(entriesOf(dir_ + "/sub"), std::set<std::string>{"made.ini"});

    // A loop has no target: refused, nothing replaced.
    fs::create_symlink("loop2.ini", dir_ + "/loop1.ini");
    fs::create_symlink("loop1.ini", dir_ + "/loop2.ini");
    errno = 0;
    EXPECT_FALSE(profile_write_string(dir_ + "/loop1.ini", "A", "x", "1"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(fs::is_symlink(dir_ + "/loop1.ini"));
}

// Only root can make a file that belongs to someone else; CI runs as root.
TEST_F(ProfileTest, RootSavingAnotherUsersFileKeepsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    writeFile("[A]\nx=1\n");
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    // The mode is set after the owner because chown can clear set-ID bits. 02640 includes
    // set-group-ID, which the replacement must carry over.
    ASSERT_EQ(::chmod(path_.c_str(), 02640), 0);
    ASSERT_TRUE(profile_write_string(path_, "A", "x", "2"));
    EXPECT_EQ(readFile(), "[A]\nx=2\n");
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
}

TEST_F(ProfileTest, AUserWhoCannotKeepOwnerOrGroupIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file a foreign owner or group";
    // The user's own file in a group the user is not in, and root's file
    // that the user may write: either replacement would change hands.
    giveToUnprivileged();
    // Each row has one foreign half: group.ini has the user's uid but group 0, while owner.ini
    // belongs to uid 0 with the user's group.
    const struct {
        const char *name;
        uid_t uid;
        gid_t gid;
    } rows[] = {{"group.ini", 65534, 0}, {"owner.ini", 0, 65534}};
    for (const auto &r : rows) {
        const std::string p = dir_ + "/" + r.name;
        std::ofstream(p) << "[A]\nx=1\n";
        ASSERT_EQ(::chown(p.c_str(), r.uid, r.gid), 0);
        // Everyone may write the files, so missing write permission cannot be the cause. That is
        // why EPERM is expected below and not EACCES.
        ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
    }
    EXPECT_EQ(runWithoutRoot([&]() -> std::string {
                  std::string failures;
                  for (const auto &r : rows) {
                      errno = 0;
                      if (profile_write_string(dir_ + "/" + r.name, "A", "x", "2"))
                          failures += std::string("replaced ") + r.name + "; ";
                      else if (errno != EPERM)
                          failures += r.name + (": errno " + std::to_string(errno)) + "; ";
                  }
                  return failures;
              }),
              "");
    // Checked again from the parent: content, owner and group must all be untouched after the
    // refusal.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string p = dir_ + "/" + r.name;
        EXPECT_EQ(readText(p), "[A]\nx=1\n");
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, r.uid);
        EXPECT_EQ(st.st_gid, r.gid);
    }
    // No settings.ini is expected, as this test never calls writeFile.
    EXPECT_EQ(entriesOf(dir_), (std::set<std::string>{"group.ini", "owner.ini"}));
}

TEST_F(ProfileTest, AWriterKilledDuringASaveLeavesNoTemporary)
{
    // Big enough that a kill lands while the file is written or flushed;
    // loaded from text, since 20000 sets would take long.
    ProfileFile big[2];
    for (int v = 0; v < 2; ++v) {
        std::string text = "[S]\n";
        for (int i = 0; i < 20000; ++i)
            text += "key" + std::to_string(i) + "=" + std::to_string(v) + "\n";
        writeFile(text);
        ASSERT_TRUE(big[v].load(path_));
    }
    // Puts a known version in place, so a child killed before its first rename still leaves a file
    // that matches.
    ASSERT_TRUE(big[0].save(path_));
    const std::string versions[2] = {big[0].text(), big[1].text()};
    const std::set<std::string> clean{"settings.ini"};
    // A kill between the temporary's link and its rename leaves the one
    // temporary name, which the next save takes over.
    const std::set<std::string> linked{".settings.ini.tmp", "settings.ini"};

    // A fixed seed gives the same sequence of delays on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child alternates between the versions without end and leaves this loop only by
            // being killed, so it never runs the parent's checks.
            for (int i = 0;; ++i)
                big[i % 2].save(path_);
        }
        // Waits between 5 and 44 milliseconds, so that the kills land at different points of a
        // save.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Once the child is reaped it can no longer write, and the locks it held are gone, so the
        // directory is stable for the checks.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::set<std::string> left = entriesOf(dir_);
        EXPECT_TRUE(left == clean || left == linked) << left.size() << " entries";
        // The rename swaps the whole file at once, so a reader finds one complete version
        // whichever moment the kill hit.
        const std::string now = readFile();
        EXPECT_TRUE(now == versions[0] || now == versions[1]) << now.size() << " bytes";
    }
    // The last round may have left the temporary name behind; an ordinary save must clear it and
    // leave only the settings file.
    ASSERT_TRUE(profile_write_string(path_, "S", "key0", "2"));
    EXPECT_EQ(entriesOf(dir_), clean);
}

TEST_F(ProfileTest, TheTemporaryOfALiveWriterIsWaitedForOneOfADeadWriterRemoved)
{
    writeFile("[A]\nx=1\n");
    const std::string temp = dir_ + "/.settings.ini.tmp";
    // Nobody holds a lock on this file, which marks it as abandoned, so the save removes it
    // instead of waiting.
    std::ofstream(temp) << "left by a writer that died";
    ASSERT_TRUE(profile_write_string(path_, "A", "x", "2"));
    EXPECT_EQ(readFile(), "[A]\nx=2\n");
    EXPECT_EQ(entriesOf(dir_), std::set<std::string>{"settings.ini"});

    // A writer between its link and its rename holds a lock on the file.
    std::ofstream(temp) << "being renamed";
    const int held = ::open(temp.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, so it also blocks a save that opens the
    // file separately in the same process. A read-only descriptor is enough for LOCK_EX.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Polled while the writer thread is still running, hence atomic. The plain bool saved is read
    // only after the join.
    std::atomic<bool> done{false};
    bool saved = false;
    std::thread writer([&] {
        saved = profile_write_string(path_, "A", "x", "3");
        done = true;
    });
    // Gives the writer time to reach the lock. A save that did not wait would normally be finished
    // by then, and done would be true.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    // The waiting save must not write into or replace a temporary that another writer still owns.
    EXPECT_EQ(readText(temp), "being renamed");
    ::close(held);  // as if the other writer had gone
    writer.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(readFile(), "[A]\nx=3\n");
    EXPECT_EQ(entriesOf(dir_), std::set<std::string>{"settings.ini"});
}

TEST_F(ProfileTest, OnlyRegularFilesOfBoundedSizeAreRead)
{
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so load has to turn it down without waiting.
    const std::string fifo = dir_ + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir_ + "/big.ini";
    // The header, the key and the line ends take 7 bytes around the value. This file is therefore
    // 7 bytes over kMaxProfileSize, while limit.ini below is exactly at it and still loads.
    std::ofstream(big) << "[A]\nx=" << std::string(kMaxProfileSize, 'v') << "\n";
    const std::string limit = dir_ + "/limit.ini";
    std::ofstream(limit) << "[A]\nx=" << std::string(kMaxProfileSize - 7, 'v') << "\n";
    const struct {
        std::string path;
        int error;  // 0: loads
    } rows[] = {
        {dir_, EISDIR},        {fifo, ENODEV}, {"/dev/zero", ENODEV},
        {"/dev/null", ENODEV}, {big, EFBIG},   {limit, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path);
        ProfileFile file;
        errno = 0;
        EXPECT_EQ(file.load(r.path), r.error == 0);
        if (r.error != 0) {
            EXPECT_EQ(errno, r.error);
            // A failed load leaves no partial text in the object.
            EXPECT_EQ(file.text(), "");
            // The read function does not report the error; the caller just gets the default.
            EXPECT_EQ(profile_read_string(r.path, "A", "x", "dflt"), "dflt");
        } else {
            EXPECT_EQ(file.get("A", "x", "").size(), kMaxProfileSize - 7);
        }
    }
    EXPECT_EQ(profile_error_text(ENODEV), "Not a regular file");

    // Nor are they replaced by a save; a text above the limit is not saved.
    errno = 0;
    EXPECT_FALSE(profile_write_string(fifo, "A", "x", "1"));
    EXPECT_EQ(errno, ENODEV);
    EXPECT_TRUE(fs::is_fifo(fifo));
    ProfileFile huge;
    // set accepts the oversized value because the limit is applied on save, where the whole text
    // is measured.
    ASSERT_TRUE(huge.set("A", "x", std::string(kMaxProfileSize, 'v')));
    errno = 0;
    EXPECT_FALSE(huge.save(path_));
    EXPECT_EQ(errno, EFBIG);
    // The path has not been written in this test, so the refusal must come before any file is
    // created there.
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ProfileTest, WriteKeepsModeAndWritesThroughSymlink)
{
    writeFile("[A]\nx=1\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    const std::string link = dir_ + "/link.ini";
    fs::create_symlink(path_, link);
    ASSERT_TRUE(profile_write_string(link, "A", "x", "2"));
    // Renaming onto the link's own path would have replaced the link with a regular file and left
    // the target at x=1.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(), "[A]\nx=2\n");
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The save puts a new file in place of the old one, so 0640 survives only if it is copied
    // over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ProfileTest, UnreadableFileIsNotOverwritten)
{
    // A directory stands where the settings file should be. An absent file may be started afresh,
    // but one that exists and cannot be read must stop the write.
    fs::create_directory(path_);
    errno = 0;
    EXPECT_FALSE(profile_write_string(path_, "A", "x", "1"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_directory(path_));
}

// Files as the profile functions of the formats' home platform read them.
TEST_F(ProfileTest, ReadsAsTheOriginalPlatformDoes)
{
    const std::string bom = "\xEF\xBB\xBF";
    // An expected value of nullopt means the key is not found, which differs from the empty string
    // that a pair of empty quotes gives. One matching outer pair is taken off, so \"\"v\"\" reads
    // as \"v\"; a lone quote is not a pair and stays.
    const struct {
        const char *name;
        std::string file;
        const char *section, *key;
        std::optional<std::string> value;
    } rows[] = {
        {"double quotes", "[RxRegs]\nR00=\"0x7a73f740\"\n", "RxRegs", "R00", "0x7a73f740"},
        {"single quotes", "[A]\nk='v w'\n", "A", "k", "v w"},
        {"blanks inside quotes kept", "[A]\nk = \" v \" \n", "A", "k", " v "},
        {"empty quotes", "[A]\nk=\"\"\n", "A", "k", ""},
        {"one pair taken off", "[A]\nk=\"\"v\"\"\n", "A", "k", "\"v\""},
        {"unmatched quote kept", "[A]\nk=\"v\n", "A", "k", "\"v"},
        {"mixed quotes kept", "[A]\nk=\"v'\n", "A", "k", "\"v'"},
        {"a lone quote kept", "[A]\nk='\n", "A", "k", "'"},
        {"inner quotes kept", "[A]\nk=a \"b\" c\n", "A", "k", "a \"b\" c"},
        {"lone CR line ends", "[A]\rx=1\ry=2\r", "A", "y", "2"},
        {"lone CR, next section", "[A]\rx=1\r[B]\rx=2", "B", "x", "2"},
        {"mixed line ends", "[A]\r\nx=1\ry=2\nz=3", "A", "z", "3"},
        {"byte-order mark", bom + "[Config]\nConfigName=n\n", "Config", "ConfigName", "n"},
        {"byte-order mark, CR-LF", bom + "[Config]\r\nConfigName=n\r\n", "Config", "ConfigName",
         "n"},
        {"mark elsewhere is text", "[A]\n" + bom + "k=v\n", "A", "k", std::nullopt},
        {"section asked with blanks", "[Config]\nk=v\n", " Config\t", "k", "v"},
        {"header with blanks", "[ Config ]\nk=v\n", "config", " K ", "v"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        writeFile(r.file);
        ProfileFile file;
        ASSERT_TRUE(file.load(path_));
        EXPECT_EQ(file.find(r.section, r.key), r.value);
        // The string reader cannot report absence, so a row without a value expects the default
        // here.
        EXPECT_EQ(profile_read_string(path_, r.section, r.key, "dflt"), r.value.value_or("dflt"));
    }
}

TEST_F(ProfileTest, RewritesAsTheOriginalPlatformReadsThem)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Because reading takes off one pair of quotes, a value already enclosed in a pair is written
    // with an extra one: 'q' is stored as \"'q'\". A value with a single quote mark needs none.
    // New lines copy the file's line end, and an empty file gets LF.
    const struct {
        const char *name;
        std::string before;
        const char *section, *key, *value;
        std::string after;
    } rows[] = {
        {"byte-order mark kept, section found", bom + "[Config]\nConfigName=a\n", "Config",
         "ConfigName", "b", bom + "[Config]\nConfigName=b\n"},
        {"lone CR kept", "[A]\rx=1\r", "A", "y", "2", "[A]\rx=1\ry=2\r"},
        {"new section takes the file's line end", "[A]\rx=1", "B", "k", "v",
         "[A]\rx=1\r[B]\rk=v\r"},
        {"each line keeps its end", "[A]\r\nx=1\ny=2\r", "A", "x", "3", "[A]\r\nx=3\ny=2\r"},
        {"quoted value kept whole", "", "A", "k", "\"q\"", "[A]\nk=\"\"q\"\"\n"},
        {"single-quoted value kept whole", "", "A", "k", "'q'", "[A]\nk=\"'q'\"\n"},
        {"one quote needs no more", "", "A", "k", "\"q", "[A]\nk=\"q\n"},
        {"section named with blanks", "[A]\nx=1\n", " A ", "x", "2", "[A]\nx=2\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        writeFile(r.before);
        ASSERT_TRUE(profile_write_string(path_, r.section, r.key, r.value));
        EXPECT_EQ(readFile(), r.after);
        // Whatever form went to disk, reading must return exactly the value that was passed in.
        EXPECT_EQ(profile_read_string(path_, r.section, r.key, "dflt"), r.value);
    }
}

}  // namespace
