/*
 * Turns a register image into the texts, on/off flags and list positions of a settings window.
 * settingsView reads the image and changes nothing in it, so a view taken before a register change
 * is stale. Values that do not apply to the current scheme become "n/a".
 */
#include <trx5590/settings_view.h>

#include <trx5590/modulation.h>

#include <platform/value_text.h>

namespace trx5590 {

namespace {

CheckView check(uint32_t bit) { return CheckView{bit != 0, bit ? "On" : "Off"}; }

LevelView level(bool enabled, uint32_t code)
{
    // The code is kept although the text is "n/a", so a disabled level still has its position.
    if (!enabled)
        return LevelView{false, code, "n/a"};
    return LevelView{true, code, paLevelText(code)};
}

}  // namespace

double channelHz(const RegisterImage &img)
{
    // The fraction counts in 1/32768 of the PFD. Receive mode adds back the 200 kHz that applyHz
    // takes off before it computes the dividers.
    double hz = img.pfdHz() * (img.getIntN() + img.getFracN() / 32768.0);
    if (img.getRxMode())
        hz += 200000.0;
    return hz;
}

SettingsView settingsView(const RegisterImage &img)
{
    using platform::format_value;
    SettingsView v;
    const double pfd = img.pfdHz();
    const double d = img.demodClockHz();

    v.rxMode = img.getRxMode() != 0;
    v.crystal = crystalText(img);
    v.channel = format_value("%.5f", channelHz(img) * 0.000001);
    v.pfd = pfdText(img);
    v.fracN = format_value("%d", static_cast<int>(img.getFracN()));
    v.chargePump = chargePumpText(img);

    v.crystalOscillator = check(img.getXtalOscEnable());
    v.muxout = static_cast<int>(img.getMuxout());
    v.clockOut = static_cast<int>(img.getClkOutDivide());
    v.txDataInvert = check(img.getTxDataInvert());
    v.pll = check(img.getPllEnable());
    v.paOutputStage = check(img.getPaEnable());
    v.mutePaUntilLock = check(img.getMutePaUntilLock());

    const uint32_t scheme = img.getModScheme();
    const bool amplitude = scheme == kAsk || scheme == kOok;
    v.modulationScheme = static_cast<int>(scheme);
    v.desiredDeviationEnabled = !amplitude;
    // One step is PFD / 16384: at 11.0592 MHz that is 675 Hz, so code 74 shows as 49.950 kHz.
    v.actualDeviation = amplitude
                            ? std::string("n/a")
                            : format_value("%.3f", img.getTxDeviation() * (pfd / 16384.0) * 0.001);
    v.demodBw = format_value("%.3f", postDemodBandwidthHz(img) * 0.001);
    v.rxClk = format_value("%.3f", quotient(d, img.getCdrClkDivide() * 32.0) * 0.001);

    v.demodType = static_cast<int>(img.getDemodType());
    const uint32_t ifBw = img.getIfBandwidth();
    // Code 3 stands for no bandwidth, hence -1 for no list position.
    v.ifBandwidth = ifBw == 3 ? -1 : static_cast<int>(ifBw);

    const bool paOn = img.getPaEnable() != 0;
    // OOK shows just the low level, ASK both, the other schemes just the high one.
    v.lowLevel = level(paOn && amplitude, img.getPaLevelLow());
    v.highLevel = level(paOn && scheme != kOok, img.getPaLevel());

    const bool inverted = img.getRxDataInvert() != 0;
    v.highLabel = inverted ? "(=0)" : "(=1)";
    v.lowLabel = inverted ? "(=1)" : "(=0)";
    return v;
}

}  // namespace trx5590
