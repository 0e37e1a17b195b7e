/*
 * Reads the five bias and linearity settings from the register image for display, and lets a
 * dialog edit them. Every edit goes straight into the image, so the constructor remembers the five
 * values it finds there and cancel() writes them back. The dialog keeps a reference, so the image
 * must outlive it.
 */
#include <trx5590/bias.h>

namespace trx5590 {

BiasView biasView(const RegisterImage &img)
{
    BiasView v;
    v.vcoAdjust = img.getVcoAdjust();
    v.lnaBias = img.getLnaBias();
    v.mixerLinearity = img.getMixerLinearity();
    v.paBias = img.getPaBias();
    v.vcoBias = img.getVcoBias();
    v.vcoBiasText = vcoBiasText(v.vcoBias);
    return v;
}

BiasDialog::BiasDialog(RegisterImage &img)
    : img_(img), savedVcoAdjust_(img.getVcoAdjust()), savedVcoBias_(img.getVcoBias()),
      savedLnaBias_(img.getLnaBias()), savedMixerLinearity_(img.getMixerLinearity()),
      savedPaBias_(img.getPaBias())
{
}

void BiasDialog::selectVcoAdjust(int position)
{
    // A negative position means no selection and changes nothing; cast to unsigned, -1 would
    // become 0xFFFFFFFF and be stored as a code. The other four setters have the same guard.
    if (position >= 0)
        img_.setVcoAdjust(static_cast<uint32_t>(position));
}

void BiasDialog::moveVcoBias(int position)
{
    if (position >= 0)
        img_.setVcoBias(static_cast<uint32_t>(position));
}

void BiasDialog::selectLnaBias(int position)
{
    if (position >= 0)
        img_.setLnaBias(static_cast<uint32_t>(position));
}

void BiasDialog::selectMixerLinearity(int position)
{
    if (position >= 0)
        img_.setMixerLinearity(static_cast<uint32_t>(position));
}

void BiasDialog::selectPaBias(int position)
{
    if (position >= 0)
        img_.setPaBias(static_cast<uint32_t>(position));
}

void BiasDialog::cancel()
{
    img_.setVcoAdjust(savedVcoAdjust_);
    img_.setVcoBias(savedVcoBias_);
    // The plain field store: a remembered code 3 (from a whole-word edit)
    // must come back as it was, which setLnaBias would turn into 0.
    img_.set(fields::lnaBias, savedLnaBias_);
    img_.setMixerLinearity(savedMixerLinearity_);
    img_.setPaBias(savedPaBias_);
}

}  // namespace trx5590
