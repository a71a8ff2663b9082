/*
 * Turns a format name and a frame rate text into a format record, a label and a size text.
 * ChooseVideoFormat starts from a default choice and hands it to each group of rows in turn; a
 * group changes it only when it knows the name. A row is either coded, where the code alone stands
 * for size and rate, or custom, where the record spells them out. DeriveAudioCaptureRate stands
 * apart and rewrites one setting from another.
 */
#include "media/VideoFormat.h"

#include "diagnostics/Utilitario.h"

namespace {

// Rows fill this by position, so the order of the fields matters. The defaults describe a
// progressive 16:9 picture, which lets most rows give only width, height and rate.
struct TCustom {
    int width, height;
    double rate;
    int interlace = kInterlaceProgressive;
    int16_t aspectX = 16, aspectY = 9;
};

void SetCustom(M_AV_PROPS& p, const TCustom& c)
{
    p.vidProps.eVideoFormat = eMVF_Custom;
    p.vidProps.nWidth = c.width;
    p.vidProps.nHeight = c.height;
    p.vidProps.eInterlace = c.interlace;
    p.vidProps.nAspectX = c.aspectX;
    p.vidProps.nAspectY = c.aspectY;
    p.vidProps.dblRate = c.rate;
    p.vidProps.eScaleType = 0;
}

// The first two characters as a whole number; false when they are not one or it is negative.
bool RateFromTwoChars(const std::string& frame, int& rate)
{
    // Two characters drop any fraction: "29.97p" gives 29 and "59.94p" gives 59.
    return TryStrToInt(frame.substr(0, 2), rate) && rate >= 0;
}

int RateWhole(const std::string& frame)
{
    int rate = 0;
    return TryStrToInt(frame, rate) ? rate : 30;
}

// The frame with the first occurrence of the letter (either case) removed, as
// a decimal. The catalogue writes its rates with a point ("59.94p") in every
// language, so the user's decimal separator plays no part.
double RateWithoutLetter(std::string frame, char letter)
{
    // The set holds the letter in both cases, so "59.94p" and "59.94P" both leave "59.94". Text
    // that is still no number gives 30.
    auto pos = frame.find_first_of(std::string{letter, static_cast<char>(std::toupper(letter))});
    if (pos != std::string::npos)
        frame.erase(pos, 1);
    return StrToFloatDefault(frame, 30, '.');
}

std::string LabelOr(const std::string& prefix, const std::string& frame, const std::string& whenEmpty)
{
    return frame.empty() ? prefix + whenEmpty : prefix + frame;
}

} // namespace

// The rate text must match a row exactly, letter case included. "720" with "59p" gives 7, the same
// as "59.94p", while "720" with "24p" has no row and gives defaultCode.
int VideoFormatForRate(const std::string& name, const std::string& frame, int defaultCode)
{
    struct TRow { const char* frame; int code; };
    static const TRow k720[] = {{"50p", 6}, {"59.94p", 7}, {"59p", 7}, {"60p", 8}};
    static const TRow k1080[] = {{"23.98p", 9}, {"24p", 10}, {"25p", 11}, {"29.97p", 12},
                                 {"30p", 13},   {"50i", 14}, {"59.94i", 15}, {"60i", 16},
                                 {"50p", 17},   {"59.94p", 18}, {"60p", 19}};
    auto lookup = [&](const auto& rows) {
        for (const TRow& row : rows)
            if (frame == row.frame)
                return row.code;
        return defaultCode;
    };
    if (name == "720")
        return lookup(k720);
    if (name == "1080")
        return lookup(k1080);
    return defaultCode;
}

namespace {

// Width, height and rate in the record stay zero for a coded format; only the code tells them, and
// sizeText carries the size for display.
void Coded(TVideoFormat& c, int code, const std::string& label, const std::string& sizeText)
{
    c.props.vidProps.eVideoFormat = code;
    c.label = label;
    c.sizeText = sizeText;
}

// A pair without a row, such as "PAL" with "50p", leaves the choice untouched, so its label stays
// "?". NTSC_16x9 takes any rate.
void StandardDefinitionRows(const std::string& format, const std::string& frame, TVideoFormat& c)
{
    if (format == "PAL" && (frame == "Auto" || frame == "25p"))
        Coded(c, eMVF_PAL, "PAL 25p", "768x576");
    if (format == "NTSC" && (frame == "Auto" || frame == "29.97p"))
        Coded(c, eMVF_NTSC, "NTSC 29.97p", "720x486");
    if (format == "NTSC" && frame == "23.98p")
        Coded(c, eMVF_NTSC_2398, "NTSC 23.98p", "720x486");
    if (format == "NTSC_16x9")
        Coded(c, eMVF_NTSC_16x9, "NTSC 16x9", "720x486");
}

void SmallCustomRows(const std::string& format, const std::string& frame, TVideoFormat& c)
{
    struct TSmall { const char* name; int width, height; };
    for (const TSmall& small : {TSmall{"240", 426, 240}, TSmall{"360", 640, 360}, TSmall{"480", 854, 480}}) {
        if (format != small.name)
            continue;
        int rate = 0;
        const bool fellBack = !RateFromTwoChars(frame, rate);
        // The 30.0 makes the whole conditional a double; a plain int variable inside the braces
        // would be a narrowing error. For "480" with "59.94p" the record gets 854x480 at 59, while
        // the label keeps the text as given, "480 59.94p".
        SetCustom(c.props, {small.width, small.height, fellBack ? 30.0 : rate});
        c.label = std::string(small.name) + (fellBack ? " 30p" : " " + frame);
    }
}

// Portrait pictures: width and height change places and the aspect is 9:16. These are the only
// names matched without regard to letter case.
void InvertedRows(const std::string& format, const std::string& frame, TVideoFormat& c)
{
    const std::string upper = UpperAscii(format);
    const double rate = RateWhole(frame);
    if (upper == "720INV")
        SetCustom(c.props, {720, 1280, rate, kInterlaceProgressive, 9, 16}), c.label = "720 Inv";
    if (upper == "1080INV")
        SetCustom(c.props, {1080, 1920, rate, kInterlaceProgressive, 9, 16}), c.label = "1080 Inv";
}

void HighDefinitionRows(const std::string& format, const std::string& frame, TVideoFormat& c)
{
    // 30p, 29.97p and 25p have no code among the 720 rows, so they are written out as custom
    // formats; other rates go through the code table.
    if (format == "720") {
        if (frame == "30p")
            SetCustom(c.props, {1280, 720, 30}), c.label = "720 30p";
        else if (frame == "29.97p")
            SetCustom(c.props, {1280, 720, 29.97}), c.label = "720 29.97p";
        else if (frame == "25p")
            SetCustom(c.props, {1280, 720, 25}), c.label = "720 25p";
        else
            Coded(c, VideoFormatForRate("720", frame, 6), LabelOr("720 ", frame, "50p"), "");
    }
    // The default code and the label for an empty rate must agree: 13 is 1080 at 30p, so an empty
    // frame is labelled "1080 30p".
    if (format == "1080")
        Coded(c, VideoFormatForRate("1080", frame, 13), LabelOr("1080 ", frame, "30p"), "1920x1080");
    if (format == "1440") {
        // The letter decides the scan: "59.94p" gives 59.94 progressive, "60i" gives 60
        // interlaced. A rate with neither letter, "Auto" included, becomes 30p.
        if (frame.find('p') != std::string::npos)
            SetCustom(c.props, {2560, 1440, RateWithoutLetter(frame, 'p')}), c.label = "1440 " + frame;
        else if (frame.find('i') != std::string::npos)
            SetCustom(c.props, {2560, 1440, RateWithoutLetter(frame, 'i'), kInterlaceInterlaced}),
                c.label = "1440 " + frame;
        else
            SetCustom(c.props, {2560, 1440, 30}), c.label = "1440 30p";
    }
}

void CinemaRows(const std::string& format, const std::string& frame, TVideoFormat& c)
{
    struct TRow { const char* frame; int code; };
    auto codeFor = [&](std::initializer_list<TRow> rows, int fallback) {
        for (const TRow& row : rows)
            if (frame == row.frame)
                return row.code;
        return fallback;
    };
    if (format == "2K")
        Coded(c, codeFor({{"23.98p", 26}, {"24p", 27}, {"25p", 28}}, eMVF_2K_25p), LabelOr("2K ", frame, "25p"),
              "2048x1556");
    if (format == "2K DCI")
        Coded(c, codeFor({{"23.98p", 20}, {"24p", 21}, {"25p", 22}, {"50p", 23}, {"59.94p", 24}, {"60p", 25}},
                         eMVF_2K_DCI_60p),
              LabelOr("2K DCI ", frame, "60p"), "2048x1080");
    // One code serves every 4K rate, so the rate asked for shows only in the label.
    if (format == "4K")
        Coded(c, eMVF_4K, LabelOr("4K ", frame, "50p"), "3840x2160");
}

} // namespace

TVideoFormat ChooseVideoFormat(const std::string& format, const std::string& frame)
{
    TVideoFormat choice;
    // An unknown name or pair keeps this code together with the label "?". The groups know
    // different names, so at most one of them replaces it and their order does not matter.
    choice.props.vidProps.eVideoFormat = eMVF_HD720_50p;
    StandardDefinitionRows(format, frame, choice);
    SmallCustomRows(format, frame, choice);
    InvertedRows(format, frame, choice);
    HighDefinitionRows(format, frame, choice);
    CinemaRows(format, frame, choice);
    return choice;
}

// A rate with a point is copied whole; otherwise ".00" goes in before the last character, so "50p"
// becomes "50.00p". "Auto" leaves the setting as it was. The test for an empty frame must stay
// ahead of back(), which needs at least one character.
void DeriveAudioCaptureRate(TPublisherSettings& settings)
{
    const std::string& frame = settings.m_sFrame;
    std::string& rate = settings.m_sExternalVideoDevForAudioCaptureFPS;
    if (frame.find('.') != std::string::npos)
        rate = frame;
    else if (frame != "Auto")
        rate = frame.empty() ? ".00" : frame.substr(0, frame.size() - 1) + ".00" + frame.back();
}
