// Frame format record exchanged with the media layer, byte for byte in the
// layout the controlling tools read and write (2144 bytes, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The catalogue in VideoFormat.cpp writes many of these codes as bare numbers, so renumbering an
// entry here would not carry over there. The numbering has gaps: 5 and 29 to 39 have no name.
enum eMVideoFormat : int32_t {
    eMVF_Custom = 0,
    eMVF_NTSC = 1,
    eMVF_NTSC_2398 = 2,
    eMVF_NTSC_16x9 = 3,
    eMVF_PAL = 4,
    eMVF_HD720_50p = 6,
    eMVF_HD720_5994p = 7,
    eMVF_HD720_60p = 8,
    eMVF_HD1080_2398p = 9,
    eMVF_HD1080_24p = 10,
    eMVF_HD1080_25p = 11,
    eMVF_HD1080_2997p = 12,
    eMVF_HD1080_30p = 13,
    eMVF_HD1080_50i = 14,
    eMVF_HD1080_5994i = 15,
    eMVF_HD1080_60i = 16,
    eMVF_HD1080_50p = 17,
    eMVF_HD1080_5994p = 18,
    eMVF_HD1080_60p = 19,
    eMVF_2K_DCI_2398p = 20,
    eMVF_2K_DCI_24p = 21,
    eMVF_2K_DCI_25p = 22,
    eMVF_2K_DCI_50p = 23,
    eMVF_2K_DCI_5994p = 24,
    eMVF_2K_DCI_60p = 25,
    eMVF_2K_2398p = 26,
    eMVF_2K_24p = 27,
    eMVF_2K_25p = 28,
    eMVF_4K = 40,
};

constexpr int32_t kInterlaceProgressive = 0;
constexpr int32_t kInterlaceInterlaced = 1;
constexpr int32_t kInterlaceDeinterlace = 256;  // asks the converter to deinterlace

#pragma pack(push, 4)
// Four-byte packing and the field order fix the offsets. The two 16-bit aspect fields share one
// 4-byte slot, and the reserved word after them brings dblRate to byte 32.
struct M_VID_PROPS {
    int32_t eVideoFormat;
    int32_t fccType;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nRowBytes;
    int32_t eInterlace;
    int16_t nAspectX;
    int16_t nAspectY;
    int32_t reserved;
    double dblRate;
    int32_t eScaleType;
    int32_t eGPUFlags;
};

struct M_AUD_PROPS {
    int32_t nChannels;
    int32_t nSamplesPerSec;
    int32_t nBitsPerSample;
    int32_t nTrackSplitBits;
};

struct M_ANC_DATA {
    int32_t eFlags;
    uint8_t audOriginal[1036];
    uint8_t audOutput[1036];
};

// The parts add up to the exchanged size: 48 + 16 + 2076 + 4 = 2144 bytes. A field added to any of
// them moves everything behind it, and the asserts below then stop the build.
struct M_AV_PROPS {
    M_VID_PROPS vidProps;
    M_AUD_PROPS audProps;
    M_ANC_DATA ancData;
    int32_t bLocked;
};
#pragma pack(pop)

static_assert(sizeof(M_VID_PROPS) == 48);
static_assert(sizeof(M_AUD_PROPS) == 16);
static_assert(sizeof(M_ANC_DATA) == 2076);
static_assert(sizeof(M_AV_PROPS) == 2144);
static_assert(offsetof(M_VID_PROPS, dblRate) == 32);

// An all-zero record reads as eMVF_Custom, progressive, with no size and no rate, so a caller
// fills in only what it needs.
inline M_AV_PROPS ZeroAVProps()
{
    M_AV_PROPS p;
    std::memset(&p, 0, sizeof p);
    return p;
}

// What GetFrameInfo fills; the program reads only the flags word at byte 40.
constexpr uint32_t kFrameFlagNoSignal = 0x40;

#pragma pack(push, 4)
struct M_FRAME_INFO {
    int64_t rtStartTime;   // 100 ns units
    int64_t rtEndTime;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nAudioSamples;
    int32_t nAudioChannels;
    int32_t reserved;
    int32_t reserved2;
    uint32_t eFFlags;
    int32_t reserved3;
};
#pragma pack(pop)
// Two 8-byte times and six 4-byte fields come first: 16 + 24 = 40.
static_assert(offsetof(M_FRAME_INFO, eFFlags) == 40);
