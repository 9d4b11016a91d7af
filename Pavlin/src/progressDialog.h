// The small window beside a scan run: a title line, the percentage bar fed by the driver's progress callback, a
// read-only text line, and a Cancel button that ends the running scan or reset (it is usable while the modal
// settings dialog is open). It is shown while a scan or a reset runs. One scan may run the bar more than once (the
// driver's white reference scans the strip before the page): each time the percentage falls back a new pass has
// begun, and the text line names it.
#pragma once

#include <QDialog>

class Ui_ProgressDialog;

class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    // GUI thread only; a value outside 0 ... 100 leaves the bar as it is.
    void Update(int nPercent);
    // Texts are UTF-8.
    void UpdateText(const char* cText);
    void UpdateLabel(const char* cLabel);

    // A scan begins: the text line says text, the next percentage reported is its first pass's. Until endPasses,
    // each pass after the first is named beside text.
    void beginPasses(const char* text);
    void endPasses();
    int pass() const
    {
        return m_nPass;
    }

    // Cancel is offered while a scan or a reset runs.
    void setCancelEnabled(bool enabled);

signals:
    void cancelRequested();

public slots:
    // Escape and the window's close button cancel like the button while something runs; the dialog stays, since
    // it belongs to the scan run.
    void reject() override;

private:
    Ui_ProgressDialog* ui;
    QString m_passText; // the text a pass is named beside; empty while no scan runs
    int m_nPass = 0;    // the running pass, from 1
    int m_nLast = -1;   // the last percentage of the pass
};
