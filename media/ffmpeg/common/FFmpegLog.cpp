/*
 * Turns the pieces FFmpeg logs into whole, masked lines. Callback gathers them per thread until a
 * line feed or the length limit, then EmitLine cleans the text and gives it to the thread's
 * listener, if there is one, and to standard error through a rate limiter. Listeners nest as a
 * stack on each thread: the newest hears a message first and passes it outwards.
 */
#include "media/ffmpeg/common/FFmpegLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "diagnostics/LogRateLimit.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"

namespace {

// A message FFmpeg writes in pieces is a line once its line feed comes; one
// that never ends is cut here.
constexpr size_t kLongestLine = 4096;

thread_local std::string t_pendingLine;
thread_local std::string t_pendingPart;
// The innermost listener of this thread, not owned; each one remembers the listener it replaced.
thread_local TFFmpegErrors* t_listener = nullptr;

// The name FFmpeg's own lines carry in brackets: "tls", "srt", "flv"...
std::string PartName(void* context)
{
    if (!context)
        return {};
    // FFmpeg's logging convention: a context is a struct whose first member points to its AVClass.
    const AVClass* avClass = *static_cast<const AVClass* const*>(context);
    if (!avClass)
        return {};
    const char* name = avClass->item_name ? avClass->item_name(context) : avClass->class_name;
    return name ? name : "";
}

uint32_t TickMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void WriteToStandardError(const std::string& line)
{
    // Never destroyed: FFmpeg may still say something while the process ends.
    static auto* const limiter = new TLogRateLimiter;
    const auto admitted = limiter->Admit(line, TickMs());
    if (!admitted)
        return;
    // One write per line: lines of several threads never mix.
    const std::string text = *admitted + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

void EmitLine(const std::string& part, const std::string& raw)
{
    std::string message = raw;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (message.empty())
        return;
    // Masked before either destination sees it, so neither the listener nor the journal gets the
    // raw text.
    const std::string shown = MaskStreamSecrets(PrintableText(message));
    // The listener comes before the rate limit, so it also hears a repeated line that standard
    // error leaves out.
    if (t_listener)
        t_listener->Note(part, shown);
    WriteToStandardError(part.empty() ? shown : "[" + part + "] " + shown);
}

void Callback(void* context, int level, const char* format, va_list args)
{
    // Only the low byte is the level; FFmpeg may put colour bits above it.
    if ((level & 0xff) > av_log_get_level())
        return;
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(piece, sizeof piece, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    // The first piece names the part for the whole line; later pieces only add text.
    if (t_pendingLine.empty())
        t_pendingPart = PartName(context);
    t_pendingLine += piece;
    if (t_pendingLine.empty() || (t_pendingLine.back() != '\n' && t_pendingLine.size() < kLongestLine))
        return;
    const std::string line = std::move(t_pendingLine);
    // A moved-from string has no promised content, and the next message relies on an empty one to
    // start a new line.
    t_pendingLine.clear();
    EmitLine(t_pendingPart, line);
}

} // namespace

void InstallFFmpegLog()
{
    av_log_set_callback(Callback);
}

TFFmpegErrors::TFFmpegErrors() : outer_(t_listener)
{
    // Only the engine's callback hears FFmpeg's messages.
    static std::once_flag installed;
    std::call_once(installed, InstallFFmpegLog);
    t_listener = this;
}

TFFmpegErrors::~TFFmpegErrors()
{
    // Listeners must end in reverse order of creation, on the thread that made them, or t_listener
    // would point to the wrong one.
    t_listener = outer_;
}

void TFFmpegErrors::Note(const std::string& part, const std::string& message)
{
    messages_.emplace_back(part, message);
    if (outer_)
        outer_->Note(part, message);
}

std::vector<std::string> TFFmpegErrors::Of(const std::string& part) const
{
    std::vector<std::string> found;
    for (const auto& [from, message] : messages_)
        if (from == part)
            found.push_back(message);
    return found;
}
