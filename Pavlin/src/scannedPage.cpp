// Wrapping the driver's page buffer.
#include "scannedPage.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double kInchMetres = 0.0254;
constexpr float kMaxDpi = 100000.0f; // beyond any scanner; keeps the dots per metre within an int

void freePage(void* buffer)
{
    std::free(buffer);
}
} // namespace

QImage takeScannedPage(IMG& page, QString* why)
{
    unsigned char* const buffer = page.pImg;
    page.pImg = nullptr;
    auto refuse = [&](const QString& reason) {
        std::free(buffer);
        if (why)
            *why = QStringLiteral("page of %1 x %2, %3 channels, line pitch %4 refused: %5")
                       .arg(page.width)
                       .arg(page.height)
                       .arg(page.numColorChannels)
                       .arg(page.effLinePitch)
                       .arg(reason);
        return QImage();
    };
    if (!buffer)
        return refuse(QStringLiteral("no buffer"));

    QImage::Format format;
    if (page.numColorChannels == 3)
        format = QImage::Format_RGB888;
    else if (page.numColorChannels == 1)
        format = QImage::Format_Grayscale8;
    else
        return refuse(QStringLiteral("neither 1 nor 3 channels"));
    if (page.width <= 0 || page.height <= 0)
        return refuse(QStringLiteral("no size"));
    // 64-bit, so no product wraps; an image's lines and its byte count must fit an int.
    const long long lineBytes = (long long)page.width * page.numColorChannels;
    const long long pitch = page.effLinePitch == 0 ? lineBytes : page.effLinePitch;
    if (pitch < lineBytes)
        return refuse(QStringLiteral("line pitch below width x channels"));
    if (pitch > INT_MAX || pitch * page.height > INT_MAX)
        return refuse(QStringLiteral("too large"));

    QImage image(buffer, page.width, page.height, int(pitch), format, freePage, buffer);
    if (image.isNull())
        return refuse(QStringLiteral("not an image"));
    // The scan's resolution goes with the page into every file saved from it (Qt's default is 96 dpi).
    if (std::isfinite(page.res_dpi) && page.res_dpi > 0 && page.res_dpi < kMaxDpi)
        image.setDotsPerMeterX(int(std::lround(page.res_dpi / kInchMetres)));
    if (std::isfinite(page.res_dpi_vert) && page.res_dpi_vert > 0 && page.res_dpi_vert < kMaxDpi)
        image.setDotsPerMeterY(int(std::lround(page.res_dpi_vert / kInchMetres)));
    return image;
}
