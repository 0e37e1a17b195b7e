#pragma once

// For tests: answers the file dialogs instead of a user and records what each
// asked. Each dialog takes the next scripted answer; with none left, or with
// an empty one, the user cancelled. Installed by the constructor, the
// previous handler put back by the destructor. The folders remembered for
// each kind of file are forgotten at both ends, so that a dialog never opens
// where another test chose its file. GUI thread only.

#include <platform/qt/file_dialog.h>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace platform::qt::testing {

class ScriptedFileDialogs {
public:
    ScriptedFileDialogs()
    {
        forget_file_dialog_folders();
        previous_ = set_file_dialog_handler(
            [this](const FileDialogRequest &request) -> std::optional<FileDialogChoice> {
                requests.push_back(request);
                if (answers.empty())
                    return std::nullopt;
                std::optional<FileDialogChoice> answer = std::move(answers.front());
                answers.pop_front();
                return answer;
            });
    }
    ~ScriptedFileDialogs()
    {
        set_file_dialog_handler(std::move(previous_));
        forget_file_dialog_folders();
    }
    ScriptedFileDialogs(const ScriptedFileDialogs &) = delete;
    ScriptedFileDialogs &operator=(const ScriptedFileDialogs &) = delete;

    std::deque<std::optional<FileDialogChoice>> answers;
    std::vector<FileDialogRequest> requests;

private:
    FileDialogHandler previous_;
};

}  // namespace platform::qt::testing
