// Pavlin: the program's main window, a single-document image viewer that scans through the driver it loads from
// its own folder on the first scan request. Images come from files, the clipboard or the scanner; the shown image
// can be saved in any format Qt writes, printed, copied and zoomed.
#pragma once

#include "KORVA/IMG.h"

#include <QImage>
#include <QMainWindow>
#ifndef QT_NO_PRINTER
#include <QPrinter>
#endif

class ProgressDialog;
class QAction;
class QLabel;
class QScrollArea;
class QScrollBar;

class Pavlin : public QMainWindow
{
    Q_OBJECT

public:
    explicit Pavlin(QWidget* parent = nullptr);
    ~Pavlin() override;

    bool loadFile(const QString& fileName);
    bool saveFile(const QString& fileName);

    // Binds the driver: 0, -1 ... -8 for a library that cannot be loaded or lacks an entry, or the non-zero
    // result of the driver's Open. Once bound, returns 0 at once.
    int loadScannerDriver();
    // Where the last binding that failed stopped: the library, or the driver's Open (whose -1 the library's
    // failure shares).
    enum class BindFailure
    {
        None,
        Library, // not loaded, or an entry missing
        Open,    // loaded and bound, but its Open failed
    };
    BindFailure bindFailure() const
    {
        return m_eBindFailure;
    }
    int unloadScannerDriver();

    // The driver's callbacks; they run on the scanner API's threads and touch no widget.
    static int ScanFinished();
    static int Progress(int nProgress);
    static int ScanError(int nErrorCode);

    // The progress dialog of the running scan run, null outside one; GUI thread only.
    static ProgressDialog* m_pProgressDialog;

public slots:
    void scanImage();

private slots:
    void open();
    void saveAs();
    void print();
    void copy();
    void paste();
    void zoomIn();
    void zoomOut();
    void normalSize();
    void fitToWindow();
    void about();

protected:
    // Closing while the driver works waits for the call, then closes.
    void closeEvent(QCloseEvent* event) override;
    // The view's resizes, for a fitted page.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runScan();
    void showScannedPage(IMG& page);
    void createActions();
    void updateActions();
    void setImage(const QImage& newImage);
    // The label at the largest size of the page's aspect ratio within the view.
    void fitLabel();
    void scaleImage(double factor);
    void adjustScrollBar(QScrollBar* scrollBar, double factor);

    void* libHandle = nullptr;
    QImage image;
    QLabel* imageLabel;
    QScrollArea* scrollArea;
    double scaleFactor = 1.0;
#ifndef QT_NO_PRINTER
    QPrinter printer;
#endif

    QAction* saveAsAct = nullptr;
    QAction* printAct = nullptr;
    QAction* copyAct = nullptr;
    QAction* zoomInAct = nullptr;
    QAction* zoomOutAct = nullptr;
    QAction* normalSizeAct = nullptr;
    QAction* fitToWindowAct = nullptr;
    QAction* scanAct = nullptr;

    bool m_bScanRunning = false;
    bool m_bCloseRequested = false;
    BindFailure m_eBindFailure = BindFailure::None;
};
