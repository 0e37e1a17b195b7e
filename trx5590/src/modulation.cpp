/*
 * Turns modulation choices, desired deviation and data rate into register codes, and register
 * codes back into the texts of the advanced demodulator dialog. The shared state is the
 * RegisterImage passed in: setters write it, and later steps read the stored, rounded codes back.
 * deviationRefusal and dataRateRefusal repeat the setters' arithmetic without storing anything, so
 * a value can be judged beforehand; the setters themselves refuse nothing. The correlator settings
 * depend on deviation, demodulator clock and demodulator type, so setDesiredDeviation and
 * setDataRate both run updateCorrelator once their own codes are stored.
 */
#include <trx5590/modulation.h>

#include <trx5590/field_text.h>

#include <platform/value_text.h>

#include <cmath>

namespace trx5590 {

namespace {

constexpr double kDeviationSteps = 16384.0;
constexpr double kCorrelatorReference = 200000.0;
constexpr double kDiscriminatorFactor = 0.00000125;
constexpr double kIfFilterFactor = 0.00002;
constexpr double kSequencerFactor = 0.00001;
constexpr double kSequencerFactorAskOok = 0.000025;
constexpr double kOversampling = 32.0;
constexpr double kClockTolerance = 0.03;
constexpr double kPostDemodShare = 0.75;
// 2048 x pi, with pi truncated as the chip's documentation gives it.
constexpr double kFilterScale = 2048.0 * 3.141592654;

// Expects a whole number. NaN and infinity count as not odd, because fmod then gives NaN, which
// compares unequal to 1.
bool isOdd(double integral) { return std::fabs(std::fmod(integral, 2.0)) == 1.0; }

constexpr double kMaxTxDeviationCode = 511.0;
constexpr double kMaxDiscriminatorBw = 1023.0;
constexpr double kMaxCdrClkDivide = 255.0;
constexpr double kMaxPostDemodBw = 1023.0;

// The demodulator clock divider setDataRate stores for a crystal.
uint32_t demodDividerFor(double xtalHz, uint32_t demodType)
{
    // Each threshold lies 1 Hz below a whole number of MHz, so a crystal of exactly 12 MHz already
    // takes the larger divider: 3 here, 2 for the linear and correlator types.
    if (demodType != kLinearDemod && demodType != kCorrelatorDemod)
        return xtalHz > 17999999.0 ? 4 : xtalHz > 11999999.0 ? 3 : xtalHz > 5999999.0 ? 2 : 1;
    return xtalHz > 23999999.0 ? 3 : xtalHz > 11999999.0 ? 2 : 1;
}

// Mirrors setDesiredDeviation and updateCorrelator on values not yet stored, so the arithmetic
// must stay the same in all three. K comes from the rounded code, not from the deviation asked
// for.
bool deviationFits(const RegisterImage &img, double deviationHz)
{
    if (!(deviationHz > 0.0) || !std::isfinite(deviationHz))
        return false;
    const double step = img.pfdHz() / kDeviationSteps;
    const double code = roundHalfAway(quotient(deviationHz, step));
    if (!(code >= 1.0 && code <= kMaxTxDeviationCode))
        return false;
    const double k = roundHalfAway(kCorrelatorReference / (code * step));
    return roundHalfAway(img.demodClockHz() * k * kDiscriminatorFactor) <= kMaxDiscriminatorBw;
}

// Uses the divider setDataRate would store, not the one now in the image, so the answer holds even
// when the demodulator type has changed since the last data rate was set.
bool dataRateFits(const RegisterImage &img, double rateBps)
{
    if (!(rateBps > 0.0) || !std::isfinite(rateBps))
        return false;
    const double d = img.xtalHz / demodDividerFor(img.xtalHz, img.getDemodType());
    const double cdr = roundHalfAway(d / (kOversampling * rateBps));
    if (!(cdr >= 1.0 && cdr <= kMaxCdrClkDivide))
        return false;
    // At the highest rate the clock divider allows, D / 16, this code is 0.75 x 6433.98 / 16,
    // about 302, so in practice the divider sets the upper limit.
    return roundHalfAway(kPostDemodShare * rateBps * kFilterScale / d) <= kMaxPostDemodBw;
}

// The three-decimal value of a field (kHz or kbps) nearest to the exact
// bound on the side that fits, judged as the window judges the typed text.
double shownBound(double exactUnits, int direction, bool (*fits)(const RegisterImage &, double),
                  const RegisterImage &img)
{
    // Rounds into the range: up for the low bound (direction 1), down for the high one (-1).
    double shown = direction > 0 ? std::ceil(exactUnits * 1000.0) / 1000.0
                                 : std::floor(exactUnits * 1000.0) / 1000.0;
    // An exact bound may itself round to a code that does not fit, so the value moves inward by
    // 0.001 at a time. After three failures the last value is returned untested; checkedRange
    // tests it again.
    for (int tries = 0; tries < 3; ++tries) {
        const double typed = readFieldNumber(platform::format_value("%.3f", shown));
        if (fits(img, typed * 1000.0))
            break;
        shown += direction * 0.001;
    }
    return shown;
}

std::optional<EntryRange> checkedRange(const RegisterImage &img, double lowHz, double highHz,
                                       bool (*fits)(const RegisterImage &, double))
{
    // A crystal of 0 makes both data rate bounds 0 and ends here.
    if (!std::isfinite(lowHz) || !std::isfinite(highHz) || !(lowHz < highHz))
        return std::nullopt;
    EntryRange r{shownBound(lowHz * 0.001, 1, fits, img),
                 shownBound(highHz * 0.001, -1, fits, img)};
    if (!(r.low <= r.high) || !fits(img, r.low * 1000.0) || !fits(img, r.high * 1000.0))
        return std::nullopt;
    return r;
}

}  // namespace

std::optional<EntryRange> deviationRange(const RegisterImage &img)
{
    const double step = img.pfdHz() / kDeviationSteps;
    if (!std::isfinite(step) || !(step > 0.0))
        return std::nullopt;
    // K, and with it the discriminator code, falls as the deviation grows:
    // the codes that fit are the ones from the first that does up to 511.
    for (double code = 1.0; code <= kMaxTxDeviationCode; code += 1.0)
        if (deviationFits(img, code * step))
            return checkedRange(img, (code - 0.5) * step, (kMaxTxDeviationCode + 0.5) * step,
                                deviationFits);
    return std::nullopt;
}

// A 10 MHz crystal with the correlator demodulator has D = 10 MHz, so the range is 1.224 to
// 625.000 kbps.
std::optional<EntryRange> dataRateRange(const RegisterImage &img)
{
    const double d = img.xtalHz / demodDividerFor(img.xtalHz, img.getDemodType());
    // The divider rounds: D / (32 x rate) from 0.5 up to (not including) 255.5.
    return checkedRange(img, d / (kOversampling * (kMaxCdrClkDivide + 0.5)),
                        d / (kOversampling * 0.5), dataRateFits);
}

std::optional<std::string> deviationRefusal(const RegisterImage &img, double deviationHz)
{
    if (deviationFits(img, deviationHz))
        return std::nullopt;
    if (const std::optional<EntryRange> r = deviationRange(img))
        return platform::format_value(
            "Desired deviation must be from %.3f to %.3f kHz with this crystal and PFD", r->low,
            r->high);
    return std::string("No deviation fits the registers with this crystal and PFD");
}

std::optional<std::string> dataRateRefusal(const RegisterImage &img, double rateBps)
{
    if (dataRateFits(img, rateBps))
        return std::nullopt;
    if (const std::optional<EntryRange> r = dataRateRange(img))
        return platform::format_value(
            "Data rate must be from %.3f to %.3f kbps with this crystal and demodulator type",
            r->low, r->high);
    return std::string("No data rate fits the receiver's clock dividers with this crystal");
}

bool needsGaussianNotice(int position)
{
    return position == static_cast<int>(kGfsk) || position == static_cast<int>(kGook);
}

// FSK and GFSK bring the correlator, OOK and ASK their own demodulator type; another scheme, GOOK
// included, keeps the current one. The clock dividers that depend on the type are not recalculated
// here. Returns whether the Gaussian notice is due.
bool selectModulationScheme(RegisterImage &img, int position)
{
    if (position < 0)
        return false;
    const uint32_t code = static_cast<uint32_t>(position);
    if (code == kFsk || code == kGfsk)
        img.setDemodType(kCorrelatorDemod);
    else if (code == kOok || code == kAsk)
        img.setDemodType(kAskOokDemod);
    img.setModScheme(code);
    return needsGaussianNotice(position);
}

void selectDemodType(RegisterImage &img, int position)
{
    if (position >= 0)
        img.setDemodType(static_cast<uint32_t>(position));
}

void selectIfBandwidth(RegisterImage &img, int position)
{
    if (position >= 0)
        img.setIfBandwidth(static_cast<uint32_t>(position));
}

// Negative values and NaN count as 0. With a 10 MHz PFD, 50000 Hz is 81.92 steps, stored as 82, an
// actual deviation of about 50049 Hz.
void setDesiredDeviation(RegisterImage &img, double deviationHz)
{
    if (!(deviationHz > 0.0))
        deviationHz = 0.0;
    const double step = img.pfdHz() / kDeviationSteps;
    // A zero PFD (crystal 0) gives a non-finite quotient; wrapToWord stores 0
    // for it.
    img.setTxDeviation(wrapToWord(roundHalfAway(quotient(deviationHz, step))));
    updateCorrelator(img);
}

// Works from the stored deviation code, so that must be set first. At deviation 0 the
// discriminator code keeps its old value and K counts as 0, which clears both correlator bits.
void updateCorrelator(RegisterImage &img)
{
    const double actual = img.getTxDeviation() * img.pfdHz() / kDeviationSteps;
    double k = 0.0;
    if (actual > 0.0) {
        k = roundHalfAway(kCorrelatorReference / actual);
        img.setDiscriminatorBw(
            wrapToWord(roundHalfAway(img.demodClockHz() * k * kDiscriminatorFactor)));
    }
    // The discriminator code above is refreshed for every demodulator type; the two bits below
    // belong to the correlator alone.
    if (img.getDemodType() != kCorrelatorDemod)
        return;
    // Even K inverts the data when K / 2 is odd, odd K when (K + 1) / 2 is odd: K = 1, 2, 5 and 6
    // invert, 3, 4, 7 and 8 do not.
    if (!isOdd(k)) {
        img.setCorrKOdd(0);
        img.setRxDataInvert(isOdd(k / 2.0) ? 1 : 0);
    } else {
        img.setCorrKOdd(1);
        img.setRxDataInvert(isOdd((k + 1.0) / 2.0) ? 1 : 0);
    }
}

// Returns true when the receive clock misses 32 x rate by more than 3%, or no clock can be
// derived. With D = 10 MHz, 19200 bit/s gives divider 16 and an error of 1.7%, so false; 100000
// bit/s gives 3 and 4.2%, so true.
bool setDataRate(RegisterImage &img, double rateBps)
{
    if (!(rateBps > 0.0))
        rateBps = 0.0;
    const double x = img.xtalHz;

    img.setIfFilterDivide(wrapToWord(roundHalfAway(x * kIfFilterFactor)));
    // Strict limits, unlike the demodulator divider's: exactly 8 MHz still gives 0 and exactly 16
    // MHz gives 1.
    img.setBbOffsetClkDivide(x > 16000000.0 ? 2 : x > 8000000.0 ? 1 : 0);

    const uint32_t demodType = img.getDemodType();
    const uint32_t divider = demodDividerFor(x, demodType);
    // Must be stored before the post-demodulator bandwidth and correlator are set, since both read
    // the demodulator clock through the image.
    img.setDemodClkDivide(divider);

    const double d = x / divider;
    const double target = kOversampling * rateBps;
    // A rate of 0 would make the quotient infinite; the divider is 0 then.
    img.setCdrClkDivide(target > 0.0 ? wrapToWord(roundHalfAway(d / target)) : 0u);

    double s =
        roundHalfAway(x * (demodType == kAskOokDemod ? kSequencerFactorAskOok : kSequencerFactor));
    // Capped instead of wrapped: a 16 MHz crystal with the ASK/OOK demodulator would give 400.
    if (s > 255.0)
        s = 255.0;
    img.setSeqClkDivide(wrapToWord(s));

    setPostDemodBandwidth(img, kPostDemodShare * rateBps);
    updateCorrelator(img);

    const uint32_t cdr = img.getCdrClkDivide();
    // Also keeps the error calculation from dividing by zero.
    if (target <= 0.0 || cdr == 0)
        return true;
    const double error = std::fabs((d / cdr - target) / target);
    return !(error <= kClockTolerance);
}

// Rounding loses precision: 14400 Hz at a 10 MHz demodulator clock is 9.26, stored as 9, and
// postDemodBandwidthHz reads that back as about 13988 Hz.
void setPostDemodBandwidth(RegisterImage &img, double bandwidthHz)
{
    img.setPostDemodBw(
        wrapToWord(roundHalfAway(quotient(bandwidthHz * kFilterScale, img.demodClockHz()))));
}

double postDemodBandwidthHz(const RegisterImage &img)
{
    return img.getPostDemodBw() * img.demodClockHz() / kFilterScale;
}

AdvancedDemodView advancedDemodView(const RegisterImage &img)
{
    using platform::format_value;
    AdvancedDemodView v;
    const double x = img.xtalHz;
    const double d = img.demodClockHz();
    const uint32_t ifDiv = img.getIfFilterDivide();
    const uint32_t bbDiv = img.getBbOffsetClkDivide();
    const uint32_t demodDiv = img.getDemodClkDivide();
    const uint32_t cdrDiv = img.getCdrClkDivide();
    const uint32_t seqDiv = img.getSeqClkDivide();
    const uint32_t discBw = img.getDiscriminatorBw();

    v.ifFilterDivider = format_value("%d", static_cast<int>(ifDiv));
    v.ifFilterClock = format_value("%.4f kHz", quotient(x, ifDiv) * 0.001);
    v.bbOffsetDivider = format_value("%d", static_cast<int>(bbDiv));
    v.bbOffsetClock = format_value("%.4f MHz", quotient(x, bbDiv) * 0.000001);
    v.demodDivider = format_value("%d", static_cast<int>(demodDiv));
    v.demodClock = format_value("%.4f MHz", d * 0.000001);
    v.cdrDivider = format_value("%d", static_cast<int>(cdrDiv));
    v.cdrClock = format_value("%.4f kHz", quotient(d, cdrDiv) * 0.001);
    v.sequencerDivider = format_value("%d", static_cast<int>(seqDiv));
    v.sequencerClock = format_value("%.4f kHz", quotient(x, seqDiv) * 0.001);
    v.actualBw = format_value("%.4f kHz", postDemodBandwidthHz(img) * 0.001);

    v.lockMode = static_cast<int>(img.getDemodLockMode());
    // The delay stored in the image is kept in other modes; only its text becomes "n/a".
    v.lockDelayEnabled = v.lockMode == 6;
    v.lockDelay = v.lockDelayEnabled ? format_value("%d", static_cast<int>(img.getDemodLockDelay()))
                                     : std::string("n/a");
    v.discriminatorBw = format_value("%d", static_cast<int>(discBw));
    v.discriminatorClock = format_value("%.3f kHz", quotient(x, discBw) * 0.001);

    const uint32_t scheme = img.getModScheme();
    // afcChecked still reports the stored bit when the scheme makes the caption "n/a".
    v.afcEnabled = scheme == kFsk || scheme == kGfsk;
    v.afcChecked = img.getAfcEnable() != 0;
    v.afcCaption = !v.afcEnabled ? "n/a" : v.afcChecked ? "On" : "Off";
    return v;
}

// Keeps a reference, so the image must outlive the dialog. Edits go straight into the image; the
// codes saved here are what cancel() puts back.
AdvancedDemodDialog::AdvancedDemodDialog(RegisterImage &img)
    : img_(img),
      initialDesiredBw_(platform::format_value("%.4f", postDemodBandwidthHz(img) * 0.001)),
      savedPostDemodBw_(img.getPostDemodBw()), savedLockMode_(img.getDemodLockMode()),
      savedLockDelay_(img.getDemodLockDelay()), savedDiscriminatorBw_(img.getDiscriminatorBw()),
      savedAfcEnable_(img.getAfcEnable())
{
}

void AdvancedDemodDialog::enterDesiredBw(std::string_view kHzText)
{
    // Unreadable text leaves the bandwidth alone; readFieldNumber would have turned it into 0.
    if (const std::optional<double> khz = scanFiniteNumber(kHzText))
        setPostDemodBandwidth(img_, *khz * 1000.0);
}

void AdvancedDemodDialog::selectLockMode(int position)
{
    if (position >= 0)
        img_.setDemodLockMode(static_cast<uint32_t>(position));
}

void AdvancedDemodDialog::enterLockDelay(std::string_view text)
{
    int32_t v = 0;
    if (platform::scan_int(text, &v))
        img_.setDemodLockDelay(static_cast<uint32_t>(v));
}

void AdvancedDemodDialog::enterDiscriminatorBw(std::string_view text)
{
    int32_t v = 0;
    if (platform::scan_int(text, &v))
        img_.setDiscriminatorBw(static_cast<uint32_t>(v));
}

void AdvancedDemodDialog::setAfc(bool checked) { img_.setAfcEnable(checked ? 1 : 0); }

// Restores the register codes themselves, not the displayed kHz, so no rounding creeps in. A new
// field edited by this dialog must be saved and restored here too.
void AdvancedDemodDialog::cancel()
{
    img_.setPostDemodBw(savedPostDemodBw_);
    img_.setDemodLockMode(savedLockMode_);
    img_.setDemodLockDelay(savedLockDelay_);
    img_.setDiscriminatorBw(savedDiscriminatorBw_);
    img_.setAfcEnable(savedAfcEnable_);
}

}  // namespace trx5590
