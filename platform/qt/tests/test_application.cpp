// The test program's one QApplication.

#include <platform/qt/testing/test_application.h>

namespace {

[[maybe_unused]] ::testing::Environment *const kApp = ::testing::AddGlobalTestEnvironment(
    new platform::qt::testing::TestApplication("trxplatform_qt_tests"));

}  // namespace
