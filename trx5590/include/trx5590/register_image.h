#pragma once

// The chip's fourteen registers as Synthdesk keeps them, their fields, and the
// texts every display uses for them. Pure data and arithmetic: no window, no
// link to the board. Airbench links this too for the register layout.
//
// Nothing here blocks or allocates beyond the returned strings. A
// RegisterImage is not synchronised: use one from one thread at a time (the
// interface thread, in the programs).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trx5590 {

inline constexpr int kRegisterCount = 14;

// Nearest integer, halves away from zero: trunc(x + 0.5) for x > 0,
// trunc(x - 0.5) otherwise. Returned as a double so that no value (a huge
// quotient, an infinity, NaN) has to fit an integer type here; NaN stays NaN.
double roundHalfAway(double x);

// The word a C program would store for an integer-valued double after
// converting it to an integer: the low 32 bits of its two's-complement value
// (so -1 gives 0xFFFFFFFF and 346 stays 346 for an 8-bit field to keep 90).
// Infinities and NaN give 0 instead of the undefined conversion.
uint32_t wrapToWord(double integral);

// num / den with the IEEE result for a zero divisor (an infinity with the
// sign of num, NaN for 0 / 0) without performing the division by zero, so
// register words that make a divisor 0 lead to "inf" texts, never a trap.
double quotient(double num, double den);

// Where a field lives: register, lowest bit, width in bits.
struct FieldPlace {
    uint8_t reg;
    uint8_t pos;
    uint8_t width;
    constexpr uint32_t mask() const { return ((width >= 32 ? 0u : (1u << width)) - 1u) << pos; }
};

// Every named field, as data; the accessors below are built from these.
namespace fields {
// R0
inline constexpr FieldPlace fracN{0, 4, 15};
inline constexpr FieldPlace intN{0, 19, 8};
inline constexpr FieldPlace rxMode{0, 27, 1};
inline constexpr FieldPlace pllEnable{0, 28, 1};
inline constexpr FieldPlace muxout{0, 29, 3};
// R1
inline constexpr FieldPlace rDivider{1, 4, 3};
inline constexpr FieldPlace clkOutDivide{1, 8, 4};
inline constexpr FieldPlace xtalOscEnable{1, 12, 1};
inline constexpr FieldPlace lowBand{1, 13, 1};
inline constexpr FieldPlace cpCurrent{1, 14, 2};
inline constexpr FieldPlace vcoBias{1, 16, 4};
inline constexpr FieldPlace vcoAdjust{1, 20, 2};
inline constexpr FieldPlace ifBandwidth{1, 22, 2};
// R2 (txDeviation and paLevelLow share bits 15-20)
inline constexpr FieldPlace paEnable{2, 4, 1};
inline constexpr FieldPlace mutePaUntilLock{2, 5, 1};
inline constexpr FieldPlace modScheme{2, 6, 3};
inline constexpr FieldPlace paLevel{2, 9, 6};
inline constexpr FieldPlace txDeviation{2, 15, 9};
inline constexpr FieldPlace paLevelLow{2, 15, 6};
inline constexpr FieldPlace txDataInvert{2, 29, 1};
inline constexpr FieldPlace paBias{2, 30, 2};
// R3
inline constexpr FieldPlace bbOffsetClkDivide{3, 4, 2};
inline constexpr FieldPlace demodClkDivide{3, 6, 2};
inline constexpr FieldPlace cdrClkDivide{3, 8, 8};
inline constexpr FieldPlace seqClkDivide{3, 16, 8};
// R4 (demodLockDelay and demodLockMode share bit 23)
inline constexpr FieldPlace demodType{4, 4, 2};
inline constexpr FieldPlace postDemodBw{4, 6, 10};
inline constexpr FieldPlace demodLockDelay{4, 16, 8};
inline constexpr FieldPlace demodLockMode{4, 23, 3};
// R6
inline constexpr FieldPlace discriminatorBw{6, 4, 10};
inline constexpr FieldPlace corrKOdd{6, 14, 1};
inline constexpr FieldPlace lnaBias{6, 16, 2};
inline constexpr FieldPlace mixerLinearity{6, 18, 1};
inline constexpr FieldPlace ifFilterDivide{6, 20, 9};
inline constexpr FieldPlace rxDataInvert{6, 29, 1};
// R7
inline constexpr FieldPlace adcMode{7, 4, 2};
inline constexpr FieldPlace readbackSelect{7, 6, 2};
inline constexpr FieldPlace readbackEnable{7, 8, 1};
// R11
inline constexpr FieldPlace afcScaling{11, 4, 16};
inline constexpr FieldPlace afcEnable{11, 20, 1};
}  // namespace fields

// Start-up words of R0 to R13.
inline constexpr std::array<uint32_t, kRegisterCount> kStartupWords = {
    0x7A73F740, 0x00469011, 0x80256032, 0x006F1253, 0x00000254, 0x0002AA05, 0x0DD00376,
    0x00000007, 0x00000008, 0x00000009, 0x0000000A, 0x00002F7B, 0x0000000C, 0x0000000D};

class RegisterImage {
public:
    // Starts with kStartupWords in both current and written (nothing
    // modified), an 11.0592 MHz crystal and a 3600 ohm set resistor.
    RegisterImage();

    // Invariant: bits 0-3 of current[n] equal n. Store whole words through
    // setRegister/parseRegister, never into current directly.
    std::array<uint32_t, kRegisterCount> current;
    // Per register, the word last written to the chip (or marked written).
    std::array<uint32_t, kRegisterCount> written;
    double xtalHz = 11059200.0;
    double RsetOhms = 3600.0;

    // Whole-register operations. n outside 0-13 is ignored: getters return 0
    // (or empty), setters change nothing, parseRegister fails.
    uint32_t getRegister(int n) const;
    // Stores value with its low four bits replaced by n.
    void setRegister(int n, uint32_t value);
    // Modified: its word differs from the one last written, or what the chip
    // holds is not known (forgetWritten) and nothing was written since.
    bool isModified(int n) const;
    void markWritten(int n);
    // A chip whose contents are not known (a new link, a board that was
    // restarted): every register counts as not written until markWritten.
    void forgetWritten();
    // Word n of current, most significant byte first (dd_write_5590_reg form).
    std::array<uint8_t, 4> registerBytes(int n) const;
    // "0x%08x" of word n: always ten characters, lower-case hex.
    std::string formatRegister(int n) const;
    // Text of a Register n box: skip everything up to the first decimal
    // digit; "0x"/"0X" there starts a hexadecimal number, anything else a
    // decimal one; only blanks may follow its digits. On success the number
    // is stored with setRegister. Fails, changing nothing, when no digit is
    // found, something else follows the number or it does not fit 32 bits.
    bool parseRegister(int n, std::string_view text);

    // Raw field access by description: the getter returns the field
    // right-aligned; the setter keeps the low `width` bits of value and
    // touches no other bit.
    uint32_t get(FieldPlace f) const;
    void set(FieldPlace f, uint32_t value);

    // Named accessors. Unless a comment says otherwise each is get/set of its
    // field exactly as above (a setter silently truncates a wider value).
    uint32_t getAddr() const { return current[0] & 0xFu; }  // always 0

    uint32_t getFracN() const { return get(fields::fracN); }
    void setFracN(uint32_t v) { set(fields::fracN, v); }
    uint32_t getIntN() const { return get(fields::intN); }
    void setIntN(uint32_t v) { set(fields::intN, v); }
    uint32_t getRxMode() const { return get(fields::rxMode); }
    void setRxMode(uint32_t v) { set(fields::rxMode, v); }
    uint32_t getPllEnable() const { return get(fields::pllEnable); }
    void setPllEnable(uint32_t v) { set(fields::pllEnable, v); }
    uint32_t getMuxout() const { return get(fields::muxout); }
    void setMuxout(uint32_t v) { set(fields::muxout, v); }

    uint32_t getRDivider() const { return get(fields::rDivider); }
    void setRDivider(uint32_t v) { set(fields::rDivider, v); }
    uint32_t getClkOutDivide() const { return get(fields::clkOutDivide); }
    void setClkOutDivide(uint32_t v) { set(fields::clkOutDivide, v); }
    uint32_t getXtalOscEnable() const { return get(fields::xtalOscEnable); }
    void setXtalOscEnable(uint32_t v) { set(fields::xtalOscEnable, v); }
    uint32_t getLowBand() const { return get(fields::lowBand); }
    void setLowBand(uint32_t v) { set(fields::lowBand, v); }
    uint32_t getCpCurrent() const { return get(fields::cpCurrent); }
    void setCpCurrent(uint32_t v) { set(fields::cpCurrent, v); }
    uint32_t getVcoBias() const { return get(fields::vcoBias); }
    void setVcoBias(uint32_t v) { set(fields::vcoBias, v); }
    uint32_t getVcoAdjust() const { return get(fields::vcoAdjust); }
    void setVcoAdjust(uint32_t v) { set(fields::vcoAdjust, v); }
    uint32_t getIfBandwidth() const { return get(fields::ifBandwidth); }
    void setIfBandwidth(uint32_t v) { set(fields::ifBandwidth, v); }

    uint32_t getPaEnable() const { return get(fields::paEnable); }
    void setPaEnable(uint32_t v) { set(fields::paEnable, v); }
    uint32_t getMutePaUntilLock() const { return get(fields::mutePaUntilLock); }
    void setMutePaUntilLock(uint32_t v) { set(fields::mutePaUntilLock, v); }
    uint32_t getModScheme() const { return get(fields::modScheme); }
    // Stores the (3-bit) code when it names a scheme (0, 1, 3, 4, 7), else 0.
    void setModScheme(uint32_t v);
    uint32_t getPaLevel() const { return get(fields::paLevel); }
    void setPaLevel(uint32_t v) { set(fields::paLevel, v); }
    uint32_t getTxDeviation() const { return get(fields::txDeviation); }
    void setTxDeviation(uint32_t v) { set(fields::txDeviation, v); }
    uint32_t getPaLevelLow() const { return get(fields::paLevelLow); }
    // While paEnable is 1 stores the code; while it is 0 clears bits 15-20.
    void setPaLevelLow(uint32_t v);
    uint32_t getTxDataInvert() const { return get(fields::txDataInvert); }
    void setTxDataInvert(uint32_t v) { set(fields::txDataInvert, v); }
    uint32_t getPaBias() const { return get(fields::paBias); }
    void setPaBias(uint32_t v) { set(fields::paBias, v); }

    // The divider 4, 8 or 16 for code 0, 1 or 2/3. The setter takes the code.
    uint32_t getBbOffsetClkDivide() const;
    void setBbOffsetClkDivide(uint32_t code) { set(fields::bbOffsetClkDivide, code); }
    // The divider: code 1-3 as is, code 0 as 4. The setter takes a divider
    // 1-4 and stores 4 as code 0.
    uint32_t getDemodClkDivide() const;
    void setDemodClkDivide(uint32_t divider) { set(fields::demodClkDivide, divider); }
    uint32_t getCdrClkDivide() const { return get(fields::cdrClkDivide); }
    void setCdrClkDivide(uint32_t v) { set(fields::cdrClkDivide, v); }
    uint32_t getSeqClkDivide() const { return get(fields::seqClkDivide); }
    void setSeqClkDivide(uint32_t v) { set(fields::seqClkDivide, v); }

    uint32_t getDemodType() const { return get(fields::demodType); }
    // Code 3 (after truncation to 2 bits) is stored as 0.
    void setDemodType(uint32_t v);
    uint32_t getPostDemodBw() const { return get(fields::postDemodBw); }
    void setPostDemodBw(uint32_t v) { set(fields::postDemodBw, v); }
    uint32_t getDemodLockDelay() const { return get(fields::demodLockDelay); }
    void setDemodLockDelay(uint32_t v) { set(fields::demodLockDelay, v); }
    // Bits 23-25 with bit 23 cleared when bit 25 is set (5 reads 4, 7 reads 6).
    uint32_t getDemodLockMode() const;
    void setDemodLockMode(uint32_t v) { set(fields::demodLockMode, v); }

    uint32_t getDiscriminatorBw() const { return get(fields::discriminatorBw); }
    void setDiscriminatorBw(uint32_t v) { set(fields::discriminatorBw, v); }
    uint32_t getCorrKOdd() const { return get(fields::corrKOdd); }
    void setCorrKOdd(uint32_t v) { set(fields::corrKOdd, v); }
    uint32_t getLnaBias() const { return get(fields::lnaBias); }
    // Code 3 (after truncation to 2 bits) is stored as 0.
    void setLnaBias(uint32_t v);
    uint32_t getMixerLinearity() const { return get(fields::mixerLinearity); }
    void setMixerLinearity(uint32_t v) { set(fields::mixerLinearity, v); }
    uint32_t getIfFilterDivide() const { return get(fields::ifFilterDivide); }
    void setIfFilterDivide(uint32_t v) { set(fields::ifFilterDivide, v); }
    uint32_t getRxDataInvert() const { return get(fields::rxDataInvert); }
    void setRxDataInvert(uint32_t v) { set(fields::rxDataInvert, v); }

    uint32_t getAdcMode() const { return get(fields::adcMode); }
    void setAdcMode(uint32_t v) { set(fields::adcMode, v); }
    uint32_t getReadbackSelect() const { return get(fields::readbackSelect); }
    void setReadbackSelect(uint32_t v) { set(fields::readbackSelect, v); }
    uint32_t getReadbackEnable() const { return get(fields::readbackEnable); }
    void setReadbackEnable(uint32_t v) { set(fields::readbackEnable, v); }

    uint32_t getAfcScaling() const { return get(fields::afcScaling); }
    void setAfcScaling(uint32_t v) { set(fields::afcScaling, v); }
    uint32_t getAfcEnable() const { return get(fields::afcEnable); }
    void setAfcEnable(uint32_t v) { set(fields::afcEnable, v); }

    // Derived frequencies in Hz. A zero divider gives an infinity (or NaN),
    // never a trap; display texts then read "inf"/"nan".
    double pfdHz() const;         // xtalHz / rDivider
    double demodClockHz() const;  // xtalHz / getDemodClkDivide()

private:
    // Per register: nothing is known to be written since forgetWritten.
    std::array<bool, kRegisterCount> unknown_{};
};

// Item texts, indexed by field code (lists are filled from them in order).
inline constexpr std::array<std::string_view, 8> kMuxoutTexts = {
    "Regulator ready",    "R divider output", "N divider output", "Digital lock detect",
    "Analog lock detect", "Three-state",      "PLL test modes",   "Sigma-delta test modes"};
inline constexpr std::array<std::string_view, 16> kClkOutDivideTexts = {
    "OFF", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20", "22", "24", "26", "28", "30"};
inline constexpr std::array<std::string_view, 4> kVcoAdjustTexts = {"880-950", "870-940", "860-930",
                                                                    "850-920"};
// Code 3 is never offered in the "IF bandwidth" list (it shows the first 3).
inline constexpr std::array<std::string_view, 4> kIfBandwidthTexts = {"100 kHz", "150 kHz",
                                                                      "200 kHz", "NOT USED"};
// Codes 2, 5 and 6 have no scheme: empty entries.
inline constexpr std::array<std::string_view, 8> kModSchemeTexts = {"FSK", "GFSK", "", "OOK",
                                                                    "ASK", "",     "", "G-OOK"};
inline constexpr std::array<std::string_view, 4> kPaBiasTexts = {"5µA", "7µA", "9µA", "11µA"};
// The "Demod type" list: the three types and an empty fourth entry.
inline constexpr std::array<std::string_view, 4> kDemodTypeTexts = {
    "Linear demodulator", "Correlator/demodulator", "ASK/OOK", ""};
// Code 5 has no text (empty entry).
inline constexpr std::array<std::string_view, 7> kDemodLockModeTexts = {
    "Serial port control - free running", "Serial port control - lock threshold",
    "Sync word detect - free running",    "Sync word detect - lock threshold",
    "Interrupt/lock pin locks threshold", "",
    "Demod locked on bit timer"};
// Code 3 is not used.
inline constexpr std::array<std::string_view, 3> kLnaBiasTexts = {"800µA", "1mA", "600µA"};
inline constexpr std::array<std::string_view, 2> kMixerLinearityTexts = {"Default", "High"};

// Modulation scheme codes.
inline constexpr uint32_t kFsk = 0, kGfsk = 1, kOok = 3, kAsk = 4, kGook = 7;
// Demodulator type codes.
inline constexpr uint32_t kLinearDemod = 0, kCorrelatorDemod = 1, kAskOokDemod = 2;

// Value texts.
std::string crystalText(const RegisterImage &img);     // "%.5f" of xtalHz in MHz
std::string pfdText(const RegisterImage &img);         // "%.5f" of pfdHz in MHz
std::string rsetText(const RegisterImage &img);        // "%.0f" of RsetOhms
std::string chargePumpText(const RegisterImage &img);  // "%.3f mA"
std::string vcoBiasText(uint32_t code);                // "%.1f mA" of 0.5 x code + 0.5
std::string paLevelText(uint32_t code);                // "%.2f dBm" of paLevelDbm
double paLevelDbm(uint32_t code);                      // 0.45 x code - 16
double chargePumpMilliamps(const RegisterImage &img);  // (2 x cpCurrent + 1) x 1039.896 / Rset

}  // namespace trx5590
