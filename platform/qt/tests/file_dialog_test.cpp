// The file dialogs: filter strings, the replaceable handler, the folders
// remembered per kind of file, and the Qt dialog itself.

#include <platform/qt/file_dialog.h>
#include <platform/testing/temp_dir.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The program's application object (test_application.cpp owns it).
QApplication &app() { return *qobject_cast<QApplication *>(QCoreApplication::instance()); }

TEST(FileDialogFilters, WindowsFilterStringsBecomeQtNameFilters)
{
    struct Row {
        const char *filters;
        std::vector<std::string> expected;
    } rows[] = {
        {"Log Files (*.log)|*.log|All Files (*.*)|*.*||", {"Log Files (*.log)", "All Files (*)"}},
        {"Ini Files|*.ini;*.cfg||", {"Ini Files (*.ini *.cfg)"}},
        {"Text (*.txt)|*.txt", {"Text (*.txt)"}},
        {"No patterns||Ini (*.ini)|*.ini||", {"Ini (*.ini)"}},
        {"", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.filters);
        std::vector<std::string> got;
        for (const auto &f : platform::qt::parse_filter_string(row.filters))
            got.push_back(platform::qt::qt_name_filter(f));
        EXPECT_EQ(got, row.expected);
    }
}

TEST(FileDialogHandler, ReplaceableHandlerAnswersInsteadOfADialog)
{
    platform::qt::FileDialogRequest seen;
    auto previous = platform::qt::set_file_dialog_handler(
        [&](const platform::qt::FileDialogRequest &r) -> std::optional<std::string> {
            seen = r;
            return std::string("/tmp/x.log");
        });
    platform::qt::FileDialogRequest r;
    r.kind = platform::qt::FileDialogRequest::Kind::Save;
    r.initial_name = "Airbench";
    r.default_extension = "log";
    EXPECT_EQ(platform::qt::run_file_dialog(r), std::optional<std::string>("/tmp/x.log"));
    EXPECT_EQ(seen.initial_name, "Airbench");
    EXPECT_EQ(seen.kind, platform::qt::FileDialogRequest::Kind::Save);
    platform::qt::set_file_dialog_handler(std::move(previous));
}

// Each kind of file remembers, for the run, the folder its last dialog chose
// a file in; a bare suggested name opens there, a name with a folder stays as
// the caller gave it, and a cancelled dialog changes nothing.
TEST(FileDialogHandler, ABareNameOpensInTheFolderLastUsedForItsKind)
{
    using platform::qt::FileDialogRequest;
    platform::qt::forget_file_dialog_folders();
    std::vector<std::string> seen;
    std::optional<std::string> answer;
    auto previous = platform::qt::set_file_dialog_handler(
        [&](const FileDialogRequest &r) -> std::optional<std::string> {
            seen.push_back(r.initial_name);
            return answer;
        });
    const struct {
        const char *kind;
        const char *initial;
        std::optional<std::string> answer;
        const char *handed;  // initial_name as the handler saw it
    } rows[] = {
        {"log", "Airbench", "/data/logs/run1.log", "Airbench"},  // nothing used yet
        {"log", "Airbench", std::nullopt, "/data/logs/Airbench"},
        {"config", "Airbench.ini", std::nullopt, "Airbench.ini"},  // another kind
        {"config", "Airbench.ini", "/data/cfg/a.ini", "Airbench.ini"},
        {"config", "/elsewhere/b.ini", "/elsewhere/b.ini", "/elsewhere/b.ini"},  // the caller's
        {"config", "Airbench.ini", std::nullopt, "/elsewhere/Airbench.ini"},
        {"log", "Airbench", "/data/logs2/run2.log", "/data/logs/Airbench"},
        {"log", "Airbench", std::nullopt, "/data/logs2/Airbench"},
        {"", "Airbench", "/x/y.log", "Airbench"},  // no kind, no memory
        {"", "Airbench", std::nullopt, "Airbench"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.kind) + " " + row.handed);
        FileDialogRequest r;
        r.file_kind = row.kind;
        r.initial_name = row.initial;
        answer = row.answer;
        seen.clear();
        EXPECT_EQ(platform::qt::run_file_dialog(r), row.answer);
        EXPECT_EQ(seen, std::vector<std::string>{row.handed});
    }
    platform::qt::set_file_dialog_handler(std::move(previous));
    platform::qt::forget_file_dialog_folders();
}

// The extension a save adds to a name typed without one follows the filter
// the user chose; a name with an extension, an open, or a request without a
// default extension keeps the name as chosen.
TEST(FileDialogHandler, ASavedNameWithoutExtensionTakesTheChosenFilters)
{
    using platform::qt::FileDialogChoice;
    using platform::qt::FileDialogRequest;
    std::optional<FileDialogChoice> answer;
    auto previous =
        platform::qt::set_file_dialog_handler([&](const FileDialogRequest &) { return answer; });
    const std::string filters =
        "C Header Files (*.h)|*.h|JSON Files (*.json)|*.json|Text (*.txt;*.log)|*.txt;*.log|"
        "Any Name (*)|*|All Files (*.*)|*.*||";
    const struct {
        FileDialogRequest::Kind kind;
        const char *default_extension;
        FileDialogChoice choice;
        const char *expected;
    } rows[] = {
        {FileDialogRequest::Kind::Save, "h", {"/d/regs", 0}, "/d/regs.h"},
        {FileDialogRequest::Kind::Save, "h", {"/d/regs", 1}, "/d/regs.json"},
        {FileDialogRequest::Kind::Save, "h", {"/d/regs", 2}, "/d/regs.txt"},  // its first
        {FileDialogRequest::Kind::Save, "h", {"/d/regs", 3}, "/d/regs.h"},
        {FileDialogRequest::Kind::Save, "h", {"/d/regs", 4}, "/d/regs.h"},  // All Files
        {FileDialogRequest::Kind::Save, "h", {"/d/regs", 9}, "/d/regs.h"},  // out of range
        {FileDialogRequest::Kind::Save, "h", {"/d/regs"}, "/d/regs.h"},     // first filter
        {FileDialogRequest::Kind::Save, "h", {"/d.x/regs", 1}, "/d.x/regs.json"},
        {FileDialogRequest::Kind::Save, "h", {"/d/regs.txt", 1}, "/d/regs.txt"},
        {FileDialogRequest::Kind::Save, "h", {"/d/regs.", 1}, "/d/regs."},
        {FileDialogRequest::Kind::Save, "", {"/d/regs", 1}, "/d/regs"},
        {FileDialogRequest::Kind::Save, "h", {"/tmp", 1}, "/tmp"},  // a folder stays one
        {FileDialogRequest::Kind::Open, "h", {"/d/regs", 1}, "/d/regs"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.expected) + " filter " + std::to_string(row.choice.filter));
        FileDialogRequest r;
        r.kind = row.kind;
        r.default_extension = row.default_extension;
        r.filters = platform::qt::parse_filter_string(filters);
        answer = row.choice;
        EXPECT_EQ(platform::qt::run_file_dialog(r), std::optional<std::string>(row.expected));
    }
    platform::qt::set_file_dialog_handler(std::move(previous));
    platform::qt::forget_file_dialog_folders();
}

// The Qt dialog adds the suffix of the filter the user selects.
TEST(FileDialogHandler, TheQtDialogsSuffixFollowsTheSelectedFilter)
{
    app();
    // A folder of its own: other tests run at the same time.
    const platform::testing::TempDir tmp;
    ASSERT_FALSE(tmp.str().empty());
    const std::string dir = tmp.str();
    const std::vector<platform::qt::FileFilter> filters = platform::qt::parse_filter_string(
        "C Header Files (*.h)|*.h|JSON Files (*.json)|*.json|All Files (*.*)|*.*||");
    for (size_t pick = 0; pick < filters.size(); ++pick) {
        SCOPED_TRACE(pick);
        QTimer::singleShot(0, [&] {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 5000) {
                if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                    // Picked as a user picks it, in the list of types (a
                    // programmatic selectNameFilter tells no one).
                    auto *types = d->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                    if (!types)
                        return;
                    for (size_t i = 0; i < pick; ++i)
                        QTest::keyClick(types, Qt::Key_Down);
                    d->selectFile(QStringLiteral("regs"));
                    static_cast<QDialog *>(d)->accept();  // as the Save button does
                    return;
                }
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        });
        platform::qt::FileDialogRequest r;
        r.kind = platform::qt::FileDialogRequest::Kind::Save;
        r.initial_name = dir + "/trx5590_registers";
        r.default_extension = "h";
        r.filters = filters;
        const auto chosen = platform::qt::qt_file_dialog(r);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->filter, pick);
        const char *expected[] = {"/regs.h", "/regs.json", "/regs.h"};
        EXPECT_EQ(chosen->path,
                  QDir(QString::fromStdString(dir)).absolutePath().toStdString() + expected[pick]);
    }
}

// The Qt dialog itself opens in the folder of the name it is handed.
TEST(FileDialogHandler, TheQtDialogOpensInTheFolderOfItsInitialName)
{
    app();
    // A folder of its own: other tests run at the same time.
    const platform::testing::TempDir tmp;
    ASSERT_FALSE(tmp.str().empty());
    const std::string dir = tmp.str();
    QString shown_dir, shown_name;
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                shown_dir = d->directory().absolutePath();
                const QStringList chosen = d->selectedFiles();
                shown_name = chosen.isEmpty() ? QString() : QFileInfo(chosen.front()).fileName();
                d->reject();
                return;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    });
    platform::qt::FileDialogRequest r;
    r.kind = platform::qt::FileDialogRequest::Kind::Save;
    r.initial_name = dir + "/Airbench.log";
    EXPECT_EQ(platform::qt::qt_file_dialog(r), std::nullopt);
    EXPECT_EQ(shown_dir, QDir(QString::fromStdString(dir)).absolutePath());
    EXPECT_EQ(shown_name, "Airbench.log");
}

}  // namespace
