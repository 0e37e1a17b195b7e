#pragma once

// Open and save file dialogs behind a replaceable handler, so that tests
// answer them without a real dialog. Filters are given in the form the
// programs were written with: "Label|patterns|Label|patterns||", patterns
// separated by ';'.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace platform::qt {

struct FileFilter {
    std::string label;                  // "Log Files (*.log)"
    std::vector<std::string> patterns;  // {"*.log"}
};

struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    QWidget *owner = nullptr;
    std::string title;              // empty: "Open" or "Save As"
    std::string initial_name;       // file name, or a path whose folder opens
    std::string default_extension;  // without the dot; added when the name has none
    std::vector<FileFilter> filters;
    bool confirm_overwrite = true;  // save only: ask before choosing an existing file
    // The kind of file ("log", "config", ...). A bare initial_name opens in
    // the folder where the last dialog of the same kind chose its file during
    // this run; nothing is kept across runs. Empty: no such memory.
    std::string file_kind;
};

// What the user chose: the file, and the filter shown when choosing it (an
// index into the request's filters; the dialog opens on the first).
struct FileDialogChoice {
    FileDialogChoice(std::string chosen_path, size_t chosen_filter = 0)
        : path(std::move(chosen_path)), filter(chosen_filter)
    {
    }
    std::string path;
    size_t filter = 0;
};

// Returns the full path chosen, or nothing when the user cancelled. A handler
// that answers with a bare path stands for a user who kept the first filter.
using FileDialogHandler = std::function<std::optional<FileDialogChoice>(const FileDialogRequest &)>;

// Splits "Label|patterns|...||" into filters. A trailing empty pair ends the
// list; a label without patterns is dropped.
std::vector<FileFilter> parse_filter_string(const std::string &filters);

// The Qt name filter for one filter: "*.*" stands for every file, as it does on
// the platform the filters come from, and becomes "*".
std::string qt_name_filter(const FileFilter &filter);

// The extension a save gives a name typed without one: the chosen filter's
// when its first pattern names a single one ("*.json" gives "json"), else the
// request's default_extension (so "All Files (*.*)" keeps the default).
// Nothing when the request has no default_extension: names stay as typed.
std::string extension_for_filter(const FileDialogRequest &request, size_t filter);

// path with "." and extension added when its file name holds no dot and
// extension is not empty; otherwise path as it is.
std::string with_extension_if_none(const std::string &path, const std::string &extension);

// Runs the request through the installed handler. GUI thread only; blocks while
// the dialog is open. The handler sees initial_name with the folder last used
// for the request's file_kind put in front of a bare name; a name with a
// folder of its own is the caller's choice and is left as it is. For a save,
// a name chosen without an extension gets the chosen filter's
// (extension_for_filter), unless it names an existing folder. A chosen path
// becomes the kind's folder.
std::optional<std::string> run_file_dialog(const FileDialogRequest &request);
// The same, with the filter the user chose beside the path.
std::optional<FileDialogChoice> run_file_dialog_choice(const FileDialogRequest &request);

// Forgets every kind's folder, as at the start of a run. GUI thread only.
void forget_file_dialog_folders();

// Installs a handler and returns the previous one; null restores the Qt dialog.
// GUI thread only.
FileDialogHandler set_file_dialog_handler(FileDialogHandler handler);

// The handler installed by default: a modal QFileDialog whose default suffix
// follows the filter the user selects.
std::optional<FileDialogChoice> qt_file_dialog(const FileDialogRequest &request);

}  // namespace platform::qt
