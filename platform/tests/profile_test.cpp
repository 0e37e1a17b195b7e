#include <platform/profile.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/profile_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/settings.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void writeFile(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string readFile() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_;
    std::string path_;
};

TEST_F(ProfileTest, ReadsTrimmedValuesWithoutRegardToCase)
{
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
    EXPECT_EQ(profile_read_string(path_, "Config", "name", "d"), "first");
    EXPECT_EQ(profile_read_string(path_, "Registers", "r0A", "d"), "0x0000000a");
    EXPECT_EQ(profile_read_string(path_, "Config", "url", "d"), "a=b");
    EXPECT_EQ(profile_read_string(path_, "Config", "late", "d"), "d");
    EXPECT_EQ(profile_read_string(path_, "Config", "orphan", "d"), "d");
    EXPECT_EQ(profile_read_string(path_, "Config", "missing", "dflt"), "dflt");
    EXPECT_EQ(profile_read_string(path_, "Nowhere", "xtalHz", "dflt"), "dflt");
    EXPECT_EQ(profile_read_string(dir_ + "/absent.ini", "Config", "xtalHz", "dflt"), "dflt");
}

TEST_F(ProfileTest, ReadInt)
{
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
    ASSERT_TRUE(profile_write_string(path_, "Config", "xtalHz", "2"));
    ASSERT_TRUE(profile_write_string(path_, "Config", "added", "new"));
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
    writeFile("[A]\n; nothing yet\n[B]\nx=1\n");
    ASSERT_TRUE(profile_write_string(path_, "a", "k", "v"));
    EXPECT_EQ(readFile(), "[A]\nk=v\n; nothing yet\n[B]\nx=1\n");
}

TEST_F(ProfileTest, CrLfFilesKeepTheirLineEnds)
{
    writeFile("[A]\r\nx=1\r\n");
    EXPECT_EQ(profile_read_string(path_, "A", "x", ""), "1");
    ASSERT_TRUE(profile_write_string(path_, "A", "y", "2"));
    EXPECT_EQ(readFile(), "[A]\r\nx=1\r\ny=2\r\n");
}

TEST_F(ProfileTest, RefusesNamesAndValuesThatWouldNotReadBack)
{
    writeFile("[A]\nx=1\n");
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
        errno = 0;
        EXPECT_FALSE(profile_write_string(path_, b.section, b.key, b.value));
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(readFile(), "[A]\nx=1\n");
}

TEST_F(ProfileTest, FailedWriteLeavesOldFileAndNoTemporary)
{
    ASSERT_TRUE(profile_write_string(path_, "A", "x", "1"));
    EXPECT_FALSE(profile_write_string(dir_ + "/no/such/dir/f.ini", "A", "x", "1"));
    if (::geteuid() != 0) {
        ::chmod(dir_.c_str(), 0555);
        EXPECT_FALSE(profile_write_string(path_, "A", "x", "2"));
        ::chmod(dir_.c_str(), 0755);
        EXPECT_EQ(readFile(), "[A]\nx=1\n");
    }
    int entries = 0;
    for (const auto &e : fs::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ProfileTest, WriteKeepsModeAndWritesThroughSymlink)
{
    writeFile("[A]\nx=1\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    const std::string link = dir_ + "/link.ini";
    fs::create_symlink(path_, link);
    ASSERT_TRUE(profile_write_string(link, "A", "x", "2"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(), "[A]\nx=2\n");
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ProfileTest, UnreadableFileIsNotOverwritten)
{
    fs::create_directory(path_);
    EXPECT_FALSE(profile_write_string(path_, "A", "x", "1"));
    EXPECT_TRUE(fs::is_directory(path_));
}

TEST(ProfileScan, HexWithPrefix)
{
    const struct {
        const char *text;
        bool ok;
        uint32_t value;
    } rows[] = {
        {"0x7a73f740", true, 0x7a73f740},
        {"0x00002F7B", true, 0x2f7b},
        {"0x12 trailing", true, 0x12},
        {"0xfffffffff", true, 0xffffffff},
        {"0X00002F7B", false, 0},
        {"00002f7b", false, 0},
        {"0x", false, 0},
        {"0xg", false, 0},
        {" 0x1", false, 0},
        {"", false, 0},
        {"0x 1f", true, 0x1f},
        {"0x-1", true, 0xffffffff},
        {"0x0x10", true, 0x10},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        uint32_t v = 0xdeadbeef;
        EXPECT_EQ(scan_hex_prefixed(r.text, &v), r.ok);
        EXPECT_EQ(v, r.ok ? r.value : 0xdeadbeef);
    }
}

TEST(ProfileScan, HexWidthLimits)
{
    uint32_t v = 0;
    ASSERT_TRUE(scan_hex_prefixed_6("0x1234567", &v));
    EXPECT_EQ(v, 0x123456u);
    ASSERT_TRUE(scan_hex_prefixed_2("0x555", &v));
    EXPECT_EQ(v, 0x55u);
    ASSERT_TRUE(scan_hex_prefixed_2("0x7", &v));
    EXPECT_EQ(v, 0x7u);
    EXPECT_FALSE(scan_hex_prefixed_2("0X55", &v));
}

TEST(ProfileScan, DecimalForms)
{
    uint32_t u = 0;
    int32_t d = 0;
    double f = 0;
    ASSERT_TRUE(scan_unsigned("70000", &u));
    EXPECT_EQ(u, 70000u);
    ASSERT_TRUE(scan_unsigned("-1", &u));
    EXPECT_EQ(u, 0xffffffffu);
    ASSERT_TRUE(scan_unsigned(" +12x", &u));
    EXPECT_EQ(u, 12u);
    EXPECT_FALSE(scan_unsigned("x12", &u));
    ASSERT_TRUE(scan_int("-80", &d));
    EXPECT_EQ(d, -80);
    EXPECT_FALSE(scan_int("", &d));
    ASSERT_TRUE(scan_double("4799.9", &f));
    EXPECT_DOUBLE_EQ(f, 4799.9);
    ASSERT_TRUE(scan_double("1e3kHz", &f));
    EXPECT_DOUBLE_EQ(f, 1000.0);
    EXPECT_FALSE(scan_double("abc", &f));
    float g = 0;
    ASSERT_TRUE(scan_float("3600", &g));
    EXPECT_EQ(g, 3600.0f);
}

TEST(ProfileFormat, PrintfForms)
{
    EXPECT_EQ(format_value("0x%08x", 0x2f7bu), "0x00002f7b");
    EXPECT_EQ(format_value("R%02x", 11u), "R0b");
    EXPECT_EQ(format_value("%f", 11059200.0), "11059200.000000");
    EXPECT_EQ(format_value("%d", -80), "-80");
    EXPECT_EQ(format_value("%s", std::string(300, 'a').c_str()).size(), 300u);
    EXPECT_EQ(format_value("%s", ""), "");
}

}  // namespace
