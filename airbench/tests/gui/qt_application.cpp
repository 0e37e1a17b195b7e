// The test program's one QApplication. With TRX_TEST_CADENCE=fast (the
// suite's second pass) every link opens at the fast cadence, as with the
// program's --fast-link.

#include <airbench/link_cadence.h>
#include <platform/qt/testing/test_application.h>

namespace {

[[maybe_unused]] ::testing::Environment *const kQtApplication = ::testing::AddGlobalTestEnvironment(
    new platform::qt::testing::TestApplication("airbench_gui_tests", [] {
        if (qgetenv("TRX_TEST_CADENCE") == "fast") {
            ASSERT_TRUE(airbench::use_link_cadence(PL_USB_CADENCE_FAST, nullptr));
        }
    }));

}  // namespace
