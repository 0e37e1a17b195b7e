/*
 * Builds the texts for link state, register updates, register tooltips and the exit question from
 * the arguments alone. The tooltip takes its bit numbers from the field places in trx5590::fields,
 * so only the labels and the grouping by register are kept here. The update and not-connected
 * statuses share one helper for naming a single register or a range. Nothing here checks register
 * numbers, so callers pass valid ones.
 */
#include <synthdesk/window_text.h>

#include <platform/value_text.h>
#include <trx5590/register_image.h>

#include <initializer_list>

namespace synthdesk {

namespace {

// "register 4" or "registers 4-6".
std::string registerSpan(int first, int last)
{
    if (first == last)
        return platform::format_value("register %d", first);
    return platform::format_value("registers %d-%d", first, last);
}

// Pairs the label shown to the user with the field's position and width in the register word.
struct NamedField {
    const char *label;
    trx5590::FieldPlace place;
};

// The named fields by register, in bit order, as the window's controls call them.
std::initializer_list<NamedField> fieldsOf(int n)
{
    namespace f = trx5590::fields;
    // These lists must be static: returning an initializer_list copies only a reference to its
    // elements, so the array behind a local list would be gone before the caller's loop reads it.
    static const std::initializer_list<NamedField> kNone = {};
    static const std::initializer_list<NamedField> kR0 = {{"fractional N", f::fracN},
                                                          {"integer N", f::intN},
                                                          {"Rx mode", f::rxMode},
                                                          {"PLL on", f::pllEnable},
                                                          {"MUXOUT", f::muxout}};
    static const std::initializer_list<NamedField> kR1 = {
        {"reference divider R", f::rDivider},
        {"clock out", f::clkOutDivide},
        {"crystal oscillator on", f::xtalOscEnable},
        {"433-470 MHz band", f::lowBand},
        {"charge pump current", f::cpCurrent},
        {"VCO bias", f::vcoBias},
        {"VCO adjust", f::vcoAdjust},
        {"IF bandwidth", f::ifBandwidth}};
    static const std::initializer_list<NamedField> kR2 = {
        {"PA output stage on", f::paEnable},       {"mute PA until lock", f::mutePaUntilLock},
        {"modulation scheme", f::modScheme},       {"PA high level", f::paLevel},
        {"deviation (FSK, GFSK)", f::txDeviation}, {"PA low level (ASK, OOK)", f::paLevelLow},
        {"Tx data invert", f::txDataInvert},       {"PA bias", f::paBias}};
    static const std::initializer_list<NamedField> kR3 = {
        {"BB offset divider", f::bbOffsetClkDivide},
        {"demodulator divider", f::demodClkDivide},
        {"CDR divider", f::cdrClkDivide},
        {"sequencer divider", f::seqClkDivide}};
    static const std::initializer_list<NamedField> kR4 = {
        {"demodulator type", f::demodType},
        {"post-demodulator bandwidth", f::postDemodBw},
        {"lock delay", f::demodLockDelay},
        {"lock mode", f::demodLockMode}};
    static const std::initializer_list<NamedField> kR6 = {
        {"discriminator bandwidth", f::discriminatorBw},
        {"correlator K odd", f::corrKOdd},
        {"LNA bias", f::lnaBias},
        {"mixer linearity", f::mixerLinearity},
        {"IF filter divider", f::ifFilterDivide},
        {"Rx data invert", f::rxDataInvert}};
    static const std::initializer_list<NamedField> kR7 = {{"ADC mode", f::adcMode},
                                                          {"readback select", f::readbackSelect},
                                                          {"readback on", f::readbackEnable}};
    static const std::initializer_list<NamedField> kR11 = {{"AFC scaling", f::afcScaling},
                                                           {"AFC on", f::afcEnable}};
    switch (n) {
    case 0: return kR0;
    case 1: return kR1;
    case 2: return kR2;
    case 3: return kR3;
    case 4: return kR4;
    case 6: return kR6;
    case 7: return kR7;
    case 11: return kR11;
    // Registers without named fields, and numbers outside the known ones, get the empty list,
    // which the tooltip turns into its whole-word text.
    default: return kNone;
    }
}

}  // namespace

std::string registerToolTip(int n)
{
    std::string text = platform::format_value(
        "Register %d: a 32-bit word, \"0x\" and up to 8 hexadecimal digits or a decimal number "
        "up to 4294967295; bits 0-3 always hold %d.",
        n, n);
    const std::initializer_list<NamedField> named = fieldsOf(n);
    // Tested before the empty list, because register 5 has no entry in fieldsOf() and would
    // otherwise get the general whole-word sentence.
    if (n == 5) {
        text += " The receive sync word, edited as a whole.";
    } else if (named.size() == 0) {
        text += " No named fields: edited as a whole word.";
    } else {
        text += " Fields:";
        // The first field follows a space and later ones a comma and a space, so no separator is
        // left over before the full stop.
        const char *sep = " ";
        for (const NamedField &field : named) {
            // The width counts bits and the top bit is inclusive: position 4 with width 16 gives
            // bits 4-19. A width of 1 makes both ends equal and selects the single-bit wording.
            // The width must be at least 1.
            const unsigned low = field.place.pos, high = low + field.place.width - 1u;
            text += sep;
            text += field.label;
            text += low == high ? platform::format_value(" (bit %u)", low)
                                : platform::format_value(" (bits %u-%u)", low, high);
            sep = ", ";
        }
        text += ".";
    }
    return text;
}

std::string connectedText(uint16_t softwareVersion)
{
    // The high byte is the RPC version and the low byte the MAC version, so 0x0102 shows as
    // RPC=0x01, MAC=0x02.
    return platform::format_value("TRX5590 target board. (S/W versions  RPC=0x%02x, MAC=0x%02x)",
                                  static_cast<unsigned>(softwareVersion >> 8),
                                  static_cast<unsigned>(softwareVersion & 0xFFu));
}

std::string updatedRegisterStatus(int n)
{
    return platform::format_value("Updated register %d...", n);
}

std::string updateFailedStatus(int failed, int last)
{
    std::string text = platform::format_value("Failed to update register %d", failed);
    // With failed 3 and last 6 this adds "; registers 4-6 not written"; with last 4 it adds ";
    // register 4 not written". When the failed register was the last one, nothing is added.
    if (last > failed)
        text += "; " + registerSpan(failed + 1, last) + " not written";
    return text;
}

std::string notConnectedStatus(int first, int last)
{
    return "Not connected: " + registerSpan(first, last) + " not written";
}

std::string exitQuestion(const std::vector<int> &unwritten, bool settingsChanged)
{
    std::string text;
    if (!unwritten.empty()) {
        text = unwritten.size() == 1 ? "Register " : "Registers ";
        // Numbers appear in the order given, with " and " before the last one: 1, 4, 7 becomes "1,
        // 4 and 7", and 1, 4 becomes "1 and 4".
        for (size_t i = 0; i < unwritten.size(); ++i) {
            if (i > 0)
                text += i + 1 == unwritten.size() ? " and " : ", ";
            text += std::to_string(unwritten[i]);
        }
        text += unwritten.size() == 1 ? " has" : " have";
        text += " not been written to the chip";
        // With changed settings the sentence stays open here, and the ending shared with the
        // settings-only case closes it below.
        text += settingsChanged ? ", and the settings have changed" : ".";
    } else if (settingsChanged) {
        text = "The settings have changed";
    } else {
        // The empty string tells the caller that there is nothing to ask, so the closing question
        // must not be added to it.
        return {};
    }
    if (settingsChanged)
        text += " since they were last saved or loaded.";
    return text + "\n\nSave the settings before exiting?";
}

}  // namespace synthdesk
