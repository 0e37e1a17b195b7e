#include <platform/qt/application.h>

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::qt {

namespace {

// Set when the application object was made without a display: the command
// line is parsed, then the program ends saying so.
bool g_no_display = false;

// True when the arguments ask for text only. Looks at the words before a
// "--", as the parser does; an option's value is never one of these words,
// since the programs have no option that takes one.
bool wants_text_only(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0)
            return false;
        for (const char *word : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(a, word) == 0)
                return true;
    }
    return false;
}

// True when Qt has a display to reach: a platform chosen by the command
// line or the environment, or an X or Wayland session.
bool has_display(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The program's name as it was started.
QString command_name()
{
    const QStringList args = QCoreApplication::arguments();
    const QString started = args.isEmpty() ? QString() : QFileInfo(args.first()).fileName();
    return started.isEmpty() ? QCoreApplication::applicationName() : started;
}

[[noreturn]] void usage_error(const QString &what)
{
    // Qt's texts are sentences ("Unknown option 'x'."); the programs' lines
    // read like boardsim's: "airbench: unknown option 'x' (try --help)".
    QString text = what.trimmed();
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    std::fprintf(stderr, "%s: %s (try --help)\n", qPrintable(command_name()), qPrintable(text));
    std::exit(kExitUsage);
}

}  // namespace

std::unique_ptr<QCoreApplication> create_application(int &argc, char **argv,
                                                     const ProgramIdentity &program)
{
    std::unique_ptr<QCoreApplication> app;
    if (wants_text_only(argc, argv)) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else if (!has_display(argc, argv)) {
        // Qt would abort with a core dump. The command line is still read
        // first, so that a wrong option is named as such; then the missing
        // display is said plainly.
        g_no_display = true;
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QString::fromUtf8(program.name));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRX_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("TRX5590"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("trx5590.org"));
    if (qobject_cast<QApplication *>(app.get()))
        QGuiApplication::setDesktopFileName(QString::fromUtf8(program.desktop_id));
    return app;
}

void parse_command_line(QCommandLineParser &parser, const ProgramIdentity &program)
{
    parser.setApplicationDescription(QString::fromUtf8(program.description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QStringList args = QCoreApplication::arguments();
    if (!parser.parse(args))
        usage_error(parser.errorText());
    // The parser's own handling prints help, --help-all's Qt options or the
    // version and exits with 0; a command line without them comes back.
    parser.process(args);
    if (!parser.positionalArguments().isEmpty())
        usage_error(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
    if (g_no_display)
        exit_start_failed("no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY "
                          "is set); start it in a desktop session, or under xvfb-run");
    // A plain application object is made only for text; if the parser saw no
    // request for text after all, there is no window to run.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        parser.showHelp(kExitUsage);
}

bool parse_fast_link_command_line(const ProgramIdentity &program)
{
    QCommandLineParser parser;
    const QCommandLineOption fast_link(
        "fast-link", "Talk to the board at the link's fast cadence: a remote call takes a few "
                     "milliseconds instead of 200 ms.");
    parser.addOption(fast_link);
    parse_command_line(parser, program);
    return parser.isSet(fast_link);
}

LinkOptions parse_link_command_line(const ProgramIdentity &program)
{
    QCommandLineParser parser;
    const QCommandLineOption fast_link(
        "fast-link", "Talk to the board at the link's fast cadence: a remote call takes a few "
                     "milliseconds instead of 200 ms.");
    const QCommandLineOption board(
        "board",
        "Open the board NAME (its serial, or its place when serials clash, as 'trxversion "
        "--list' shows them) instead of the first; without it TRX5590_BOARD names the board.",
        "NAME");
    parser.addOption(fast_link);
    parser.addOption(board);
    parse_command_line(parser, program);
    LinkOptions options;
    options.fast_link = parser.isSet(fast_link);
    if (parser.isSet(board)) {
        options.board = parser.value(board).toStdString();
        if (options.board->empty())
            usage_error(QStringLiteral("--board needs a name"));
    }
    return options;
}

void exit_start_failed(const std::string &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(command_name()), why.c_str());
    std::exit(kExitStartFailed);
}

QIcon icon_from_svg(const QString &path)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace platform::qt
