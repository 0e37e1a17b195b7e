/*
 * Turns the deviation, data rate and demodulator choices into fields of the register image, and
 * those fields back into display texts. A new data rate recomputes the clock dividers from the
 * crystal first, then the post-demodulator bandwidth and the correlator fields that depend on
 * them; a new deviation updates the correlator fields too. The dialog class writes its edits
 * straight into the image and remembers five fields at construction so that cancel() can restore
 * them.
 */
#include <trx5590/modulation.h>

#include <trx5590/field_text.h>

#include <platform/profile.h>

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

// Expects a whole number. fmod keeps the sign of its argument, so fabs is needed for -3 to count
// as odd.
bool isOdd(double integral) { return std::fabs(std::fmod(integral, 2.0)) == 1.0; }

}  // namespace

bool needsGaussianNotice(int position)
{
    return position == static_cast<int>(kGfsk) || position == static_cast<int>(kGook);
}

bool selectModulationScheme(RegisterImage &img, int position)
{
    if (position < 0)
        return false;
    const uint32_t code = static_cast<uint32_t>(position);
    // The demodulator follows the scheme: the correlator for FSK and GFSK, the ASK/OOK one for OOK
    // and ASK. GOOK keeps the demodulator already selected.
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

void setDesiredDeviation(RegisterImage &img, double deviationHz)
{
    // Written as a negated comparison so that NaN becomes 0 as well as negative values.
    if (!(deviationHz > 0.0))
        deviationHz = 0.0;
    // One code is PFD / 16384. With a PFD of 3.6864 MHz that is 225 Hz, so 10000 Hz rounds to code
    // 44, an actual deviation of 9900 Hz.
    const double step = img.pfdHz() / kDeviationSteps;
    // A zero PFD (crystal 0) gives a non-finite quotient; wrapToWord stores 0
    // for it.
    img.setTxDeviation(wrapToWord(roundHalfAway(quotient(deviationHz, step))));
    // Must follow the store above, because the correlator is computed from the rounded deviation
    // in the image and not from the one asked for.
    updateCorrelator(img);
}

void updateCorrelator(RegisterImage &img)
{
    // A deviation of 0, or a NaN from a non-finite PFD, fails the test below: the discriminator
    // bandwidth then stays as it was and k remains 0, which counts as even.
    const double actual = img.getTxDeviation() * img.pfdHz() / kDeviationSteps;
    double k = 0.0;
    if (actual > 0.0) {
        // For 9900 Hz, 200000 / 9900 = 20.2 gives k = 20; a demodulator clock of 5.5296 MHz then
        // gives 5529600 x 20 x 0.00000125 = 138.24, stored as 138.
        k = roundHalfAway(kCorrelatorReference / actual);
        img.setDiscriminatorBw(
            wrapToWord(roundHalfAway(img.demodClockHz() * k * kDiscriminatorFactor)));
    }
    // The discriminator bandwidth is kept up to date for every demodulator type, but the parity
    // and inversion bits are written only for the correlator.
    if (img.getDemodType() != kCorrelatorDemod)
        return;
    // The inversion bit depends on whether half of k, rounded up to a whole number, is odd: k = 20
    // gives 10 and no inversion, while 21 and 22 both give 11 and set the bit.
    if (!isOdd(k)) {
        img.setCorrKOdd(0);
        img.setRxDataInvert(isOdd(k / 2.0) ? 1 : 0);
    } else {
        img.setCorrKOdd(1);
        img.setRxDataInvert(isOdd((k + 1.0) / 2.0) ? 1 : 0);
    }
}

bool setDataRate(RegisterImage &img, double rateBps)
{
    if (!(rateBps > 0.0))
        rateBps = 0.0;
    const double x = img.xtalHz;

    img.setIfFilterDivide(wrapToWord(roundHalfAway(x * kIfFilterFactor)));
    // These are codes and not divisors: getBbOffsetClkDivide turns 0, 1 and 2 into 4, 8 and 16.
    img.setBbOffsetClkDivide(x > 16000000.0 ? 2 : x > 8000000.0 ? 1 : 0);

    const uint32_t demodType = img.getDemodType();
    uint32_t divider;
    if (demodType != kLinearDemod && demodType != kCorrelatorDemod)
        divider = x > 17999999.0 ? 4 : x > 11999999.0 ? 3 : x > 5999999.0 ? 2 : 1;
    else
        divider = x > 23999999.0 ? 3 : x > 11999999.0 ? 2 : 1;
    // Must be stored before the calls further down, since setPostDemodBandwidth and
    // updateCorrelator both read demodClockHz() from the image.
    img.setDemodClkDivide(divider);

    // The recovery clock runs at 32 times the data rate. An 11.0592 MHz demodulator clock at 9600
    // bps needs 307200 Hz, which is a divider of exactly 36.
    const double d = x / divider;
    const double target = kOversampling * rateBps;
    // A rate of 0 would make the quotient infinite; the divider is 0 then.
    img.setCdrClkDivide(target > 0.0 ? wrapToWord(roundHalfAway(d / target)) : 0u);

    double s =
        roundHalfAway(x * (demodType == kAskOokDemod ? kSequencerFactorAskOok : kSequencerFactor));
    // Capped so that a large result does not wrap to a small divider: 11.0592 MHz with the ASK/OOK
    // factor gives 276, stored as 255.
    if (s > 255.0)
        s = 255.0;
    img.setSeqClkDivide(wrapToWord(s));

    setPostDemodBandwidth(img, kPostDemodShare * rateBps);
    updateCorrelator(img);

    // Read back from the image, so the error below is that of the divider as the field holds it.
    // The result is true when the rate can't be met within 3 %, which includes a zero rate or
    // divider.
    const uint32_t cdr = img.getCdrClkDivide();
    if (target <= 0.0 || cdr == 0)
        return true;
    const double error = std::fabs((d / cdr - target) / target);
    // Example: 100000 bps from 11.0592 MHz needs 3.456, rounded to 3; the clock is then about 15 %
    // too fast and true is returned.
    return !(error <= kClockTolerance);
}

void setPostDemodBandwidth(RegisterImage &img, double bandwidthHz)
{
    // Inverse of postDemodBandwidthHz apart from the rounding. A zero demodulator clock makes the
    // quotient non-finite, and wrapToWord stores 0.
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
    // getDemodLockMode reports stored mode 7 as 6, so the delay is shown for both.
    v.lockDelayEnabled = v.lockMode == 6;
    v.lockDelay = v.lockDelayEnabled ? format_value("%d", static_cast<int>(img.getDemodLockDelay()))
                                     : std::string("n/a");
    v.discriminatorBw = format_value("%d", static_cast<int>(discBw));
    v.discriminatorClock = format_value("%.3f kHz", quotient(x, discBw) * 0.001);

    const uint32_t scheme = img.getModScheme();
    v.afcEnabled = scheme == kFsk || scheme == kGfsk;
    v.afcChecked = img.getAfcEnable() != 0;
    // The caption depends on the scheme first, so it reads "n/a" even while the AFC bit is set.
    v.afcCaption = !v.afcEnabled ? "n/a" : v.afcChecked ? "On" : "Off";
    return v;
}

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
    // Unreadable text leaves the bandwidth alone; readFieldNumber would store a bandwidth of 0
    // instead.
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

void AdvancedDemodDialog::cancel()
{
    img_.setPostDemodBw(savedPostDemodBw_);
    img_.setDemodLockMode(savedLockMode_);
    img_.setDemodLockDelay(savedLockDelay_);
    img_.setDiscriminatorBw(savedDiscriminatorBw_);
    img_.setAfcEnable(savedAfcEnable_);
}

}  // namespace trx5590
