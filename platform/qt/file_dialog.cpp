/*
 * Takes a request to a chosen path in stages: a remembered folder is put before a bare name, the
 * installed handler or the Qt dialog asks the user, and a saved name gets its extension. The
 * handler and the folders are process-wide statics without a lock, so calls must stay on one
 * thread. One extension rule serves both the open Qt dialog and the final path, which keeps the
 * two in agreement. Filter indices are positions in the request's filter list throughout.
 */
#include <platform/qt/file_dialog.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <map>
#include <utility>

namespace platform::qt {

namespace {

// Keeps empty parts, which the filter parser needs to see the end of a list: "a||" split at '|'
// gives "a", "" and "". Empty text gives one empty part.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(sep, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A function-local static is built on first use, so a handler can be installed even during static
// initialisation. An empty one means the Qt dialog.
FileDialogHandler &handler_slot()
{
    static FileDialogHandler handler;
    return handler;
}

// The folder each kind of file was last chosen in, for this run only.
std::map<std::string, std::string> &folders()
{
    static std::map<std::string, std::string> by_kind;
    return by_kind;
}

}  // namespace

std::vector<FileFilter> parse_filter_string(const std::string &filters)
{
    std::vector<FileFilter> out;
    const std::vector<std::string> parts = split(filters, '|');
    // Labels sit at even positions, patterns at odd ones. "Log|*.log||" splits into "Log",
    // "*.log", "", "": one filter, then the empty label stops the loop. A last label with no
    // partner is never read.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break;  // the empty pair that ends the list
        FileFilter f;
        f.label = parts[i];
        for (const std::string &p : split(parts[i + 1], ';')) {
            const std::string t = trim(p);
            if (!t.empty())
                f.patterns.push_back(t);
        }
        if (!f.patterns.empty())
            out.push_back(std::move(f));
    }
    return out;
}

// Builds the patterns twice, space-separated for Qt and ';'-separated to recognise them in the
// label. "Logs (*.log;*.txt)" loses its own ending and becomes "Logs (*.log *.txt)"; a label with
// any other ending keeps it and gets the Qt form appended.
std::string qt_name_filter(const FileFilter &filter)
{
    std::string patterns;
    std::string original;
    for (const std::string &p : filter.patterns) {
        if (!patterns.empty()) {
            patterns += ' ';
            original += ';';
        }
        patterns += p == "*.*" ? "*" : p;
        original += p;
    }
    // Qt reads the patterns from the label's last parentheses; a label that
    // already names its patterns there gets them in Qt's form.
    std::string label = filter.label;
    const std::string shown = " (" + original + ")";
    if (label.size() >= shown.size() &&
        label.compare(label.size() - shown.size(), shown.size(), shown) == 0)
        label.resize(label.size() - shown.size());
    return label + " (" + patterns + ")";
}

std::string extension_for_filter(const FileDialogRequest &request, size_t filter)
{
    if (request.default_extension.empty())
        return {};  // the caller wants names kept as typed
    if (filter < request.filters.size() && !request.filters[filter].patterns.empty()) {
        const std::string &first = request.filters[filter].patterns.front();
        // The search starts after "*.", so "*.json" passes, while "*.*", "*.tar.gz" and "*.js?"
        // fall through to the default.
        if (first.size() > 2 && first.compare(0, 2, "*.") == 0 &&
            first.find_first_of("*?[.", 2) == std::string::npos)
            return first.substr(2);
    }
    return request.default_extension;
}

// Only the part after the last '/' is searched for a dot: "/a.b/run" with "log" gives
// "/a.b/run.log". A path ending in '/' has no name to extend, and ".run" already counts as having
// a dot.
std::string with_extension_if_none(const std::string &path, const std::string &extension)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type name = slash == std::string::npos ? 0 : slash + 1;
    if (extension.empty() || name == path.size() || path.find('.', name) != std::string::npos)
        return path;
    return path + "." + extension;
}

std::optional<std::string> run_file_dialog(const FileDialogRequest &request)
{
    std::optional<FileDialogChoice> choice = run_file_dialog_choice(request);
    if (!choice)
        return std::nullopt;
    return std::move(choice->path);
}

std::optional<FileDialogChoice> run_file_dialog_choice(const FileDialogRequest &request)
{
    // Only the handler sees this copy; the steps after the dialog use the caller's request, which
    // differs at most in initial_name.
    FileDialogRequest resolved = request;
    if (!request.file_kind.empty()) {
        const auto it = folders().find(request.file_kind);
        // With "/data" remembered, "run.log" becomes "/data/run.log"; an empty name becomes
        // "/data/", which still opens that folder.
        if (it != folders().end() && !std::filesystem::path(request.initial_name).has_parent_path())
            resolved.initial_name =
                (std::filesystem::path(it->second) / request.initial_name).string();
    }
    const FileDialogHandler &h = handler_slot();
    const std::optional<FileDialogChoice> choice = h ? h(resolved) : qt_file_dialog(resolved);
    if (!choice)
        return std::nullopt;
    std::string chosen = choice->path;
    std::error_code ec;
    // Handlers other than the Qt dialog may return a bare name, so the extension is settled here;
    // a name Qt has already completed contains a dot and passes unchanged. With the error code, a
    // failed lookup counts as "not a folder" instead of throwing.
    if (request.kind == FileDialogRequest::Kind::Save && !std::filesystem::is_directory(chosen, ec))
        chosen = with_extension_if_none(chosen, extension_for_filter(request, choice->filter));
    if (!request.file_kind.empty()) {
        const std::filesystem::path folder = std::filesystem::path(chosen).parent_path();
        // A handler may answer with a name that has no folder; the one remembered earlier then
        // stays.
        if (!folder.empty())
            folders()[request.file_kind] = folder.string();
    }
    return FileDialogChoice(std::move(chosen), choice->filter);
}

void forget_file_dialog_folders() { folders().clear(); }

FileDialogHandler set_file_dialog_handler(FileDialogHandler handler)
{
    return std::exchange(handler_slot(), std::move(handler));
}

std::optional<FileDialogChoice> qt_file_dialog(const FileDialogRequest &request)
{
    const bool save = request.kind == FileDialogRequest::Kind::Save;
    QString title = QString::fromStdString(request.title);
    if (title.isEmpty())
        title = save ? QStringLiteral("Save As") : QStringLiteral("Open");
    QFileDialog dialog(request.owner, title);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.confirm_overwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const FileFilter &f : request.filters)
        filters << QString::fromStdString(qt_name_filter(f));
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // The suffix Qt adds to a typed name follows the filter shown, so that the
    // overwrite question is asked about the file that will be written.
    auto suffix_for = [&](size_t filter) {
        return QString::fromStdString(extension_for_filter(request, filter));
    };
    // The dialog opens on the first filter, so its suffix is set here and the signal handles later
    // changes.
    dialog.setDefaultSuffix(suffix_for(0));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &filter) {
        // Qt reports the filter as text. The list was built in request order, so the position
        // found is also the request's index; of two identical texts the first is taken.
        const qsizetype index = filters.indexOf(filter);
        dialog.setDefaultSuffix(suffix_for(index < 0 ? 0 : size_t(index)));
    });
    if (!request.initial_name.empty()) {
        const QFileInfo initial(QString::fromStdString(request.initial_name));
        // A path of "." means a bare name, which leaves the dialog's own starting folder alone.
        // The folder is set before the file is selected, since only the file name is passed on.
        if (initial.path() != QStringLiteral("."))
            dialog.setDirectory(initial.absolutePath());
        dialog.selectFile(initial.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    // Without filters, or when the text is not found, the index falls back to 0, which
    // extension_for_filter accepts even for an empty list.
    const qsizetype filter = filters.indexOf(dialog.selectedNameFilter());
    return FileDialogChoice(QFileInfo(chosen.front()).absoluteFilePath().toStdString(),
                            filter < 0 ? 0 : size_t(filter));
}

}  // namespace platform::qt
