// One QApplication for the whole test program, created before the first test
// and deleted after the last, so that what Qt and its font libraries hold is
// released at exit (the leak checker reports it otherwise). With
// TRX_TEST_CADENCE=fast (the suite's second pass) every link opens at the
// fast cadence, as with the program's --fast-link.

#include <airbench/link_cadence.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Tests never need a display; run on one only when asked to.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        if (qgetenv("TRX_TEST_CADENCE") == "fast") {
            ASSERT_TRUE(airbench::use_link_cadence(PL_USB_CADENCE_FAST, nullptr));
        }
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[19] = "airbench_gui_tests";
    char *argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment *const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
