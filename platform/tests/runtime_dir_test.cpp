/*
 * Checks where platform::runtime_dir() puts its directory, with which mode, and which errno value
 * it reports when it refuses what already stands at that path. The fixture tests plant a
 * directory, link or file at the expected path, then compare the returned path, the error and the
 * mode on disk. The fallback test works in the real /tmp instead, and the last one calls
 * check_private_dir() directly.
 */
#include <platform/runtime_dir.h>
#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points XDG_RUNTIME_DIR at a fresh directory for one test and puts the old
// value back afterwards.
class RuntimeDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = tmp_.str();
        ASSERT_FALSE(base_.empty());
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        // Kept apart from the value, so that a variable set to an empty string is not unset
        // afterwards.
        had_old_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_old_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    std::string expected() const { return base_ + "/trx5590"; }

    platform::testing::TempDir tmp_;
    std::string base_;
    std::string old_;
    bool had_old_ = false;
};

// Uses lstat, so a link reports its own mode, not its target's. The mask drops the file type; a
// missing path gives 0, which fails a comparison with 0700.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST_F(RuntimeDir, CreatedPrivateUnderXdgRuntimeDirAndReused)
{
    int error = -1;
    EXPECT_EQ(platform::runtime_dir(&error), expected());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(mode_of(expected()), 0700u);
    EXPECT_EQ(platform::runtime_dir(&error), expected());
}

TEST_F(RuntimeDir, AnExistingDirectoryOfOursIsNarrowedTo0700)
{
    ASSERT_EQ(mkdir(expected().c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, chmod's is not: under umask 077 a plain mkdir would
    // already give 0700 and prove nothing.
    ASSERT_EQ(chmod(expected().c_str(), 0755), 0);
    int error = -1;
    EXPECT_EQ(platform::runtime_dir(&error), expected());
    EXPECT_EQ(mode_of(expected()), 0700u);
}

TEST_F(RuntimeDir, RefusesALinkAFileAndAForeignOwner)
{
    int error = 0;
    // A link to a directory of ours is still refused: nothing follows it.
    std::string real = base_ + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), expected().c_str()), 0);
    EXPECT_EQ(platform::runtime_dir(&error), "");
    EXPECT_EQ(error, ELOOP);
    ASSERT_EQ(unlink(expected().c_str()), 0);

    int fd = open(expected().c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(platform::runtime_dir(&error), "");
    EXPECT_EQ(error, ENOTDIR);
    ASSERT_EQ(unlink(expected().c_str()), 0);

    ASSERT_EQ(mkdir(expected().c_str(), 0755), 0);
    // Picks an owner other than the current user; -1 keeps the group. Without the privilege to
    // chown, the test skips here, after the link and file cases have run.
    if (chown(expected().c_str(), geteuid() == 65534 ? 65533 : 65534, -1) != 0)
        GTEST_SKIP() << "cannot give a directory to another user here";
    EXPECT_EQ(platform::runtime_dir(&error), "");
    EXPECT_EQ(error, EPERM);
    EXPECT_EQ(mode_of(expected()), 0755u) << "a foreign directory must be left alone";
}

TEST(RuntimeDirFallback, WithoutXdgRuntimeDirAPrivateDirectoryUnderTmp)
{
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    unsetenv("XDG_RUNTIME_DIR");
    int error = -1;
    std::string dir = platform::runtime_dir(&error);
    // The pointer now only tells whether the variable was set; its text comes from the copy taken
    // before unsetenv.
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(dir, "/tmp/trx5590-" + std::to_string(geteuid()));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(CheckPrivateDir, MissingDirectoryIsAnError)
{
    int error = 0;
    EXPECT_FALSE(platform::check_private_dir("/nonexistent-trx-dir", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(platform::check_private_dir("", &error));
}
