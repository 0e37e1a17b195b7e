#pragma once

// Everything the main window shows of the register image besides the
// register boxes, computed in one place so the window only copies texts and
// states into its widgets. Pure; use from the thread that owns the image.

#include <trx5590/register_image.h>

#include <cstdint>
#include <string>

namespace trx5590 {

struct CheckView {
    bool checked = false;
    std::string caption;  // "On" when checked, "Off" otherwise
};

struct LevelView {
    bool enabled = false;
    uint32_t position = 0;  // the field's code; move the slider only while enabled
    std::string text;       // "%.2f dBm" of the level, or "n/a" when disabled
};

// The values in the order the window sets them. Frequencies in MHz, others
// in kHz; a zero divider in the image shows as "inf" (or "nan").
struct SettingsView {
    bool rxMode = false;     // Tx/Rx radio selection (push it last)
    std::string crystal;     // "%.5f"
    std::string channel;     // "%.5f", 200 kHz above the synthesizer in Rx
    std::string pfd;         // "%.5f"
    std::string fracN;       // "%d"
    std::string chargePump;  // "%.3f mA"
    CheckView crystalOscillator;
    int muxout = 0;  // list selections
    int clockOut = 0;
    CheckView txDataInvert;
    CheckView pll;
    CheckView paOutputStage;
    CheckView mutePaUntilLock;
    int modulationScheme = 0;
    bool desiredDeviationEnabled = false;  // false for ASK and OOK
    std::string actualDeviation;           // "%.3f", or "n/a" for ASK and OOK
    std::string demodBw;                   // "%.3f"
    std::string rxClk;                     // "%.3f"
    int demodType = 0;
    int ifBandwidth = 0;    // -1 for code 3, which the list does not offer
    LevelView highLevel;    // off for OOK and while the PA is off
    LevelView lowLevel;     // on for ASK and OOK while the PA is on
    std::string highLabel;  // "(=1)" and "(=0)", swapped when rxDataInvert is 1
    std::string lowLabel;
};

SettingsView settingsView(const RegisterImage &img);

// Channel frequency in Hz shown for the image: PFD x (intN + fracN / 32768),
// plus 200 kHz in receive mode.
double channelHz(const RegisterImage &img);

}  // namespace trx5590
