#include "media/ffmpeg/convert/PictureConverters.h"

#include <cmath>
#include <vector>

#include "media/ffmpeg/convert/Convert.h"

struct PictureConverters::Key {
    int width = 0;
    int height = 0;
    int format = -1;
    bool interlaced = false;
    bool topFieldFirst = false;
    int targetWidth = 0;
    int targetHeight = 0;
    bool deinterlace = false;

    bool operator==(const Key&) const = default;
};

namespace {

// A picture is the next one of the stream when it comes no later than half an
// interval after the one expected; anything else (a gap, a frame converted on
// its own long after the last) has no neighbour here.
bool FollowsOn(int64_t previousUs, int64_t ptsUs, double rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return false;
    const double intervalUs = 1e6 / rate;
    return ptsUs > previousUs && double(ptsUs - previousUs) <= 1.5 * intervalUs;
}

} // namespace

class PictureConverters::Converter {
public:
    explicit Converter(const Key& key) : key_(key) {}
    const Key& GetKey() const { return key_; }

    int Convert(const AVFrame* in, int64_t ptsUs, double rate, const FrameGeometry& g,
                AvFramePtr& out, std::string& error)
    {
        AvFramePtr source;
        if (key_.deinterlace) {
            int ret = Deinterlace(in, ptsUs, rate, source, error);
            if (ret < 0)
                return ret;
        }
        int ret = scaler_.Scale(source ? source.get() : in, g.width, g.height, out, error);
        if (ret < 0)
            return ret;
        int num = 1, den = 1;
        SampleAspect(g, num, den);
        out->sample_aspect_ratio = AVRational{num, den};
        out->interlaced_frame = g.interlaced && !key_.deinterlace && in->interlaced_frame;
        return 0;
    }

private:
    // yadif sees the picture before as its neighbour and this one again in
    // place of the next, which has not come yet: each picture goes in twice,
    // flagged interlaced and then progressive. yadif only deinterlaces the
    // flagged one and passes the repeat through, so each picture costs one
    // deinterlacing and comes out at once. The first picture, or one that does
    // not follow on, starts afresh: its neighbour is itself.
    int Deinterlace(const AVFrame* in, int64_t ptsUs, double rate, AvFramePtr& out,
                    std::string& error)
    {
        if (!primed_ || !FollowsOn(lastPtsUs_, ptsUs, rate))
            deinterlacer_.Reset();
        primed_ = false;
        AvFramePtr field = RefAvFrame(in);
        AvFramePtr repeat = RefAvFrame(in);
        if (!field || !repeat) {
            error = "av_frame_clone: out of memory";
            return AVERROR(ENOMEM);
        }
        field->interlaced_frame = 1;
        repeat->interlaced_frame = 0;
        std::vector<AvFramePtr> ready;
        int ret = deinterlacer_.Push(field.get(), true, ready, error);
        ready.clear();  // the repeat of the picture before, as it went in
        if (ret >= 0)
            ret = deinterlacer_.Push(repeat.get(), true, ready, error);
        if (ret < 0) {
            deinterlacer_.Reset();
            return ret;
        }
        if (ready.empty()) {
            error = "deinterlacer gave no picture";
            deinterlacer_.Reset();
            return AVERROR(EINVAL);
        }
        out = std::move(ready.back());
        primed_ = true;
        lastPtsUs_ = ptsUs;
        return 0;
    }

    const Key key_;
    Deinterlacer deinterlacer_;
    VideoScaler scaler_;
    bool primed_ = false;  // the deinterlacer holds the picture before
    int64_t lastPtsUs_ = 0;
};

PictureConverters::PictureConverters() = default;
PictureConverters::~PictureConverters() = default;

PictureConverters& PictureConverters::Shared()
{
    static PictureConverters shared;
    return shared;
}

int64_t PictureConverters::Made() const
{
    std::lock_guard lock(mutex_);
    return made_;
}

// A converter is taken out while it works, so threads never share one: a
// second thread asking for the same format meanwhile gets a new one.
std::unique_ptr<PictureConverters::Converter> PictureConverters::Take(const Key& key)
{
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if ((*it)->GetKey() == key) {
            auto converter = std::move(*it);
            kept_.erase(it);
            return converter;
        }
    }
    ++made_;
    return std::make_unique<Converter>(key);
}

void PictureConverters::Give(std::unique_ptr<Converter> converter)
{
    std::lock_guard lock(mutex_);
    kept_.remove_if([&](const auto& kept) { return kept->GetKey() == converter->GetKey(); });
    kept_.push_front(std::move(converter));
    while (kept_.size() > kKept)
        kept_.pop_back();
}

int PictureConverters::Convert(const AVFrame* in, int64_t ptsUs, double rate,
                               const FrameGeometry& g, AvFramePtr& out, std::string& error)
{
    out.reset();
    Key key{in->width,
            in->height,
            in->format,
            in->interlaced_frame != 0,
            in->top_field_first != 0,
            g.width,
            g.height,
            g.deinterlace || (in->interlaced_frame && !g.interlaced)};
    auto converter = Take(key);
    int ret = converter->Convert(in, ptsUs, rate, g, out, error);
    Give(std::move(converter));
    return ret;
}
