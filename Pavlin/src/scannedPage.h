// A scanned page as an image: the driver's buffer wrapped without copying, at its own line pitch, and freed once
// when the last image that uses it goes.
#pragma once

#include "KORVA/IMG.h"

#include <QImage>
#include <QString>

// Takes the page buffer over: on success the returned image owns it and carries the page's resolution (res_dpi
// across, res_dpi_vert along, when they are given); a page it cannot show (neither 1 nor 3
// channels, a size <= 0, a line pitch below width x channels, too large for an image) is freed at once, the
// image is null and why says what was wrong. page.pImg is null afterwards either way.
QImage takeScannedPage(IMG& page, QString* why);
