#pragma once

// Modulation, clock-divider, filter and correlator calculations, the list
// handlers of the modulation group and the "Advanced demodulator settings"
// dialog. Nothing here blocks; use from the thread that owns the image.
// Every main-window handler is followed by a refresh of the register boxes
// and of the settings view.

#include <trx5590/register_image.h>

#include <optional>
#include <string>
#include <string_view>

namespace trx5590 {

inline constexpr std::string_view kGaussianMessage = "Use direct register programming for Gaussian";
inline constexpr std::string_view kGaussianCaption = "GFSK/GOOK";
inline constexpr std::string_view kDataRateWarning =
    "Clock recovery frequency and (32 x data rate) are more than 3% different.  Excess jitter "
    "may result.";
inline constexpr std::string_view kDataRateCaption = "Data rate error";

// True for the positions whose selection first shows the Gaussian message
// box (kGaussianMessage, caption kGaussianCaption, OK): GFSK (1) and G-OOK (7).
bool needsGaussianNotice(int position);

// "Modulation scheme" list: FSK/GFSK select the correlator demodulator,
// OOK/ASK the ASK/OOK one, others leave it; then setModScheme(position) (an
// empty entry stores FSK). Nothing is recomputed. Returns
// needsGaussianNotice(position): show that box before refreshing. A negative
// position (no selection) changes nothing and returns false.
bool selectModulationScheme(RegisterImage &img, int position);
// "Demod type" list: setDemodType(position) (the empty fourth entry stores 0);
// nothing is recomputed. Negative positions are ignored.
void selectDemodType(RegisterImage &img, int position);
// "IF bandwidth" list: setIfBandwidth(position). Negative positions are ignored.
void selectIfBandwidth(RegisterImage &img, int position);

// The typed values the receiver's fields can hold, in the unit they are
// typed in (kHz, kbps) and as the window shows them (three decimals): every
// typed value from low to high, both included, is accepted.
struct EntryRange {
    double low = 0.0;
    double high = 0.0;
};

// Deviations whose code fits txDeviation (1 to 511 steps of PFD/16384) and
// whose correlator constant K gives a discriminatorBw that fits its 10 bits
// at the current demodulator clock. Empty when none does (a PFD that is not
// finite).
std::optional<EntryRange> deviationRange(const RegisterImage &img);
// Data rates whose clock-recovery divider fits cdrClkDivide (1 to 255 at the
// demodulator clock setDataRate picks for xtalHz and the demodulator type)
// and whose post-demodulator code fits postDemodBw.
std::optional<EntryRange> dataRateRange(const RegisterImage &img);

// Why setDesiredDeviation / setDataRate must not run for a value (in Hz,
// bit/s: the field's number x 1000): the text naming the range that works,
// for example "Data rate must be from 1.353 to 691.200 kbps with this crystal
// and demodulator type". Nothing when the value fits. 0, negative and
// non-finite values never fit.
std::optional<std::string> deviationRefusal(const RegisterImage &img, double deviationHz);
std::optional<std::string> dataRateRefusal(const RegisterImage &img, double rateBps);

// "Desired deviation" lost the focus, with the field's value in Hz (kHz x
// 1000; a negative value counts as 0): txDeviation = the nearest number of
// PFD/16384 steps, then updateCorrelator.
void setDesiredDeviation(RegisterImage &img, double deviationHz);

// Recomputes K = round(200000 / actual deviation), discriminatorBw (kept when
// the actual deviation is 0) and, for the correlator demodulator only,
// corrKOdd and rxDataInvert.
void updateCorrelator(RegisterImage &img);

// "Data rate" lost the focus, with the field's value in bit/s (kbps x 1000; a
// negative value counts as 0): sizes ifFilterDivide, bbOffsetClkDivide,
// demodClkDivide, cdrClkDivide and seqClkDivide from xtalHz, sets the
// post-demodulator filter to 0.75 x rate and updates the correlator. Returns
// true when the clock-recovery warning is due (kDataRateWarning, caption
// kDataRateCaption, OK): the recovered clock is more than 3% off 32 x rate,
// or the rate or the stored divider is 0. The settings stay either way.
bool setDataRate(RegisterImage &img, double rateBps);

// postDemodBw = round(bandwidth x 2048 x 3.141592654 / demodulator clock).
void setPostDemodBandwidth(RegisterImage &img, double bandwidthHz);

// Bandwidth in Hz of the current postDemodBw: code x D / 6433.981755392.
double postDemodBandwidthHz(const RegisterImage &img);

// What the "Advanced demodulator settings" dialog shows for an image.
struct AdvancedDemodView {
    // Group "Receiver clocks": each divider "%d", each clock beside it.
    std::string ifFilterDivider, ifFilterClock;    // "%.4f kHz"
    std::string bbOffsetDivider, bbOffsetClock;    // "%.4f MHz"
    std::string demodDivider, demodClock;          // "%.4f MHz"
    std::string cdrDivider, cdrClock;              // "%.4f kHz"
    std::string sequencerDivider, sequencerClock;  // "%.4f kHz"
    std::string actualBw;                          // "%.4f kHz"
    int lockMode = 0;                              // list selection (getDemodLockMode)
    bool lockDelayEnabled = false;                 // lock mode 6 only
    std::string lockDelay;                         // "%d" of demodLockDelay, or "n/a"
    std::string discriminatorBw;                   // "%d"
    std::string discriminatorClock;                // "%.3f kHz" of xtalHz / discriminatorBw
    bool afcEnabled = false;                       // FSK and GFSK only
    bool afcChecked = false;                       // afcEnable
    std::string afcCaption;                        // "On"/"Off", or "n/a" when disabled
};

AdvancedDemodView advancedDemodView(const RegisterImage &img);

// The dialog over an image that outlives it. Opening remembers postDemodBw,
// the lock mode, demodLockDelay, discriminatorBw and afcEnable for cancel().
// After every handler show view() again.
class AdvancedDemodDialog {
public:
    explicit AdvancedDemodDialog(RegisterImage &img);

    AdvancedDemodView view() const { return advancedDemodView(img_); }
    // Text for "Desired BW (3dB)" on opening: "%.4f" of the actual bandwidth in kHz.
    const std::string &initialDesiredBwText() const { return initialDesiredBw_; }

    // "Desired BW (3dB)" lost the focus (kHz): setPostDemodBandwidth; a text
    // that does not read as a finite number changes nothing. The edit keeps
    // the typed text.
    void enterDesiredBw(std::string_view kHzText);
    // Lock-mode list: setDemodLockMode(position); negative positions ignored.
    void selectLockMode(int position);
    // Bits-delay edit / "Discriminator BW" lost the focus: a decimal integer
    // as "%d" reads it goes into the field (truncated to its width); a text
    // that does not read as one changes nothing.
    void enterLockDelay(std::string_view text);
    void enterDiscriminatorBw(std::string_view text);
    // AFC check box.
    void setAfc(bool checked);

    // "Cancel": restores postDemodBw, lock mode, demodLockDelay (which brings
    // the shared bit 23 back), discriminatorBw and afcEnable, so R4, R6 and
    // R11 are exactly as on opening.
    void cancel();

private:
    RegisterImage &img_;
    std::string initialDesiredBw_;
    uint32_t savedPostDemodBw_, savedLockMode_, savedLockDelay_, savedDiscriminatorBw_,
        savedAfcEnable_;
};

}  // namespace trx5590
