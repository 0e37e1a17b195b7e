#include <trx5590/synthesizer.h>

#include <trx5590/field_text.h>

#include <platform/value_text.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace trx5590 {

namespace {

constexpr double kRxOffsetHz = 200000.0;
constexpr double kFracSteps = 32768.0;
constexpr double kAfcConstant = 8388608000.0;

// The field the user must change: the one just typed when the failed check
// depends on it, otherwise the one the check is about. Sending the focus to
// an untouched field instead would trap it there, since leaving that field
// reruns the same failing check.
SynthesizerResult reject(SynthField trigger, std::initializer_list<SynthField> involved,
                         SynthField named, std::string_view message)
{
    for (SynthField field : involved)
        if (field == trigger)
            return SynthesizerResult{trigger, std::string(message)};
    return SynthesizerResult{named, std::string(message)};
}

// A crystal or PFD field that still shows the text the window wrote for the
// image stands for the exact value behind it. "%.5f" rounds: with 33.1776 MHz
// and a reference divider of 7 the PFD shows as 4.73966, and that figure
// would fail the integer-multiple check on every later change of the channel
// or the mode, although the window itself accepted the setting.
struct FieldValue {
    double hz;
    bool exact;  // the image's own value, not the text
};

FieldValue fieldHz(const std::string &text, const std::string &shown, double exactHz)
{
    if (text == shown && std::isfinite(exactHz))
        return {exactHz, true};
    return {readFieldNumber(text) * 1000000.0, false};
}

// The calculation over frequencies in Hz; the PFD exact when it is the
// image's own or one computed as crystal / R.
SynthesizerResult applyHz(RegisterImage &img, double crystal, double channel,
                          const FieldValue &pfdField, SynthField trigger)
{
    const double pfd = pfdField.hz;

    uint32_t band;
    double minPfd;
    if (channel > 866000000.0 && channel < 940000000.0) {
        band = 0;
        minPfd = 2350000.0;
    } else if (channel > 433000000.0 && channel < 470000000.0) {
        band = 1;
        minPfd = 1200000.0;
    } else {
        return reject(trigger, {SynthField::RfChannel}, SynthField::RfChannel, kInvalidChannel);
    }
    if (pfd < minPfd)
        return reject(trigger, {SynthField::Pfd, SynthField::RfChannel}, SynthField::Pfd,
                      kPfdTooLow);
    double remainder = std::fmod(crystal, pfd);
    if (pfdField.exact) {
        // xtalHz / rDivider, rounded to a double, may lie a hair above the
        // true quotient, so that a whole multiple leaves almost a whole PFD.
        remainder = std::min(remainder, pfd - remainder);
    }
    if (remainder > 0.001)
        return reject(trigger, {SynthField::Crystal, SynthField::Pfd}, SynthField::Crystal,
                      kCrystalNotMultiple);
    if (crystal < pfd || crystal > kMaxCrystalHz)
        return reject(trigger, {SynthField::Crystal, SynthField::Pfd}, SynthField::Crystal,
                      kInvalidCrystal);

    const double r = roundHalfAway(crystal / pfd);
    if (r > 7.0)
        return reject(trigger, {SynthField::Crystal, SynthField::Pfd}, SynthField::Pfd,
                      kRDividerTooLarge);

    const double ratio = (img.getRxMode() ? channel - kRxOffsetHz : channel) / pfd;
    double n = std::trunc(ratio);
    double f = roundHalfAway((ratio - n) * kFracSteps);
    if (f >= kFracSteps) {
        // The exact divide ratio is the next integer.
        n += 1.0;
        f = 0.0;
    }
    if (n > 255.0)
        return reject(trigger, {SynthField::Pfd, SynthField::RfChannel}, SynthField::Pfd,
                      kIntNTooLarge);

    const double afc = roundHalfAway(kAfcConstant / crystal);

    if (trigger == SynthField::Crystal)
        img.xtalHz = crystal;
    img.setRDivider(wrapToWord(r));
    img.setFracN(wrapToWord(f));
    img.setIntN(wrapToWord(n));
    img.setLowBand(band);
    img.setAfcScaling(wrapToWord(afc));
    return SynthesizerResult{SynthField::None, std::string(kSynthChanged)};
}

}  // namespace

SynthesizerResult applySynthesizer(RegisterImage &img, const SynthesizerInput &input,
                                   SynthField trigger)
{
    const double crystal = fieldHz(input.crystalMHz, crystalText(img), img.xtalHz).hz;
    const double channel = readFieldNumber(input.channelMHz) * 1000000.0;
    return applyHz(img, crystal, channel, fieldHz(input.pfdMHz, pfdText(img), img.pfdHz()),
                   trigger);
}

std::optional<CrystalPfdOffer> offerPfdForCrystal(const RegisterImage &img,
                                                  const SynthesizerInput &input)
{
    const double crystal = fieldHz(input.crystalMHz, crystalText(img), img.xtalHz).hz;
    const double channel = readFieldNumber(input.channelMHz) * 1000000.0;
    const uint32_t current = img.getRDivider();
    for (uint32_t r : {current, 1u}) {
        if (r == 0)
            continue;
        const CrystalPfdOffer offer{crystal, crystal / r, r};
        RegisterImage trial = img;
        if (applyHz(trial, offer.crystalHz, channel, {offer.pfdHz, true}, SynthField::Crystal).ok())
            return offer;
    }
    return std::nullopt;
}

SynthesizerResult applyCrystalPfdOffer(RegisterImage &img, const SynthesizerInput &input,
                                       const CrystalPfdOffer &offer)
{
    return applyHz(img, offer.crystalHz, readFieldNumber(input.channelMHz) * 1000000.0,
                   {offer.pfdHz, true}, SynthField::Crystal);
}

std::string crystalPfdQuestion(const CrystalPfdOffer &offer)
{
    return platform::format_value("%s.\n\nSet the crystal to %.5f MHz and the PFD to %.5f MHz "
                                  "(reference divider %u) in one step?",
                                  std::string(kCrystalNotMultiple).c_str(),
                                  offer.crystalHz * 0.000001, offer.pfdHz * 0.000001,
                                  static_cast<unsigned>(offer.rDivider));
}

void stepFracN(RegisterImage &img, int delta)
{
    img.setFracN(img.getFracN() + static_cast<uint32_t>(delta));
}

ChargePumpDialog::ChargePumpDialog(RegisterImage &img)
    : img_(img), savedCpCurrent_(img.getCpCurrent()), savedRsetOhms_(img.RsetOhms)
{
}

int ChargePumpDialog::position() const { return static_cast<int>(img_.getCpCurrent()); }

std::string ChargePumpDialog::rsetText() const { return trx5590::rsetText(img_); }

std::string ChargePumpDialog::currentText() const { return chargePumpText(img_); }

bool ChargePumpDialog::enterRset(std::string_view text)
{
    // The whole text must be the number: "3600 ohms" or "36oo" is a typo, not 3600 or 36.
    float value = 0.0f;
    size_t end = 0;
    if (!platform::scan_float(text, &value, &end) || !std::isfinite(value) || value <= 0.0f)
        return false;
    while (end < text.size() && (text[end] == ' ' || (text[end] >= '\t' && text[end] <= '\r')))
        ++end;
    if (end != text.size())
        return false;
    img_.RsetOhms = static_cast<double>(value);
    return true;
}

bool ChargePumpDialog::step(int delta)
{
    const long code = static_cast<long>(img_.getCpCurrent()) + delta;
    if (code < 0 || code > 3)
        return false;
    img_.setCpCurrent(static_cast<uint32_t>(code));
    return true;
}

void ChargePumpDialog::cancel()
{
    img_.setCpCurrent(savedCpCurrent_);
    img_.RsetOhms = savedRsetOhms_;
}

}  // namespace trx5590
