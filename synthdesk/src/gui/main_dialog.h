#pragma once

// The Synthdesk main window: the physical settings of the TRX5590 beside its
// fourteen register words, the link to the target board and the dialogs.
//
// Every handler changes the register image (through the core's accessors and
// calculations), then refreshes both sides of the window from it. Nothing
// reaches the chip until an Update button is pressed.
//
// The link work (connect, writes, readback and what is said about them) is
// the LinkController's; the window calls it and shows what it returns.
//
// Interface thread only. Remote calls block the interface until the board
// answers or the transport gives up; no thread is started here.

#include <synthdesk/link_controller.h>
#include <trx5590/register_export.h>
#include <trx5590/register_image.h>
#include <trx5590/synthesizer.h>

#include <QDialog>
#include <QString>

#include <array>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QSlider;
class QTimer;

namespace synthdesk::gui {

class FieldWatch;

class MainDialog : public QDialog {
    Q_OBJECT
public:
    explicit MainDialog(QWidget *parent = nullptr);
    ~MainDialog() override;

    // The register image the window shows. Whoever changes it calls
    // refreshRegisterBoxes and refreshSettingsView afterwards.
    trx5590::RegisterImage &image() { return link_.image(); }
    const trx5590::RegisterImage &image() const { return link_.image(); }
    bool connected() const { return link_.connected(); }

    // Writes the formatRegister text of every register into its box.
    void refreshRegisterBoxes();
    // Shows every physical value derived from the register image.
    void refreshSettingsView();
    // Replaces the status line.
    void showStatus(const QString &text);
    // The reaction to a rejected input: message in the status line, focus
    // back to the field with its whole text selected, warning beep. Leaving
    // the field unchanged afterwards shows the image's value again.
    void rejectField(QLineEdit *field, const QString &message);

    // Link control. connectUsb does nothing while connected, disconnectUsb
    // nothing while disconnected. Both block while the board answers.
    void connectUsb();
    void disconnectUsb();

    // Update n and Update 0-6: write while connected, stop at the first
    // failed write; a register is marked written only once its word reached
    // the chip. Nothing happens while a box to be written holds a refused
    // text.
    void updateRegister(int n);
    void updateRegisters0To6();

    // Whether box n is painted as modified (red background).
    bool registerHighlighted(int n) const;

    // Closing the window, however it is asked for (Exit, the title bar's
    // close button): when registers differ from the words last written or
    // the settings from the last save or load, a box asks first (Save,
    // Discard, Cancel); Cancel, or a save that did not happen, keeps the
    // window open. While connected the chip is then deselected and the link
    // closed (blocks while the board answers).
    void done(int result) override;

protected:
    // Escape does not close the main window: Exit and the window's close
    // button do. Enter presses the focused button only.
    void keyPressEvent(QKeyEvent *event) override;
    // The first show sets the window's minimum and first size from its
    // controls.
    void showEvent(QShowEvent *event) override;

private:
    void buildWindow();
    QWidget *buildLinkRow();
    QWidget *buildModeGroup();
    QWidget *buildPllGroup();
    QWidget *buildFeaturesGroup();
    QWidget *buildPowerDownGroup();
    QWidget *buildModulationGroup();
    QWidget *buildPaGroup();
    QWidget *buildRegisterGroup();
    QWidget *buildBottomRow();
    void fillLists();
    void wireControls();

    void paintRegisterBoxes();
    void showRangeToolTips();
    void refreshAll();
    void registerBoxLeft(int n);
    void updateRange(int first, int last);
    bool runSynthesizer(trx5590::SynthField trigger);
    QLineEdit *synthEdit(trx5590::SynthField field) const;
    void modeSelected(bool rx);
    void stepFracN(int delta);
    void deviationLeft();
    void dataRateLeft();
    void modSchemeSelected(int index);
    void openChargePumpDialog();
    void openBiasDialog();
    void openAdvancedDialog();
    void openReadbackDialog();
    void openAboutBox();
    bool saveSettingsFile();
    void loadSettingsFile();
    // What a save writes besides the words, as the window reads it now.
    struct SavedState {
        std::array<uint32_t, trx5590::kRegisterCount> words{};
        double xtalHz = 0.0, rsetOhms = 0.0, deviationHz = 0.0, dataRateBps = 0.0;
        bool operator==(const SavedState &) const = default;
    };
    SavedState savedState() const;
    bool confirmExit();
    void showLinkState();
    void showLinkResult(const LinkResult &result);
    // Every half second while connected: a board that went away closes the
    // link and says so in the status line.
    void watchBoard();

    double deviationHz() const;
    double dataRateBps() const;
    // What an export records besides the image.
    trx5590::ExportInputs exportInputs() const;

    LinkController link_;
    QTimer *boardWatch_ = nullptr;
    FieldWatch *watch_ = nullptr;
    QWidget *content_ = nullptr;  // every control, inside a scroll area
    bool fitted_ = false;
    // The settings file last loaded or saved; empty: none.
    std::string settingsFile_;
    // The settings as at start-up or the last save or load.
    SavedState saved_;

    QLineEdit *connectedLine_ = nullptr;
    QPushButton *connectButton_ = nullptr;
    QPushButton *disconnectButton_ = nullptr;

    QButtonGroup *modeGroup_ = nullptr;
    QRadioButton *txButton_ = nullptr;
    QRadioButton *rxButton_ = nullptr;

    QLineEdit *crystalEdit_ = nullptr;
    QLineEdit *channelEdit_ = nullptr;
    QLineEdit *pfdEdit_ = nullptr;
    QLineEdit *fracNEdit_ = nullptr;
    QPushButton *fracNUp_ = nullptr;
    QPushButton *fracNDown_ = nullptr;
    QLineEdit *cpCurrentEdit_ = nullptr;
    QPushButton *cpChangeButton_ = nullptr;

    QCheckBox *xtalOscCheck_ = nullptr;
    QComboBox *muxoutList_ = nullptr;
    QComboBox *clkOutList_ = nullptr;
    QCheckBox *txInvertCheck_ = nullptr;

    QCheckBox *pllCheck_ = nullptr;
    QCheckBox *paCheck_ = nullptr;
    QCheckBox *muteCheck_ = nullptr;
    QPushButton *biasButton_ = nullptr;

    QComboBox *modSchemeList_ = nullptr;
    QLineEdit *deviationEdit_ = nullptr;
    QLineEdit *actualDeviationEdit_ = nullptr;
    QLineEdit *dataRateEdit_ = nullptr;
    QLineEdit *demodBwEdit_ = nullptr;
    QLineEdit *rxClkEdit_ = nullptr;
    QComboBox *demodTypeList_ = nullptr;
    QComboBox *ifBandwidthList_ = nullptr;
    QPushButton *advancedButton_ = nullptr;

    QSlider *highSlider_ = nullptr;
    QSlider *lowSlider_ = nullptr;
    QLineEdit *highText_ = nullptr;
    QLineEdit *lowText_ = nullptr;
    QLabel *highLabel_ = nullptr;
    QLabel *lowLabel_ = nullptr;

    std::array<QLineEdit *, trx5590::kRegisterCount> registerBoxes_{};
    std::array<QPushButton *, trx5590::kRegisterCount> updateButtons_{};
    QPushButton *readbackButton_ = nullptr;
    QPushButton *update06Button_ = nullptr;

    QLineEdit *statusLine_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QPushButton *loadButton_ = nullptr;
    QPushButton *exportButton_ = nullptr;
    QPushButton *copyButton_ = nullptr;
    QPushButton *aboutButton_ = nullptr;
    QPushButton *exitButton_ = nullptr;
};

}  // namespace synthdesk::gui
