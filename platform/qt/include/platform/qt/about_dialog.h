#pragma once

// The About box of the Qt programs: the program's icon, its lines of facts
// (name, version, licence, whatever a bug report needs), OK beside them and,
// when the program gives one, the licence text in a read-only box below.
// Each program fills in what it says; the box looks the same in every one.
// GUI thread only.

#include <QDialog>
#include <QIcon>
#include <QString>

#include <vector>

namespace platform::qt {

struct AboutContent {
    // One line of facts; a line with an object name can be selected with the
    // mouse (for a bug report) and found by that name.
    struct Line {
        QString text;
        QString object_name;
    };

    QString program;  // titles the box "About <program>", named "about<program>"
    QIcon icon;
    int icon_size = 32;  // pixels, square
    std::vector<Line> lines;
    QString licence_text;  // empty: no licence box
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(const AboutContent &content, QWidget *parent = nullptr);
};

}  // namespace platform::qt
