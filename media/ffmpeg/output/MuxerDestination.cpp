#include "media/ffmpeg/output/MuxerDestination.h"

#include <cctype>

#include "media/SecretMask.h"
#include "media/TextCase.h"

namespace {

// The scheme before "://", lower case; empty for a plain path.
std::string SchemeOf(const std::string& destination)
{
    auto colon = destination.find("://");
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string scheme = destination.substr(0, colon);
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    return AsciiLower(scheme);
}

bool ProtocolWrites(const std::string& name)
{
    // opaque carries FFmpeg's place in its protocol list from call to call and must start null;
    // the 1 asks for output protocols.
    void* opaque = nullptr;
    while (const char* protocol = avio_enum_protocols(&opaque, 1))
        if (name == protocol)
            return true;
    return false;
}

const char* ContainerForScheme(const std::string& scheme)
{
    if (scheme == "rtmp" || scheme == "rtmps" || scheme == "rtmpt" || scheme == "rtmpts")
        return "flv";
    if (scheme == "srt" || scheme == "udp" || scheme == "tcp" || scheme == "rist")
        return "mpegts";
    return nullptr;
}

const char* ContainerForExtension(const std::string& path)
{
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: in /rec.d/take the dot is at 4 and the
    // slash at 6, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    std::string ext = AsciiLower(path.substr(dot + 1));
    if (ext == "mp4" || ext == "m4v")
        return "mp4";
    if (ext == "mov")
        return "mov";
    if (ext == "avi")
        return "avi";
    if (ext == "flv")
        return "flv";
    if (ext == "ts" || ext == "m2ts")
        return "mpegts";
    if (ext == "mkv")
        return "matroska";
    return nullptr;
}

} // namespace

bool ResolveOutputTarget(const std::string& destination, const std::string& formatName, TOutputTarget& target,
                         std::string& error)
{
    if (destination.empty()) {
        error = "no destination given";
        return false;
    }
    TOutputTarget t;
    t.url = destination;
    std::string scheme = SchemeOf(destination);
    const char* container = nullptr;
    if (scheme.empty() || scheme == "file") {
        t.kind = EOutputKind::File;
        t.protocol = "file";
        container = ContainerForExtension(destination);
    } else {
        t.kind = EOutputKind::Network;
        t.protocol = scheme;
        if (!ProtocolWrites(scheme)) {
            error = "this FFmpeg cannot send to " + scheme + ":// destinations";
            return false;
        }
        container = ContainerForScheme(scheme);
    }

    // A format name beats the container found above, but the protocol check has run by then, so
    // naming one cannot make up for a protocol FFmpeg lacks.
    if (!formatName.empty()) {
        t.format = av_guess_format(formatName.c_str(), nullptr, nullptr);
        if (!t.format) {
            error = "unknown container format '" + formatName + "'";
            return false;
        }
    } else if (container) {
        t.format = av_guess_format(container, nullptr, nullptr);
    } else {
        error = "cannot tell the container of " + LoggableDestination(destination) + "; name it with format='...'";
        return false;
    }
    // Only the guess from scheme or extension can still be null here, as an unknown format name
    // has returned already.
    if (!t.format) {
        error = "this FFmpeg has no " + std::string(container ? container : formatName) + " muxer";
        return false;
    }
    std::string name = t.format->name;
    t.fragmented = name == "mp4" || name == "mov" || name == "ipod" || name == "ismv";
    target = t;
    return true;
}

std::string LoggableDestination(const std::string& destination)
{
    return MaskStreamSecrets(destination);
}
