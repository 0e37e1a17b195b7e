// trxregs: the TRX5590's register words from physical settings, on the chip
// library, without a window or a board. It runs the calculations Synthdesk's
// main window runs when its fields are left, in a fixed order, and writes the
// words as a C header, JSON, CSV or a register settings file.

#include <trx5590/field_text.h>
#include <trx5590/modulation.h>
#include <trx5590/register_export.h>
#include <trx5590/register_image.h>
#include <trx5590/settings_file.h>
#include <trx5590/settings_view.h>
#include <trx5590/synthesizer.h>

#include <platform/file_replacement.h>
#include <platform/getopt_error.h>
#include <platform/profile.h>
#include <platform/system_error.h>
#include <platform/value_text.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int kExitRefused = 1;  // an input was refused, or a file could not be read or written
constexpr int kExitUsage = 2;    // the command line was wrong

const char kProgram[] = "trxregs";

const char kUsage[] = "Usage: trxregs [--from FILE] [--rx | --tx] [--crystal MHZ] [--channel MHZ]\n"
                      "               [--pfd MHZ] [--deviation KHZ] [--rate KBPS]\n"
                      "               [--format header|json|csv|settings] [-o FILE]\n";

const char kHelp[] = "Computes TRX5590 register words from physical settings, as Synthdesk does,\n"
                     "and writes them for firmware or scripts.\n"
                     "\n"
                     "Start:\n"
                     "  --from FILE        start from a register settings file (as Synthdesk's\n"
                     "                     \"Load settings...\" reads it) or a JSON export of\n"
                     "                     trxregs or Synthdesk; without it, from the start-up\n"
                     "                     words of a fresh Synthdesk window\n"
                     "Changes, applied in this order, each only when given:\n"
                     "  --rx, --tx         the mode\n"
                     "  --crystal MHZ      crystal frequency   \\  one synthesizer calculation;\n"
                     "  --channel MHZ      RF channel          |  a missing one takes the value\n"
                     "  --pfd MHZ          PFD frequency       /  the window shows for the words\n"
                     "  --deviation KHZ    desired deviation\n"
                     "  --rate KBPS        data rate (sizes the receiver clock dividers)\n"
                     "Output:\n"
                     "  --format FORMAT    header (default), json, csv or settings\n"
                     "  -o, --output FILE  write to FILE instead of standard output\n"
                     "  -h, --help         this text\n"
                     "      --version      print the program's version and exit\n"
                     "\n"
                     "Exit status: 0 when the words were written (a data-rate warning is printed\n"
                     "on standard error), 1 when an input was refused or a file could not be read\n"
                     "or written, 2 for a wrong command line.\n";

enum class Format { Header, Json, Csv, Settings };

struct Options {
    std::optional<std::string> from;
    std::optional<bool> rx;
    std::optional<std::string> crystal, channel, pfd;  // texts as given, checked to be numbers
    std::optional<double> deviationKHz, rateKbps;
    Format format = Format::Header;
    std::optional<std::string> output;  // none or "-": standard output
    bool help = false;
    bool version = false;
};

void fail(const std::string &text) { std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str()); }

std::string formatArgument(double value) { return platform::format_value("%g", value); }

// The whole text must be one finite decimal number as the window's fields
// read one (so no hexadecimal float), with blanks around it allowed.
std::optional<double> parseNumber(const std::string &text)
{
    size_t end = 0;
    const std::optional<double> v = trx5590::scanFiniteNumber(text, &end);
    if (!v)
        return std::nullopt;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
        ++end;
    if (end != text.size())
        return std::nullopt;
    return v;
}

// Empty when the command line is good, else what is wrong with it.
std::string parseOptions(int argc, char **argv, Options *o)
{
    enum { kFrom = 256, kRx, kTx, kCrystal, kChannel, kPfd, kDeviation, kRate, kFormat, kVersion };
    static const struct option kOptions[] = {
        {"from", required_argument, nullptr, kFrom},
        {"rx", no_argument, nullptr, kRx},
        {"tx", no_argument, nullptr, kTx},
        {"crystal", required_argument, nullptr, kCrystal},
        {"channel", required_argument, nullptr, kChannel},
        {"pfd", required_argument, nullptr, kPfd},
        {"deviation", required_argument, nullptr, kDeviation},
        {"rate", required_argument, nullptr, kRate},
        {"format", required_argument, nullptr, kFormat},
        {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    static const char kShortOptions[] = ":ho:";
    opterr = 0;  // reported once, below
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        const std::string v = optarg ? optarg : "";
        const auto number = [&](const char *name, const char *unit, std::optional<double> *out) {
            *out = parseNumber(v);
            return *out ? std::string()
                        : std::string(name) + " takes a number in " + unit + ", not '" + v + "'";
        };
        const auto text = [&](const char *name, std::optional<std::string> *out) {
            std::optional<double> checked;
            std::string wrong = number(name, "MHz", &checked);
            if (wrong.empty())
                *out = v;
            return wrong;
        };
        std::string wrong;
        switch (c) {
        case kFrom: o->from = v; break;
        case kRx:
        case kTx:
            if (o->rx && *o->rx != (c == kRx))
                return "--rx and --tx cannot be combined";
            o->rx = c == kRx;
            break;
        case kCrystal: wrong = text("--crystal", &o->crystal); break;
        case kChannel: wrong = text("--channel", &o->channel); break;
        case kPfd: wrong = text("--pfd", &o->pfd); break;
        case kDeviation: wrong = number("--deviation", "kHz", &o->deviationKHz); break;
        case kRate: wrong = number("--rate", "kbps", &o->rateKbps); break;
        case kFormat:
            if (v == "header")
                o->format = Format::Header;
            else if (v == "json")
                o->format = Format::Json;
            else if (v == "csv")
                o->format = Format::Csv;
            else if (v == "settings")
                o->format = Format::Settings;
            else
                return "--format takes header, json, csv or settings, not '" + v + "'";
            break;
        case 'o': o->output = v; break;
        case 'h': o->help = true; break;
        case kVersion: o->version = true; break;
        case ':': return std::string(argv[optind - 1]) + " needs a value";
        default: return platform::getopt_error(argv, optind, optopt, kShortOptions);
        }
        if (!wrong.empty())
            return wrong;
    }
    if (optind < argc)
        return "unexpected argument '" + std::string(argv[optind]) + "'";
    if (o->output && o->output->empty())
        return "-o needs a file name";
    if (o->from && o->from->empty())
        return "--from needs a file name";
    return {};
}

bool isJson(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '{';
}

// Read as Synthdesk's "Load settings..." reads it (only a regular file of a
// sane size, so a FIFO or a device never blocks the program), and refused
// with the text of its box: the failure, then the key and what was wrong.
// A JSON export of trxregs or Synthdesk is read back too: a file whose text
// starts with "{" is one.
bool readStart(const Options &o, trx5590::RegisterImage &img, trx5590::UiValues &ui)
{
    if (!o.from)
        return true;
    trx5590::SettingsLoadFailure failure;
    platform::ProfileFile file;
    const bool ok = file.load(*o.from) && isJson(file.text())
                        ? trx5590::loadRegisterJson(file.text(), img, ui, &failure)
                        : trx5590::loadSettings(*o.from, img, ui, &failure);
    if (!ok) {
        fail(std::string(trx5590::kLoadFailed));
        fail(failure.reason);
        return false;
    }
    return true;
}

// The mode and the three synthesizer fields, as the window takes them: the
// fields hold what the window showed before the change, with the given
// values typed over them. A mode change alone reruns the calculation with no
// field (as the Tx/Rx buttons do); with a field given, one calculation covers
// both, triggered by the crystal field when it was given, else by the channel.
bool applySynth(const Options &o, trx5590::RegisterImage &img)
{
    using trx5590::SynthField;
    const bool anyField = o.crystal || o.channel || o.pfd;
    if (!o.rx && !anyField)
        return true;
    const trx5590::SettingsView shown = trx5590::settingsView(img);
    const trx5590::SynthesizerInput input{o.crystal.value_or(shown.crystal),
                                          o.channel.value_or(shown.channel),
                                          o.pfd.value_or(shown.pfd)};
    if (o.rx)
        img.setRxMode(*o.rx ? 1 : 0);
    const SynthField trigger =
        !anyField ? SynthField::None : (o.crystal ? SynthField::Crystal : SynthField::RfChannel);
    const trx5590::SynthesizerResult result = trx5590::applySynthesizer(img, input, trigger);
    if (!result.ok()) {
        fail(result.status);
        return false;
    }
    return true;
}

// A regular file, or a new one, is replaced atomically, as Synthdesk's
// export writes it: a failed write leaves the old file as it was. Anything
// else (a terminal, a pipe, a device) is written in place and never removed.
bool writeText(const std::optional<std::string> &output, const std::string &text)
{
    if (!output || *output == "-") {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0) {
            fail("cannot write to standard output: " + platform::system_error_text(errno));
            return false;
        }
        return true;
    }
    struct stat st;
    if (::stat(output->c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        if (platform::replace_file(*output, text))
            return true;
        fail("cannot write '" + *output + "': " + platform::profile_error_text(errno));
        return false;
    }
    std::FILE *f = std::fopen(output->c_str(), "w");
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    if (f != nullptr && std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        fail("cannot write '" + *output + "': " + platform::system_error_text(err));
    return ok;
}

bool writeOutput(const Options &o, const trx5590::RegisterImage &img, const trx5590::UiValues &ui)
{
    const trx5590::ExportInputs inputs(ui, o.from.value_or(std::string()));
    using trx5590::ExportFormat;
    switch (o.format) {
    case Format::Settings:
        // To a file, as Synthdesk's "Save settings..." writes it: other lines
        // of an existing file are kept and the file is replaced atomically.
        if (o.output && *o.output != "-") {
            if (!trx5590::saveSettings(*o.output, img, ui)) {
                fail(std::string(trx5590::kSaveFailed) + " '" + *o.output +
                     "': " + platform::profile_error_text(errno));
                return false;
            }
            return true;
        }
        return writeText(o.output, trx5590::settingsText(img, ui));
    case Format::Json: return writeText(o.output, trx5590::registerJson(img, inputs));
    case Format::Csv: return writeText(o.output, trx5590::registerCsv(img, inputs));
    case Format::Header: break;
    }
    return writeText(o.output, trx5590::registerHeader(img, inputs, "trxregs " TRX_VERSION));
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (const std::string wrong = parseOptions(argc, argv, &o); !wrong.empty()) {
        fail(wrong);
        std::fputs(kUsage, stderr);
        std::fputs("Try 'trxregs --help' for more information.\n", stderr);
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (o.version) {
        std::puts("trxregs " TRX_VERSION);
        return 0;
    }

    // A fresh window: the start-up image and the typed "50" and "19".
    trx5590::RegisterImage img;
    trx5590::UiValues ui{50000.0, 19000.0};
    if (!readStart(o, img, ui) || !applySynth(o, img))
        return kExitRefused;
    // As the window refuses them: a value the registers cannot hold would be
    // written wrapped into another one.
    if (o.deviationKHz) {
        ui.desiredDeviationHz = *o.deviationKHz * 1000.0;
        if (const auto why = trx5590::deviationRefusal(img, ui.desiredDeviationHz)) {
            fail("--deviation " + formatArgument(*o.deviationKHz) + ": " + *why);
            return kExitRefused;
        }
        trx5590::setDesiredDeviation(img, ui.desiredDeviationHz);
    }
    if (o.rateKbps) {
        ui.dataRateBps = *o.rateKbps * 1000.0;
        if (const auto why = trx5590::dataRateRefusal(img, ui.dataRateBps)) {
            fail("--rate " + formatArgument(*o.rateKbps) + ": " + *why);
            return kExitRefused;
        }
        if (trx5590::setDataRate(img, ui.dataRateBps))
            fail(std::string(trx5590::kDataRateWarning));
    }
    return writeOutput(o, img, ui) ? 0 : kExitRefused;
}
