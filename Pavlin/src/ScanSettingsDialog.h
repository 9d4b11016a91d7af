// The modal dialog of a scan run: the driver's scan options as lists, sliders and a check box, each change
// written to the driver at once, a scan button that keeps the page of the last good scan for the caller, and a
// reset button. It opens at the options the driver holds, which the next scan will use (those an earlier run
// chose). It reaches the driver only through the entry-point table, on the driver thread.
#pragma once

#include "Corvale/scannerFunctions.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class ProgressDialog;
class QComboBox;
class QEventLoop;
class QSlider;
class Ui_ScanSettingsDialog;

class ScanSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // pImage is the caller's page record: after a good scan it holds the page, which the caller then owns.
    ScanSettingsDialog(IMG* pImage, ProgressDialog* pProgress, QWidget* parent = nullptr);
    ~ScanSettingsDialog() override;

    // How long the state polls run, in polls of 100 ms: after a scan the page is complete by contract, so a few
    // seconds; after a reset about the driver's motor waits.
    static constexpr int kScanPolls = 50;
    static constexpr int kResetPolls = 150;
    // At most this many resolutions are probed, whatever the descriptor says.
    static constexpr int kMaxResolutionProbes = 256;
    static constexpr int kMaxResolutions = 64;

public slots:
    // While a scan or reset runs, Escape and the close button cancel it instead of closing the dialog.
    void reject() override;

private slots:
    void onResolutionComboBox_indexChanged(int index);
    void onAverageModeComboBox_indexChanged(int index);
    void onColorModeComboBox_indexChanged(int index);
    void onGlassPlateComboBox_indexChanged(int index);
    void onQualityComboBox_indexChanged(int index);
    void onBrightnessSlider_valueChanged(int nValue);
    void onGammaSlider_valueChanged(int nValue);
    void onWhiteReferenceCheckBox_stateChanged(int state);
    void onScanPushButton_clicked();
    void onResetPushButton_clicked();
    void cancel();

private:
    enum class PollEnd
    {
        Reached,   // the state has the bit
        Error,     // the state is the driver's error state (a reset that failed)
        Failed,    // GetState failed on the last poll
        TimedOut,  // the state never had the bit
        Cancelled, // the user cancelled
    };
    class Operation;

    void readOptions();
    std::vector<int> probeResolutions();
    void showOption(QComboBox* list, int id, int& member, int fallbackIndex);
    void showOption(QSlider* slider, int id, int& member);
    int writeOption(int id, int value);
    void refused(const QString& title, const QString& prefix, int code);
    PollEnd pollState(int bit, int maxPolls, int& lastError);
    bool waitTick();

    Ui_ScanSettingsDialog* ui;
    int resolution;
    int averageMode;
    int colorMode;
    int glassPlate;
    int quality;
    int brightness;
    int gamma;
    int whitereference;
    IMG* m_pImage;
    ProgressDialog* m_pProgress;

    bool m_bBusy = false;      // a scan or reset runs
    bool m_bCancelled = false; // Cancel was pressed during it
    QPointer<QEventLoop> m_pTickLoop;
};
