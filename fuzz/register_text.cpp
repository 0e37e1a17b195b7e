// The chip library's text readers and the calculations behind them: register
// box texts, the typed fields of the synthesizer, deviation, data rate,
// bandwidth and Rset, and every view drawn from the image they leave.

#include "fuzz_input.h"

#include <trx5590/field_text.h>
#include <trx5590/modulation.h>
#include <trx5590/register_image.h>
#include <trx5590/settings_view.h>
#include <trx5590/synthesizer.h>

using namespace trx5590;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each round takes one selector byte and one line of text, so the loop ends when the input
    // does. The image is kept from round to round, which lets a later step meet whatever state
    // earlier ones left.
    fuzz::Input in(data, size);
    RegisterImage img;
    while (!in.empty()) {
        const uint8_t what = in.byte();
        const std::string text = in.line();
        switch (what % 9) {
        case 0: {
            // The remainder by 9 chose the case, so the quotient is free to choose the register: a
            // selector of 126 gives case 0 and register 14.
            const int n = what / 9 % 15;  // 14 is outside the registers
            const uint32_t before = img.getRegister(n);
            if (img.parseRegister(n, text))
                fuzz::check(img.formatRegister(n).size() == 10, "register text width");
            else
                fuzz::check(img.getRegister(n) == before, "failed parse changes nothing");
            break;
        }
        case 1: {
            SynthesizerInput s;
            s.crystalMHz = text;
            s.channelMHz = in.line();
            s.pfdMHz = in.line();
            (void)applySynthesizer(img, s, SynthField(what / 9 % 4));
            break;
        }
        case 2: setDesiredDeviation(img, readFieldNumber(text) * 1000.0); break;
        case 3: (void)setDataRate(img, readFieldNumber(text) * 1000.0); break;
        case 4: setPostDemodBandwidth(img, readFieldNumber(text) * 1000.0); break;
        case 5: {
            ChargePumpDialog dlg(img);
            (void)dlg.enterRset(text);
            (void)dlg.rsetText();
            (void)dlg.currentText();
            break;
        }
        case 6: {
            AdvancedDemodDialog dlg(img);
            dlg.enterDesiredBw(text);
            dlg.enterLockDelay(in.line());
            dlg.enterDiscriminatorBw(in.line());
            (void)dlg.view();
            break;
        }
        // The top bit gives the direction: selector 7 steps up, selector 133 (also remainder 7)
        // steps down.
        case 7: stepFracN(img, what & 0x80 ? -1 : 1); break;
        default: img.setRegister(what / 9 % 14, uint32_t(in.u16()) << 16 | in.u16()); break;
        }
        // Checked after every step, not once at the end, so that a failure points at the operation
        // that broke the rule. Register 3, for example, must still end in 0x3 whatever was written
        // to it.
        for (int n = 0; n < kRegisterCount; ++n)
            fuzz::check((img.getRegister(n) & 0xF) == uint32_t(n), "low bits name the register");
    }
    (void)settingsView(img);
    (void)advancedDemodView(img);
    (void)channelHz(img);
    (void)postDemodBandwidthHz(img);
    return 0;
}
