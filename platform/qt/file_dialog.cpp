#include <platform/qt/file_dialog.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <map>
#include <utility>

namespace platform::qt {

namespace {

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

std::optional<std::string> run_file_dialog(const FileDialogRequest &request)
{
    FileDialogRequest resolved = request;
    if (!request.file_kind.empty()) {
        const auto it = folders().find(request.file_kind);
        if (it != folders().end() && !std::filesystem::path(request.initial_name).has_parent_path())
            resolved.initial_name =
                (std::filesystem::path(it->second) / request.initial_name).string();
    }
    const FileDialogHandler &h = handler_slot();
    std::optional<std::string> chosen = h ? h(resolved) : qt_file_dialog(resolved);
    if (chosen && !request.file_kind.empty()) {
        const std::filesystem::path folder = std::filesystem::path(*chosen).parent_path();
        if (!folder.empty())
            folders()[request.file_kind] = folder.string();
    }
    return chosen;
}

void forget_file_dialog_folders() { folders().clear(); }

FileDialogHandler set_file_dialog_handler(FileDialogHandler handler)
{
    return std::exchange(handler_slot(), std::move(handler));
}

std::optional<std::string> qt_file_dialog(const FileDialogRequest &request)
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
    if (!request.default_extension.empty())
        dialog.setDefaultSuffix(QString::fromStdString(request.default_extension));
    if (!request.initial_name.empty()) {
        const QFileInfo initial(QString::fromStdString(request.initial_name));
        if (initial.path() != QStringLiteral("."))
            dialog.setDirectory(initial.absolutePath());
        dialog.selectFile(initial.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return QFileInfo(chosen.front()).absoluteFilePath().toStdString();
}

}  // namespace platform::qt
