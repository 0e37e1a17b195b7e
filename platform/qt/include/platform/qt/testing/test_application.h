#pragma once

// For GUI test programs: one QApplication for the whole program, created
// before the first test and deleted after the last, so that what Qt and its
// font libraries hold is released at exit (the leak checker reports it
// otherwise). Tests never need a display: without QT_QPA_PLATFORM they run
// offscreen, also when the program is started by hand. Register it once per
// program:
//   [[maybe_unused]] ::testing::Environment *const kApp =
//       ::testing::AddGlobalTestEnvironment(new TestApplication("name_tests"));

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace platform::qt::testing {

class TestApplication : public ::testing::Environment {
public:
    // then runs once the application exists (a program's own settings).
    explicit TestApplication(std::string name, std::function<void()> then = {})
        : name_(std::move(name)), then_(std::move(then))
    {
    }

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        argv_[0] = name_.data();
        app_ = std::make_unique<QApplication>(argc_, argv_);
        if (then_)
            then_();
    }
    void TearDown() override { app_.reset(); }

private:
    std::string name_;
    std::function<void()> then_;
    int argc_ = 1;
    char *argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app_;
};

}  // namespace platform::qt::testing
