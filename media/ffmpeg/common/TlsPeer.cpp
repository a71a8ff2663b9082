/*
 * Classifies URLs by scheme, validates the TLS options that come with them and makes sure
 * connections that may run over TLS ask for a certificate check. The option table comes from
 * FFmpeg's own tls protocol. For a format context, Install keeps the TLS options and puts Open in
 * place of the context's io_open; Open then adds those options to each connection that may reach
 * TLS and passes the call to the callback it replaced.
 */
#include "media/ffmpeg/common/TlsPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

#include "media/TextCase.h"

namespace {

std::string SchemeOf(const std::string& url)
{
    const size_t mark = url.find("://");
    return mark == std::string::npos ? std::string() : AsciiLower(url.substr(0, mark));
}

bool IsCaFileOption(const std::string& name)
{
    return name == "ca_file" || name == "cafile";
}

} // namespace

ETlsLayer TlsLayerOf(const std::string& url)
{
    const std::string scheme = SchemeOf(url);
    if (scheme == "rtmps" || scheme == "https" || scheme == "tls")
        return ETlsLayer::Checked;
    // The HTTPS tunnel of rtmpts is opened without the caller's options, so
    // nothing can ask it to check the server.
    if (scheme == "rtmpts")
        return ETlsLayer::Unchecked;
    return ETlsLayer::None;
}

bool MayLeadToTls(const std::string& url)
{
    return TlsLayerOf(url) == ETlsLayer::Checked || SchemeOf(url) == "http";
}

bool IsTlsOption(const std::string& name)
{
    // The search runs on the class itself, without an open connection; an FFmpeg built without the
    // tls protocol gives null, and then no name counts as a TLS option.
    const AVClass* tls = avio_protocol_get_class("tls");
    return tls && av_opt_find(&tls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

bool CheckTlsOption(const std::string& name, const std::string& value, std::string& error)
{
    if (name == "tls_verify" && value != "0" && value != "1") {
        error = "bad value '" + value + "' for tls_verify (expected 1 to check the server's certificate, 0 not to)";
        return false;
    }
    if (IsCaFileOption(name)) {
        struct stat st {};
        // The second call runs only if the first succeeded, so errno belongs to the one that
        // failed.
        if (stat(value.c_str(), &st) != 0 || access(value.c_str(), R_OK) != 0) {
            error = name + " '" + value + "' cannot be read: " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = name + " '" + value + "' is not a file of certificates";
            return false;
        }
    }
    return true;
}

bool TlsCheckTurnedOff(const std::vector<std::pair<std::string, std::string>>& options)
{
    // The last tls_verify decides: "0" followed by "1" leaves the check on.
    bool off = false;
    for (const auto& [name, value] : options)
        if (name == "tls_verify")
            off = value == "0";
    return off;
}

void RequireTlsCheck(AVDictionary** options)
{
    av_dict_set(options, "tls_verify", "1", AV_DICT_DONT_OVERWRITE);
}

std::string TlsFailureReason(const std::vector<std::string>& tlsMessages)
{
    std::string reason;
    bool certificate = false;
    for (const std::string& message : tlsMessages) {
        reason += (reason.empty() ? "" : "; ") + message;
        certificate = certificate || AsciiLower(message).find("certificate") != std::string::npos;
    }
    if (reason.empty())
        return reason;
    if (!certificate)
        return "TLS: " + reason;
    return "the server's certificate was refused: " + reason +
           " (ca_file='...' names a private authority to trust, tls_verify='0' turns the check off)";
}

void TTlsOpener::Install(AVFormatContext* context, std::vector<std::pair<std::string, std::string>> options)
{
    options_.clear();
    for (auto& option : options)
        if (IsTlsOption(option.first))
            options_.push_back(std::move(option));
    // Saved before the field is replaced, or Open would end up calling itself.
    open_ = context->io_open;
    context->opaque = this;
    context->io_open = Open;
}

int TTlsOpener::Open(AVFormatContext* context, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    const auto* opener = static_cast<const TTlsOpener*>(context->opaque);
    // Stands in when the caller passes no dictionary, and is freed below; a caller's own
    // dictionary stays the caller's.
    AVDictionary* none = nullptr;
    AVDictionary** dict = options ? options : &none;
    if (url && MayLeadToTls(url)) {
        // Entries already in the dictionary win over the stored ones. The stored ones go in before
        // RequireTlsCheck, so a stored tls_verify of 0 is kept.
        for (const auto& [name, value] : opener->options_)
            av_dict_set(dict, name.c_str(), value.c_str(), AV_DICT_DONT_OVERWRITE);
        RequireTlsCheck(dict);
    }
    const int ret = opener->open_(context, pb, url, flags, dict);
    av_dict_free(&none);
    return ret;
}
