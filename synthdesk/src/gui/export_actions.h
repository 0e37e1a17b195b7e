#pragma once

// "Export Registers..." and "Copy Registers": the register words of the
// image as the chip library writes them, to a file or to the clipboard.
// Interface thread only; the export blocks while its file dialog is open and
// on the file write.

#include <trx5590/register_export.h>
#include <trx5590/register_image.h>

#include <QString>

class QWidget;

namespace synthdesk::gui {

// Asks for a file and writes the words there, replacing the file
// atomically: ".h", ".json" and ".csv" names give those formats, any other
// name the format of the filter chosen. Returns the text for the status
// line; on a failed write it shows an "Error" box first.
QString exportRegisters(QWidget *owner, const trx5590::RegisterImage &img,
                        const trx5590::ExportInputs &inputs);

// Puts the C header of the words on the clipboard; returns the status text.
QString copyRegisters(const trx5590::RegisterImage &img, const trx5590::ExportInputs &inputs);

// What the exported texts name as their writer: "Synthdesk <version>".
QString exportGenerator();

}  // namespace synthdesk::gui
