// The host application's callback interface. A host that embeds the page correction may attach one to draw the
// intermediate results over its image; nothing in this system implements or attaches it. The drawing operations
// come first; the host operations of a correction run follow them.
#pragma once

#include "KORVA/IMG.h"

#include <windows.h>

class Ivarn
{
public:
    virtual ~Ivarn() = default;

    // target: the host's drawing target (TEXTCURVE::marksParam.y); colour packed as 0x00BBGGRR.
    virtual int DrawMark(int target, CPoint point, int colour) = 0;
    virtual int DrawLabel(int target, CPoint point, CString text) = 0;
    virtual int DrawLine(int target, CPoint from, CPoint to, int colour) = 0;
    virtual int DrawRect(int target, CRect rect, int colour) = 0;
    // Ends a batch of drawing calls on the host's image (image number, drawing target).
    virtual int EndDrawing(int target, int image) = 0;

    // The host operations of a correction run; a host that does not offer one keeps its default.
    // A status text in the colour 0x00BBGGRR.
    virtual int ShowStatus(const char* text, int colour)
    {
        return 0;
    }
    // Shows an image under a name.
    virtual int ShowImage(IMG& image, const char* name)
    {
        return 0;
    }
    // Shows the turned input of a turned scan.
    virtual int ShowTurnedImage(IMG& image)
    {
        return 0;
    }
    // The number of the image the user chose.
    virtual int AskImageNumber()
    {
        return 0;
    }
    // Fills image with the host's current image (pixels stay the host's); its number.
    virtual int GetCurrentImage(IMG& image)
    {
        return 0;
    }
    // The file name of image number into name (at most size characters with the terminating NUL).
    virtual int GetImageFileName(int number, char* name, int size)
    {
        return 0;
    }
    // The host's mode.
    virtual int GetMode()
    {
        return 0;
    }
};
