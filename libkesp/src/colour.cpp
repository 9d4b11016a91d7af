// Colour-space conversions (see colour.h).
#include "libkesp/colour.h"

#include "libkesp/numeric.h"

// Converts 8-bit RGB to HSV and to CMYK, converts CMYK back, and rates how much of a colour is
// grey. The HSV path works in fractions from 0 to 1 and scales to bytes at the end; the CMYK path
// stays in whole bytes, so RGB survives the round trip exactly.
void rgb2hsv(unsigned char r, unsigned char g, unsigned char b, unsigned char& h, unsigned char& s, unsigned char& v)
{
    double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    double mx = max3(R, G, B), mn = min3(R, G, B), delta = mx - mn;
    double H = 0.0, S = 0.0;
    if (!deq(delta, 0.0))
    {
        // Greys never get here, which keeps both divisors above zero and leaves their hue and
        // saturation at 0.
        S = delta / mx;
        double dR = ((mx - R) / 6 + delta / 2) / delta;
        double dG = ((mx - G) / 6 + delta / 2) / delta;
        double dB = ((mx - B) / 6 + delta / 2) / delta;
        if (deq(R, mx))
            H = dB - dG;
        else if (deq(G, mx))
            H = 1.0 / 3 + dR - dB;
        else if (deq(B, mx))
            H = 2.0 / 3 + dG - dR;
        // Hue is a fraction of a full turn and wraps: for (255, 0, 255) the red branch gives 1/2 -
        // 2/3 = -1/6, which becomes 5/6.
        if (H < 0)
            H += 1;
        if (H > 1)
            H -= 1;
    }
    h = _sat(255 * H);
    s = _sat(255 * S);
    v = _sat(255 * mx);
}

void rgb2cmyk(unsigned char r, unsigned char g, unsigned char b, unsigned char& c, unsigned char& m, unsigned char& y,
              unsigned char& k)
{
    unsigned char cc = static_cast<unsigned char>(255 - r), mm = static_cast<unsigned char>(255 - g),
                  yy = static_cast<unsigned char>(255 - b);
    // Taking out the shared part leaves at least one ink at 0: (200, 100, 50) inverts to 55, 155,
    // 205, so k is 55 and the inks are 0, 100, 150.
    k = min3(cc, mm, yy);
    c = static_cast<unsigned char>(cc - k);
    m = static_cast<unsigned char>(mm - k);
    y = static_cast<unsigned char>(yy - k);
}

void cmyk2rgb(unsigned char c, unsigned char m, unsigned char y, unsigned char k, unsigned char& r, unsigned char& g,
              unsigned char& b)
{
    // Each ink plus k must stay within 255, as it does for results of rgb2cmyk; a larger sum wraps
    // in the inner cast.
    r = static_cast<unsigned char>(255 - static_cast<unsigned char>(c + k));
    g = static_cast<unsigned char>(255 - static_cast<unsigned char>(m + k));
    b = static_cast<unsigned char>(255 - static_cast<unsigned char>(y + k));
}

int achromaticity(unsigned char r, unsigned char g, unsigned char b)
{
    // Green counts twice. For (200, 100, 50) the brightness is 450 / 4 = 112, and 50 / 255 of that
    // gives 21; a colour with any channel at 0 gives 0.
    int brightness = (r + 2 * g + b) / 4;
    return static_cast<int>(min3(r, g, b) / 255.0 * brightness);
}
