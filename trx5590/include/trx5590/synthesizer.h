#pragma once

// The synthesizer calculation of the "PLL Options" group, the fractional-N
// steps and the "Charge pump current" dialog, as functions over the register
// image. Nothing here blocks; use from the thread that owns the image.

#include <trx5590/register_image.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trx5590 {

// The three typed fields of the group. SynthField::None means "no field"
// (the trigger of the Tx/Rx radio buttons).
enum class SynthField { None, Crystal, RfChannel, Pfd };

// The field texts as typed, in MHz; read with readFieldNumber (so an
// unreadable text counts as 0). A crystal or PFD text that is still the one
// the window shows for the image (crystalText, pfdText) counts as the exact
// value it was rounded from (xtalHz, pfdHz), when that value is finite; such
// a PFD passes the multiple check when the crystal lies within 0.001 Hz of
// a whole multiple on either side, since the division that made it rounds.
struct SynthesizerInput {
    std::string crystalMHz;
    std::string channelMHz;
    std::string pfdMHz;
};

// The highest crystal frequency the chip takes, in Hz.
inline constexpr double kMaxCrystalHz = 40000000.0;

// Status texts of applySynthesizer.
inline constexpr std::string_view kSynthChanged = "Synth settings changed successfully";
inline constexpr std::string_view kInvalidChannel = "Invalid RF channel frequency";
inline constexpr std::string_view kPfdTooLow = "PFD frequency too low to achieve lock";
inline constexpr std::string_view kCrystalNotMultiple =
    "Crystal frequency must be an integer multiple of PFD frequency";
inline constexpr std::string_view kInvalidCrystal = "Invalid crystal frequency";
// Our own checks: the reference divider is 3 bits and the integer part of the
// divide ratio 8 bits; storing a truncated value would silently program a
// different frequency.
inline constexpr std::string_view kRDividerTooLarge =
    "PFD frequency too low for this crystal: the reference divider can be at most 7";
inline constexpr std::string_view kIntNTooLarge =
    "PFD frequency too low for this channel: the integer divide ratio can be at most 255";

struct SynthesizerResult {
    // The field to reject (status text in the status line, focus back to the
    // field with its text selected, warning beep); None when accepted.
    SynthField rejected = SynthField::None;
    // The rejection message, or kSynthChanged on success.
    std::string status;
    bool ok() const { return rejected == SynthField::None; }
};

// Runs the calculation for the typed fields; trigger is the field that lost
// the focus, or None after the Tx/Rx buttons set rxMode. Checks, in this order
// (the first failure is reported and nothing changes, xtalHz included), with
// the fields each depends on and the field rejected when the trigger is not
// one of them:
//   channel not strictly inside 866-940 MHz or 433-470 MHz  channel       -> RfChannel, kInvalidChannel
//   PFD below 2.35 MHz (high band) / 1.2 MHz (low band)     PFD, channel  -> Pfd, kPfdTooLow
//   fmod(crystal, PFD) > 0.001 Hz                           crystal, PFD  -> Crystal, kCrystalNotMultiple
//   crystal below the PFD or above 40 MHz                   crystal, PFD  -> Crystal, kInvalidCrystal
//   round(crystal / PFD) above 7                            crystal, PFD  -> Pfd, kRDividerTooLarge
//   integer part of the divide ratio above 255              PFD, channel  -> Pfd, kIntNTooLarge
// When the trigger is one of the fields a failed check depends on, the
// trigger is rejected: the user just typed it and can change it back.
// On success: xtalHz takes the crystal only when trigger is Crystal; then
// rDivider, fracN, intN (a fraction rounding to 32768 carries into intN),
// lowBand and afcScaling (from the crystal field) are stored. The caller then
// refreshes the register boxes and the settings view and shows status.
SynthesizerResult applySynthesizer(RegisterImage &img, const SynthesizerInput &input,
                                   SynthField trigger);

// When a typed crystal is no whole multiple of the PFD, the window offers to
// set the PFD to the frequency that crystal gives with the current reference
// divider, or with R = 1 when that one does not go through (below the band's
// lowest PFD, say). An offer is made only when applying it succeeds.
struct CrystalPfdOffer {
    double crystalHz = 0.0;
    double pfdHz = 0.0;  // crystalHz / rDivider
    uint32_t rDivider = 1;
};
inline constexpr std::string_view kCrystalPfdCaption = "Crystal frequency";

// The offer for the typed fields (the crystal as typed, the channel as
// shown); nothing when neither divider works.
std::optional<CrystalPfdOffer> offerPfdForCrystal(const RegisterImage &img,
                                                  const SynthesizerInput &input);
// Yes in the question: the calculation with the crystal and the offered PFD
// at once, as if the crystal field had triggered it (xtalHz takes it).
SynthesizerResult applyCrystalPfdOffer(RegisterImage &img, const SynthesizerInput &input,
                                       const CrystalPfdOffer &offer);
// The question (Yes/No): the refusal text, then "Set the crystal to
// 10.00000 MHz and the PFD to 2.50000 MHz (reference divider 4) in one step?".
std::string crystalPfdQuestion(const CrystalPfdOffer &offer);

// "+" (delta 1) and "-" (delta -1) beside "Fractional N": fracN wraps within
// its 15 bits; intN is not touched.
void stepFracN(RegisterImage &img, int delta);

// The "Charge pump current" dialog over an image that outlives it. Opening
// remembers cpCurrent and RsetOhms for cancel().
class ChargePumpDialog {
public:
    explicit ChargePumpDialog(RegisterImage &img);

    // Position of the up-down control: cpCurrent.
    int position() const;
    // "%.0f" of RsetOhms; the "%.3f mA" charge-pump text.
    std::string rsetText() const;
    std::string currentText() const;

    // "Rset" lost the focus: the whole text (blanks around it allowed) must be
    // a single-precision decimal number above 0; then RsetOhms takes it and
    // true is returned (show both texts again). Otherwise false: nothing
    // changes, the field gets the focus back with its text selected and beeps.
    bool enterRset(std::string_view text);

    // Up-down control moved by delta: false (the control must not move) when
    // the new code would leave 0-3, else cpCurrent takes it and true.
    bool step(int delta);

    // "Cancel": restores the remembered cpCurrent and RsetOhms. "OK" needs no
    // call. Either way the main window then refreshes.
    void cancel();

private:
    RegisterImage &img_;
    uint32_t savedCpCurrent_;
    double savedRsetOhms_;
};

}  // namespace trx5590
