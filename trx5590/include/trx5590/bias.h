#pragma once

// The "Bias settings" dialog opened by "VCO/LNA/Mixer...". The other controls
// of the "Features", "Powerdown/Bias Currents" and "Power amplifier output"
// groups map one-to-one onto fields: a check box calls the field's setter with
// 1 when now checked and 0 otherwise, a list with its position, a level slider
// with its position (setPaLevel for "High level", setPaLevelLow for "Low
// level"), followed by a refresh of the register boxes and the settings view.

#include <trx5590/register_image.h>

#include <string>

namespace trx5590 {

struct BiasView {
    // List selections, equal to the field codes (lnaBias 3, which the list
    // does not offer, can only come from a whole-word edit).
    uint32_t vcoAdjust = 0;
    uint32_t lnaBias = 0;
    uint32_t mixerLinearity = 0;
    uint32_t paBias = 0;
    uint32_t vcoBias = 0;     // slider 0-15, tick every 1
    std::string vcoBiasText;  // "%.1f mA" of 0.5 x vcoBias + 0.5
};

BiasView biasView(const RegisterImage &img);

// The dialog over an image that outlives it. Opening remembers vcoAdjust,
// vcoBias, lnaBias, mixerLinearity and paBias for cancel(). Lists and slider
// store their position in their field (negative positions are ignored); show
// view() again after each.
class BiasDialog {
public:
    explicit BiasDialog(RegisterImage &img);

    BiasView view() const { return biasView(img_); }
    void selectVcoAdjust(int position);
    void moveVcoBias(int position);
    void selectLnaBias(int position);
    void selectMixerLinearity(int position);
    void selectPaBias(int position);

    // "Cancel": restores the five remembered fields (R1, R2 and R6 as on
    // opening). "OK" needs no call.
    void cancel();

private:
    RegisterImage &img_;
    uint32_t savedVcoAdjust_, savedVcoBias_, savedLnaBias_, savedMixerLinearity_, savedPaBias_;
};

}  // namespace trx5590
