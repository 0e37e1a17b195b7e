/*
 * Turns the register image into text and hands it to a file or to the clipboard. Both ways use the
 * same generator name and return a sentence for the caller's status line, whether the action
 * worked, failed or was cancelled. Only a failed file write also opens a message box.
 */
#include "export_actions.h"

#include "qt_text.h"

#include <platform/file_replacement.h>
#include <platform/message_box.h>
#include <platform/qt/file_dialog.h>
#include <trx5590/register_export.h>

#include <QClipboard>
#include <QGuiApplication>

#include <cerrno>

namespace synthdesk::gui {

namespace {

// The two literals are joined by the compiler, so TRX_VERSION has to be defined as a string
// literal.
const char kGenerator[] = "Synthdesk " TRX_VERSION;

}  // namespace

QString exportGenerator() { return QString::fromLatin1(kGenerator); }

QString exportRegisters(QWidget *owner, const trx5590::RegisterImage &img,
                        const trx5590::ExportInputs &inputs)
{
    platform::qt::FileDialogRequest request;
    request.kind = platform::qt::FileDialogRequest::Kind::Save;
    request.owner = owner;
    request.title = "Export Registers";
    request.initial_name = std::string(trx5590::kExportDefaultName);
    request.default_extension = std::string(trx5590::kExportDefaultExtension);
    request.filters = platform::qt::parse_filter_string(std::string(trx5590::kExportFilter));
    request.confirm_overwrite = true;
    request.file_kind = "registers";
    const std::optional<platform::qt::FileDialogChoice> choice =
        platform::qt::run_file_dialog_choice(request);
    // An empty choice means the user cancelled: nothing has been written, and no box is shown.
    if (!choice)
        return QStringLiteral("Export registers cancelled");
    const std::string &path = choice->path;

    // "regs.txt" chosen under the JSON filter is JSON: only the extensions of
    // the formats themselves overrule the filter.
    const trx5590::ExportFormat format =
        trx5590::exportFormatForPath(path, trx5590::exportFormatForFilter(choice->filter));
    // The whole text is built before the file is touched, so the write is a single step that
    // either succeeds or is reported.
    const std::string text = trx5590::exportText(format, img, inputs, kGenerator);
    if (!platform::replace_file(path, text)) {
        // errno is turned into text first, before building the message or showing the box can
        // change it.
        const std::string reason = platform::profile_error_text(errno);
        platform::show_message_box(
            static_cast<void *>(owner), "Failed to write register file " + path + ": " + reason,
            std::string(trx5590::kErrorCaption), platform::MessageIcon::Error,
            platform::MessageButtons::Ok, platform::MessageAnswer::Ok);
        return QStringLiteral("Export registers failed");
    }
    return QStringLiteral("Exported registers to ") + qs(path);
}

QString copyRegisters(const trx5590::RegisterImage &img, const trx5590::ExportInputs &inputs)
{
    QGuiApplication::clipboard()->setText(qs(trx5590::registerHeader(img, inputs, kGenerator)));
    return QStringLiteral("Copied registers to the clipboard as a C header");
}

}  // namespace synthdesk::gui
