// The printed pages of the book: a seeded generator of English-looking words, the fonts rasterised through
// FreeType, the pages set line by line, and the ink at a point of a page.
#include "scuemu/BookPrint.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>

#ifndef SCUEMU_FONT_DIR
// Defined only when the build has not set it already; give it without a trailing slash, because
// FontPath adds one.
#define SCUEMU_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace scuemu
{
namespace
{
using namespace print;

// One raster pixel is 0.01 mm. Load sizes the rasters with this and At turns millimetres back into
// pixel columns and rows with it, so both have to use the same value.
constexpr double kPxPerMm = 100.0; // of the glyph rasters
constexpr double kMmPerPt = 25.4 / 72.0;
// The text column, as the bars' (BookModel.h).
constexpr double kMargin = 20.0, kGutter = 15.0;

// In the order of EFace, whose values index this array; Available also walks it by number from 0
// to 2.
const char* const kFontFiles[] = {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf"};
enum EFace
{
    kRegular,
    kBold,
    kItalic
};

std::string FontPath(int face)
{
    return std::string(SCUEMU_FONT_DIR) + "/" + kFontFiles[face];
}

// Words of everyday English prose, so that a reader's dictionary plays as it does on a real book.
const char* const kWords[] = {
    "the",       "of",       "and",      "to",       "in",       "a",         "is",       "that",    "for",
    "it",        "as",       "was",      "with",     "be",       "by",        "on",       "not",     "he",
    "this",      "are",      "or",       "his",      "from",     "at",        "which",    "but",     "have",
    "an",        "had",      "they",     "you",      "were",     "their",     "one",      "all",     "we",
    "can",       "her",      "has",      "there",    "been",     "if",        "more",     "when",    "will",
    "would",     "who",      "so",       "no",       "she",      "other",     "its",      "may",     "these",
    "what",      "them",     "than",     "some",     "him",      "time",      "into",     "only",    "do",
    "could",     "new",      "about",    "two",      "first",    "then",      "also",     "after",   "any",
    "our",       "like",     "over",     "such",     "our",      "man",       "very",     "even",    "most",
    "made",      "many",     "must",     "before",   "great",    "where",     "through",  "being",   "well",
    "people",    "between",  "same",     "under",    "never",    "while",     "last",     "might",   "years",
    "another",   "because",  "three",    "without",  "himself",  "against",   "little",   "world",   "house",
    "water",     "country",  "long",     "place",    "still",    "every",     "number",   "found",   "small",
    "own",       "light",    "part",     "river",    "morning",  "garden",    "letter",   "village", "winter",
    "summer",    "mountain", "window",   "evening",  "road",     "city",      "island",   "station", "market",
    "harbour",   "journey",  "history",  "language", "question", "answer",    "reason",   "family",  "friend",
    "children",  "mother",   "father",   "stone",    "bridge",   "forest",    "field",    "north",   "south",
    "quiet",     "early",    "ancient",  "certain",  "clear",    "common",    "distant",  "famous",  "gentle",
    "simple",    "strange",  "usual",    "warm",     "whole",    "young",     "bright",   "narrow",  "broad",
    "open",      "heavy",    "silent",   "careful",  "slowly",   "rather",    "almost",   "always",  "often",
    "perhaps",   "together", "already",  "towards",  "beyond",   "across",    "behind",   "during",  "within",
    "brought",   "carried",  "followed", "returned", "remained", "seemed",    "turned",   "walked",  "written",
    "spoke",     "became",   "began",    "heard",    "looked",   "thought",   "showed",   "called",  "kept",
    "stood",     "knew",     "told",     "left",     "took",     "saw",       "gave",     "read",    "built",
    "paper",     "book",     "page",     "story",    "voice",    "door",      "table",    "hand",    "eyes",
    "night",     "day",      "year",     "week",     "hour",     "side",      "end",      "way",     "work",
    "school",    "church",   "valley",   "coast",    "weather",  "harvest",   "library",  "painter", "teacher",
    "traveller", "merchant", "sailor",   "doctor",   "soldier",  "neighbour", "stranger", "visitor", "ship",
};
// Next() modulo this picks a word, so adding, removing or moving a word changes the pages that a
// given seed yields. A word listed twice, as "our" is, comes up twice as often.
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// splitmix64: the same words from a seed on every platform.
class CRandom
{
public:
    // The seed is multiplied and offset modulo 2^64, so neighbouring seeds start far apart and
    // seed 0 does not start from state 0.
    explicit CRandom(uint64_t seed) : m_State(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull)
    {
    }
    // Only the addition changes the state; the shifts and multiplications mix a copy for output.
    // Each call therefore moves the stream on by exactly one step, and one draw more or less
    // anywhere shifts everything drawn after it.
    uint64_t Next()
    {
        uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // low .. high inclusive
    int Between(int low, int high)
    {
        // Needs high >= low: with high one below low the modulus would be zero. Between(5, 16)
        // takes the remainder by 12, giving 0 .. 11, and returns 5 .. 16.
        return low + int(Next() % uint64_t(high - low + 1));
    }

private:
    uint64_t m_State;
};

// Changes a plain ASCII small letter only, independent of the locale; an empty word comes back as
// it is.
std::string Capital(std::string w)
{
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z')
        w[0] = char(w[0] - 'a' + 'A');
    return w;
}

std::string Word(CRandom& r)
{
    return kWords[r.Next() % kWordCount];
}

// A sentence of 5 to 16 words, the first capitalised, a comma now and then, a full stop.
std::vector<std::string> Sentence(CRandom& r)
{
    const int n = r.Between(5, 16);
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i)
    {
        std::string w = Word(r);
        if (i == 0)
            w = Capital(w);
        // The position tests come first, so no number is drawn for the first two words or the
        // last. In a sentence of 5 words only the third and fourth can take a comma, each with a
        // chance of one in ten.
        if (i + 1 < n && i > 1 && r.Between(0, 9) == 0)
            w += ",";
        words.push_back(w);
    }
    // There are at least 5 words, so back() exists. The full stop becomes part of the word, and
    // its width is counted with it when lines are broken.
    words.back() += ".";
    return words;
}

std::vector<std::string> Title(CRandom& r, int low, int high)
{
    std::vector<std::string> words;
    const int n = r.Between(low, high);
    for (int i = 0; i < n; ++i)
    {
        std::string w = Word(r);
        // Short words such as "of" and "the" stay small unless they open the title; four letters
        // or more are capitalised.
        words.push_back(i == 0 || w.size() > 3 ? Capital(w) : w);
    }
    return words;
}

// A blank such as the space has no raster but still an advance. A glyph that was never loaded
// keeps all zeros: it draws nothing and does not move the pen.
struct SGlyph
{
    int w = 0, h = 0;
    double left = 0, top = 0; // mm from the pen at the baseline to the raster's left edge, and up to its top
    double advance = 0;       // mm
    // One byte per pixel, 1 for ink, rows from the top down with no padding: pixel (x, y) is at y
    // * w + x.
    std::vector<uint8_t> bits;
};

// Glyphs are indexed by character code. Codes outside 32 .. 126 keep the empty glyph.
struct SFont
{
    double sizeMm = 0, ascent = 0, descent = 0; // mm
    std::array<SGlyph, 128> glyphs;

    // Sums the advances without kerning, just as Set moves its pen, so a measured width matches
    // the line as set. The unsigned char keeps bytes from 128 up from becoming negative indices;
    // they count as '?'.
    double Width(const std::string& text) const
    {
        double w = 0;
        for (unsigned char c : text)
            w += glyphs[c < 128 ? c : '?'].advance;
        return w;
    }
};

class CFreeType
{
public:
    CFreeType()
    {
        if (FT_Init_FreeType(&m_Library) != 0)
            throw std::runtime_error("FreeType cannot start");
    }
    ~CFreeType()
    {
        FT_Done_FreeType(m_Library);
    }
    // The object owns the library handle; a copy would release it a second time.
    CFreeType(const CFreeType&) = delete;
    CFreeType& operator=(const CFreeType&) = delete;

    // Copies metrics and rasters out and closes the face before returning, so the SFont holds
    // nothing of FreeType's and may outlive the library. Throws if the font file cannot be opened.
    SFont Load(int face, double sizePt) const
    {
        FT_Face f = nullptr;
        const std::string path = FontPath(face);
        if (FT_New_Face(m_Library, path.c_str(), 0, &f) != 0)
            throw std::runtime_error("cannot read the font " + path + " (scripts/install-deps: fonts-dejavu-core)");
        SFont font;
        font.sizeMm = sizePt * kMmPerPt;
        // The em in whole raster pixels: 10 pt is 3.528 mm, hence 353 pixels. sizeMm keeps the
        // unrounded size.
        const FT_UInt em = FT_UInt(std::lround(font.sizeMm * kPxPerMm));
        FT_Set_Pixel_Sizes(f, 0, em);
        // FreeType gives these in 64ths of a pixel. Its descender is negative below the baseline,
        // so the sign is turned to make descent a positive distance downwards.
        font.ascent = double(f->size->metrics.ascender) / 64.0 / kPxPerMm;
        font.descent = -double(f->size->metrics.descender) / 64.0 / kPxPerMm;
        for (int c = 32; c < 127; ++c)
        {
            // Without hinting the outlines keep their shape instead of being fitted to the pixel
            // grid. A character that fails to load is left as an empty glyph rather than stopping
            // the whole font.
            if (FT_Load_Char(f, FT_ULong(c), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0)
                continue;
            // The slot belongs to the face and is overwritten by the next FT_Load_Char, so
            // everything needed is copied within this pass.
            const FT_GlyphSlot g = f->glyph;
            SGlyph& out = font.glyphs[size_t(c)];
            out.w = int(g->bitmap.width);
            out.h = int(g->bitmap.rows);
            out.left = double(g->bitmap_left) / kPxPerMm;
            out.top = double(g->bitmap_top) / kPxPerMm;
            out.advance = double(g->advance.x) / 64.0 / kPxPerMm;
            // FreeType's rows lie pitch bytes apart, which can be more than the width, so the
            // pixels are copied one by one into packed rows. Grey levels from 128 up become ink.
            out.bits.resize(size_t(out.w) * size_t(out.h));
            for (int y = 0; y < out.h; ++y)
                for (int x = 0; x < out.w; ++x)
                    out.bits[size_t(y) * size_t(out.w) + size_t(x)] =
                        g->bitmap.buffer[y * g->bitmap.pitch + x] >= 128 ? 1 : 0;
        }
        font.glyphs['?'].advance = std::max(font.glyphs['?'].advance, 0.0);
        FT_Done_Face(f);
        return font;
    }

private:
    FT_Library m_Library = nullptr;
};

// A glyph as placed: its raster's box on the page.
struct SPlaced
{
    // In mm on the page, v growing downwards. The box includes x0 and v0 but not x1 and v1.
    double x0, v0, x1, v1;
    // Points into SImpl::fonts, so the fonts must stay in place and unchanged once lines have been
    // set.
    const SGlyph* glyph;
};

struct SSetLine
{
    SPrintedLine line;
    std::vector<SPlaced> glyphs; // by x0
};

struct SPage
{
    double width = 0, height = 0;
    double column0 = 0, column1 = 0; // the text column
    std::vector<SSetLine> lines;     // by top
    // The top of lines[i] at index i, filled after the lines are sorted; At searches it by halves.
    std::vector<double> tops;
    // Limits how far left of a point At has to look for a glyph that could cover it.
    double maxGlyph = 0; // the widest raster, mm
};
} // namespace

// The constructor fills the fonts and the page sizes, then Layout sets both pages through Set and
// its helpers. From then on the contents are only read: At looks in pages, while Lines and Words
// use the copies in lines.
struct CBookPrint::SImpl
{
    std::array<SFont, 4> fonts; // body, heading, running head, page number
    SPage pages[2];
    std::vector<SPrintedLine> lines[2];
    // On the right page only, in mm; an empty box until Layout places it.
    double pictureX0 = 0, pictureV0 = 0, pictureX1 = 0, pictureV1 = 0;

    enum
    {
        kBody,
        kHeading,
        kRunningHead,
        kFolio
    };

    // One line of words at pen x0, its gaps each `gap` wide.
    void Set(SPage& page, int fontIndex, const std::vector<std::string>& words, double x0, double baseline, double gap)
    {
        // The glyphs placed below point into this font, which is why it is taken by reference and
        // not copied.
        const SFont& font = fonts[size_t(fontIndex)];
        SSetLine set;
        set.line.baseline = baseline;
        set.line.sizePt = font.sizeMm / kMmPerPt;
        // The box starts as the baseline itself and grows with each raster, so it contains the
        // baseline even if all the ink lies above it.
        set.line.top = baseline;
        set.line.bottom = baseline;
        // Limits that any raster will replace. A line with no raster at all keeps x0 greater than
        // x1, and At then finds no x inside it.
        set.line.x0 = 1e9;
        set.line.x1 = -1e9;
        double pen = x0;
        for (size_t i = 0; i < words.size(); ++i)
        {
            if (i > 0)
            {
                set.line.text += ' ';
                pen += gap;
            }
            set.line.text += words[i];
            for (unsigned char c : words[i])
            {
                const SGlyph& g = font.glyphs[c < 128 ? c : '?'];
                // A glyph without a raster only moves the pen, so the boxes and At deal with real
                // pixels alone.
                if (g.w > 0 && g.h > 0)
                {
                    // With the baseline at 50 mm, a top of 2.5 mm and 250 rows, the raster runs
                    // from v 47.5 to 50.0.
                    const SPlaced p{pen + g.left, baseline - g.top, pen + g.left + g.w / kPxPerMm,
                                    baseline - g.top + g.h / kPxPerMm, &g};
                    set.glyphs.push_back(p);
                    set.line.x0 = std::min(set.line.x0, p.x0);
                    set.line.x1 = std::max(set.line.x1, p.x1);
                    set.line.top = std::min(set.line.top, p.v0);
                    set.line.bottom = std::max(set.line.bottom, p.v1);
                    page.maxGlyph = std::max(page.maxGlyph, p.x1 - p.x0);
                }
                pen += g.advance;
            }
        }
        // The pen order is not quite the order of left edges, since a glyph's raster may start
        // left of the pen; the search in At needs them truly sorted.
        std::sort(set.glyphs.begin(), set.glyphs.end(), [](const SPlaced& a, const SPlaced& b) { return a.x0 < b.x0; });
        page.lines.push_back(std::move(set));
    }

    // A paragraph broken into lines of the column: each line's words and whether it is the paragraph's last.
    std::vector<std::pair<std::vector<std::string>, bool>> Break(const std::vector<std::string>& words, double width,
                                                                 double indent) const
    {
        const SFont& font = fonts[kBody];
        const double space = font.glyphs[' '].advance;
        std::vector<std::pair<std::vector<std::string>, bool>> out;
        std::vector<std::string> line;
        // Only the first line is shortened by the indent; each later line starts again at 0.
        double used = indent;
        for (const std::string& w : words)
        {
            const double ww = font.Width(w);
            // Fills each line as far as it goes. With 95 mm used of 100, a space of 1.2 and a word
            // of 5 make 101.2, so the word starts the next line. A word wider than the column gets
            // a line to itself, as an empty line is never broken.
            if (!line.empty() && used + space + ww > width)
            {
                out.push_back({line, false});
                line.clear();
                used = 0;
            }
            used += (line.empty() ? 0 : space) + ww;
            line.push_back(w);
        }
        // The remaining words are the paragraph's last line, which Body leaves unjustified. No
        // words give no lines.
        if (!line.empty())
            out.push_back({line, true});
        return out;
    }

    void Body(SPage& page, const std::vector<std::string>& words, bool first, bool last, double baseline)
    {
        const SFont& font = fonts[kBody];
        // Has to be the same indent that Layout passes to Break, or the first line would have been
        // broken for another width than it is set in.
        const double indent = first ? font.sizeMm : 0.0;
        const double width = page.column1 - page.column0 - indent;
        double used = 0;
        for (const std::string& w : words)
            used += font.Width(w);
        const double space = font.glyphs[' '].advance;
        // The room left is shared among the gaps: ten words totalling 142 mm in 160 mm get 18 / 9
        // = 2 mm each. A paragraph's last line keeps the font's own space, and so does a single
        // word, which has no gap to divide by.
        const double gap = last || words.size() < 2 ? space : (width - used) / double(words.size() - 1);
        Set(page, kBody, words, page.column0 + indent, baseline, gap);
    }

    void Folio(SPage& page, bool right, int number)
    {
        const std::string text = std::to_string(number);
        const double w = fonts[kFolio].Width(text);
        // At the outer edge of the spread: flush right on the right page, flush left on the left
        // one.
        Set(page, kFolio, {text}, right ? page.column1 - w : page.column0, page.height - kFolioFromBottom,
            fonts[kFolio].glyphs[' '].advance);
    }

    void Centred(SPage& page, int fontIndex, const std::vector<std::string>& words, double baseline)
    {
        const SFont& font = fonts[size_t(fontIndex)];
        double w = 0;
        for (const std::string& word : words)
            w += font.Width(word) + font.glyphs[' '].advance;
        // The loop added a space after every word, the last included; this takes that one off. It
        // assumes at least one word.
        w -= font.glyphs[' '].advance;
        Set(page, fontIndex, words, (page.column0 + page.column1 - w) / 2, baseline, font.glyphs[' '].advance);
    }

    // All the random choices come from one stream, in a fixed order, so a seed gives the same text
    // for the same fonts and page sizes. Needs the fonts and columns in place.
    void Layout(uint32_t seed)
    {
        CRandom random(seed);
        const double leading = kLeadingPt * kMmPerPt;
        const SFont& body = fonts[kBody];
        const std::vector<std::string> bookTitle = Title(random, 2, 4), chapter = Title(random, 2, 5),
                                       section = Title(random, 2, 4);
        // Even, from 12 to 300, for the left page; the right page takes the next, odd number.
        const int folio = 2 * random.Between(6, 150);
        // The paragraphs flow from the left page on to the right one.
        std::vector<std::pair<std::vector<std::string>, bool>> pending;
        // True only until a paragraph's first line is set. It outlives the page loop's turns, so a
        // paragraph running over to the right page is not indented again.
        bool pendingFirst = false;
        const auto paragraph = [&](const SPage& page) {
            std::vector<std::string> words;
            const int sentences = random.Between(2, 6);
            for (int i = 0; i < sentences; ++i)
            {
                const std::vector<std::string> s = Sentence(random);
                words.insert(words.end(), s.begin(), s.end());
            }
            // Broken for the column of the page it starts on; if the other page's column differs,
            // the page loop breaks the rest again.
            pending = Break(words, page.column1 - page.column0, body.sizeMm);
            pendingFirst = true;
        };
        // Body lines from `baseline` while they stay above `limit`; the baseline after the last.
        const auto fill = [&](SPage& page, double baseline, double limit) {
            // A line must fit with its descenders: baseline 100 with descent 0.9 does not go above
            // a limit of 100.5.
            while (baseline + body.descent <= limit)
            {
                // A new paragraph is drawn only when a line is about to be set, so none is started
                // and left with its first line waiting.
                if (pending.empty())
                    paragraph(page);
                const auto line = pending.front();
                pending.erase(pending.begin());
                Body(page, line.first, pendingFirst, line.second, baseline);
                pendingFirst = false;
                baseline += leading;
            }
            return baseline;
        };
        for (int right = 0; right < 2; ++right)
        {
            SPage& page = pages[right];
            const double bottom = page.height - kBodyBottomMargin;
            Centred(page, kRunningHead, right ? chapter : bookTitle, kRunningHeadBaseline);
            // The columns differ only when the pages' widths do, since both lose the same margin
            // and gutter. pendingFirst is false by now, so the rest is broken without an indent.
            if (right && !pending.empty() && pages[0].column1 - pages[0].column0 != page.column1 - page.column0)
            {
                // The paragraph carried over, broken again for this page's column.
                std::vector<std::string> rest;
                for (const auto& line : pending)
                    rest.insert(rest.end(), line.first.begin(), line.first.end());
                pending = Break(rest, page.column1 - page.column0, 0.0);
            }
            if (!right)
            {
                // The chapter's heading, then its first paragraph.
                const double headingBaseline = kBodyFirst + fonts[kHeading].ascent;
                Set(page, kHeading, chapter, page.column0, headingBaseline, fonts[kHeading].glyphs[' '].advance);
                fill(page, headingBaseline + 2 * leading, bottom);
            }
            else
            {
                // The picture a third of the way down, the text above it, a section's heading and text below.
                const double pictureHeight = std::clamp(0.2 * page.height, 25.0, 60.0);
                const double top = kBodyFirst + 0.3 * (bottom - kBodyFirst - pictureHeight);
                const double width = std::min(110.0, page.column1 - page.column0);
                pictureX0 = (page.column0 + page.column1 - width) / 2;
                pictureX1 = pictureX0 + width;
                pictureV0 = top;
                pictureV1 = top + pictureHeight;
                // The text ends at least 4 mm above the picture.
                fill(page, kBodyFirst + body.ascent, pictureV0 - 4.0);
                // Drops what is left of the paragraph cut off by the picture, so that the section
                // below opens with a new, indented one.
                pending.clear();
                const double headingBaseline = pictureV1 + 6.0 + fonts[kHeading].ascent;
                Set(page, kHeading, section, page.column0, headingBaseline, fonts[kHeading].glyphs[' '].advance);
                fill(page, headingBaseline + 2 * leading, bottom);
            }
            Folio(page, right != 0, folio + right);
            // By the top of the ink, not by baseline or order of setting: At needs tops in rising
            // order. Moving the lines does not disturb their glyph pointers, which lead into the
            // fonts.
            std::sort(page.lines.begin(), page.lines.end(),
                      [](const SSetLine& a, const SSetLine& b) { return a.line.top < b.line.top; });
            for (const SSetLine& l : page.lines)
            {
                page.tops.push_back(l.line.top);
                lines[right].push_back(l.line);
            }
        }
    }
};

CBookPrint::CBookPrint(double leftWidth, double rightWidth, double height, uint32_t seed) : m_p(new SImpl)
{
    // Needed only while the fonts load; they keep their own copies of the rasters.
    const CFreeType freetype;
    m_p->fonts[SImpl::kBody] = freetype.Load(kRegular, kBodyPt);
    m_p->fonts[SImpl::kHeading] = freetype.Load(kBold, kHeadingPt);
    m_p->fonts[SImpl::kRunningHead] = freetype.Load(kItalic, kRunningHeadPt);
    m_p->fonts[SImpl::kFolio] = freetype.Load(kRegular, kFolioPt);
    for (int right = 0; right < 2; ++right)
    {
        SPage& page = m_p->pages[right];
        page.width = right ? rightWidth : leftWidth;
        page.height = height;
        // The gutter lies at the spine, the left page's right edge and the right page's left edge,
        // so the two columns mirror each other.
        page.column0 = right ? kGutter : kMargin;
        page.column1 = page.width - (right ? kMargin : kGutter);
    }
    // Last, because it reads the fonts, heights and columns filled in above.
    m_p->Layout(seed);
}

CBookPrint::~CBookPrint() = default;

// Tries only to open the files, naming the first that fails if why is given. The constructor may
// still throw, for instance when FreeType rejects a file that opens.
bool CBookPrint::Available(std::string* why)
{
    for (int face = 0; face < 3; ++face)
        if (!std::ifstream(FontPath(face)))
        {
            if (why)
                *why = "printed pages need the font " + FontPath(face) + " (scripts/install-deps: fonts-dejavu-core)";
            return false;
        }
    return true;
}

EInk CBookPrint::At(bool right, double x, double v) const
{
    const SPage& page = m_p->pages[right ? 1 : 0];
    // Tested before the text, so within its box the picture decides the answer alone.
    if (right && x >= m_p->pictureX0 && x < m_p->pictureX1 && v >= m_p->pictureV0 && v < m_p->pictureV1)
    {
        // A landscape in greys: a sun above hills.
        const double w = m_p->pictureX1 - m_p->pictureX0, h = m_p->pictureV1 - m_p->pictureV0;
        const double px = (x - m_p->pictureX0) / w, pv = (v - m_p->pictureV0) / h;
        // Distances from the sun's middle in mm, not in fractions, so it stays round in an oblong
        // picture. At 110 by 42 mm the middle is at 79.2, 12.6 and the radius is 5.04.
        const double sx = (px - 0.72) * w, sv = (pv - 0.3) * h, radius = 0.12 * h;
        if (sx * sx + sv * sv <= radius * radius)
            return EInk::pictureLight;
        // The hills' edge waves between 0.45 and 0.75 of the height from the top; the sun ends at
        // 0.42, so they never meet.
        if (pv > 0.6 + 0.15 * std::sin(px * 9.0))
            return EInk::pictureDark;
        return EInk::picture;
    }
    // The 2 mm leave room for rasters that overhang the column a little.
    if (x < page.column0 - 2.0 || x > page.column1 + 2.0)
        return EInk::paper;
    // The line whose top is the last at or above v, and the one before it where lines overlap.
    size_t i = size_t(std::upper_bound(page.tops.begin(), page.tops.end(), v) - page.tops.begin());
    // i is the number of lines whose top is at or above v; 0 means v lies above them all, and the
    // answer is paper.
    for (int tries = 0; tries < 2 && i > 0; ++tries)
    {
        const SSetLine& l = page.lines[--i];
        if (v >= l.line.bottom || x < l.line.x0 || x >= l.line.x1)
            continue;
        // The glyphs whose rasters may hold x: those starting at or left of it, back by the widest raster.
        auto it =
            std::upper_bound(l.glyphs.begin(), l.glyphs.end(), x, [](double a, const SPlaced& p) { return a < p.x0; });
        while (it != l.glyphs.begin())
        {
            const SPlaced& p = *--it;
            // The glyphs are walked right to left, so once one starts more than the widest raster
            // left of x, neither it nor those before it can reach x.
            if (p.x0 < x - page.maxGlyph)
                break;
            if (x >= p.x1 || v < p.v0 || v >= p.v1)
                continue;
            // An offset of 0.257 mm falls in column 25. The minimum catches a rounding error at
            // the far edge that would give column w, one past the row.
            const int gx = std::min(int((x - p.x0) * kPxPerMm), p.glyph->w - 1);
            const int gy = std::min(int((v - p.v0) * kPxPerMm), p.glyph->h - 1);
            // A blank pixel does not settle the matter: the boxes of neighbouring glyphs may
            // overlap, so the walk goes on.
            if (p.glyph->bits[size_t(gy) * size_t(p.glyph->w) + size_t(gx)])
                return EInk::ink;
        }
    }
    return EInk::paper;
}

// Ordered by top, running head and page number included. The reference is into this object and
// must not be used after it is gone.
const std::vector<SPrintedLine>& CBookPrint::Lines(bool right) const
{
    return m_p->lines[right ? 1 : 0];
}

void CBookPrint::Picture(double& x0, double& v0, double& x1, double& v1) const
{
    x0 = m_p->pictureX0;
    v0 = m_p->pictureV0;
    x1 = m_p->pictureX1;
    v1 = m_p->pictureV1;
}

std::string CBookPrint::Words() const
{
    std::string out;
    for (int right = 0; right < 2; ++right)
    {
        // A form feed on a line of its own parts the left page's text from the right page's.
        if (right)
            out += "\f\n";
        for (const SPrintedLine& l : m_p->lines[right])
            out += l.text + "\n";
    }
    return out;
}

} // namespace scuemu
