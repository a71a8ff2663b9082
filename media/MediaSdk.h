// The media layer's interfaces. The rest of the program sees media objects only
// through these; engines (FFmpeg, the scriptable test engine) register factories
// under the class identifiers below.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "media/MediaTypes.h"

using MResult = int32_t;
constexpr MResult M_OK = 0;
constexpr MResult M_FALSE = 1;          // nothing to give (no frame within the wait)
constexpr MResult M_FAIL = -2147467259; // generic failure
constexpr MResult M_INVALIDARG = -2147024809;
constexpr MResult M_NOTIMPL = -2147467263;

// Class identifiers of the media objects.
inline constexpr const char* CLSID_MFLive = "{C08A797F-5CCF-4251-B22F-27AAA7ECABF3}";
inline constexpr const char* CLSID_MFWriter = "{C08A164D-5CCF-4251-B22F-27AAA7ECABF3}";
inline constexpr const char* CLSID_MFPreview = "{49859777-08F5-4C7A-B439-3255A8A8E9E4}";
inline constexpr const char* CLSID_MFFactory = "{4F365177-473F-4AD5-A5C2-428FE0C8E03E}";
inline constexpr const char* IID_IMNamedValues = "{4F366720-473F-4AD5-A5C2-428FE0C8E03E}";

// Device categories of the live input.
constexpr int kCategoryExtAudio = 2;
constexpr int kCategorySinks = 18;

// Raised by CreateMediaObject and by asking an object for an interface it lacks.
class EMediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct IMObject {
    virtual ~IMObject() = default;
};
using IMObjectPtr = std::shared_ptr<IMObject>;

struct IMFFrame;
using IMFFramePtr = std::shared_ptr<IMFFrame>;

struct IMFFrame : virtual IMObject {
    virtual MResult ConvertFrame(const M_AV_PROPS& props, IMFFramePtr& out, const std::string& hints) = 0;
    virtual MResult GetFrameInfo(M_FRAME_INFO& info) = 0;
};

struct IMFDevice : virtual IMObject {
    virtual MResult CountInputs(int category, int& count) = 0;
    virtual MResult GetInputName(int category, int index, std::string& name) = 0;
    // The system's own name of the device behind an entry (a PulseAudio source
    // name, an ALSA device), which a person may give instead of the entry's
    // name; empty for entries that are no such device.
    virtual MResult GetInputDevice(int /*category*/, int /*index*/, std::string& device)
    {
        device.clear();
        return M_NOTIMPL;
    }
    virtual MResult SelectInput(int category, int index, const std::string& options) = 0;
    virtual MResult CloseInput() = 0;
};

struct IMProps : virtual IMObject {
    virtual MResult SetProperty(const std::string& name, const std::string& value) = 0;
};

// Waits are signed milliseconds: > 0 that long, -1 until a frame comes or the
// input closes, 0 the engine's default (at most one frame interval). No wait
// returns at once with nothing, so a caller may loop without a pause of its own.
struct IMFSource : virtual IMObject {
    virtual MResult ReadFrame(int waitMs, IMFFramePtr& frame, const std::string& hints) = 0;
    virtual MResult ReadFrameAs(const M_AV_PROPS& props, int waitMs, IMFFramePtr& frame,
                                const std::string& hints) = 0;
};

struct IMNamedValues : virtual IMObject {
    virtual MResult SetAttribute(const std::string& name, const std::string& value) = 0;
    virtual MResult GetAttribute(const std::string& name, std::string& value) = 0;
};

struct IMFReceiver : virtual IMObject {
    // 0 when the frame is taken.
    virtual MResult PushFrame(const IMFFramePtr& frame, int waitMs, const std::string& hints) = 0;
};

struct IMFWriter : IMFReceiver {
    virtual MResult OpenOutput(const std::string& destination, int flag, const std::string& config) = 0;
    virtual MResult CloseOutput(int flag) = 0;
};

struct IMFFactory : virtual IMObject {
    virtual MResult CopyFrame(const IMFFramePtr& frame, int flag, IMFFramePtr& copy) = 0;
};

// A native window to draw into; 0 detaches the preview.
using MWindowHandle = uintptr_t;

struct IMPreview : virtual IMObject {
    virtual MResult ShowPreview(const std::string& channel, bool audio, bool video) = 0;
    virtual MResult SetPreviewWindow(const std::string& channel, MWindowHandle window) = 0;
    virtual MResult SetPreviewVolume(const std::string& channel, int index, double decibels) = 0;
};

using IMFDevicePtr = std::shared_ptr<IMFDevice>;
using IMFWriterPtr = std::shared_ptr<IMFWriter>;
using IMFFactoryPtr = std::shared_ptr<IMFFactory>;
using IMPreviewPtr = std::shared_ptr<IMPreview>;

// Asks an object for another of its interfaces; raises EMediaError when it has none.
template <class I>
std::shared_ptr<I> Query(const std::shared_ptr<IMObject>& object)
{
    if (!object)
        throw EMediaError("Access violation: no media object");
    auto typed = std::dynamic_pointer_cast<I>(object);
    if (!typed)
        throw EMediaError("Interface not supported");
    return typed;
}

template <class I, class J>
std::shared_ptr<I> Query(const std::shared_ptr<J>& object)
{
    return Query<I>(std::static_pointer_cast<IMObject>(object));
}

// Class registry behind CreateMediaObject.
using MediaFactory = std::function<IMObjectPtr()>;
void RegisterMediaClass(const std::string& clsid, MediaFactory factory);
void UnregisterMediaClass(const std::string& clsid);
void ClearMediaClasses();

// Creates an object of a registered class and asks it for interface I.
IMObjectPtr CreateMediaObjectRaw(const std::string& clsid);
template <class I>
std::shared_ptr<I> CreateMediaObject(const std::string& clsid)
{
    return Query<I>(CreateMediaObjectRaw(clsid));
}

// Engines report what they cannot say through a result code (a failed reconnect,
// an encoder fallback, a bad sinks-file line) here; the program sends it to its log.
using MediaLogSink = std::function<void(const std::string& line)>;
void SetMediaLogSink(MediaLogSink sink);
void MediaLog(const std::string& line);

// A recording takes its name only once it holds something playable; until
// then, where the file system has no unnamed files, it is a hidden file that
// its process keeps locked. This removes such files in the folder that no
// process holds any more: what a recording killed early left behind. The
// engine does it in the folder of every recording it makes; the program does
// it once at its start in the folders of its earlier days.
void RemoveAbandonedRecordings(const std::string& folder);
