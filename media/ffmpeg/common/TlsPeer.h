// TLS peers: rtmps:// and https:// (and tls://) reach their server through
// FFmpeg's tls layer, which checks nothing unless told. The engine tells it
// for every TLS peer: the server's certificate must be signed by one of the
// system's authorities (GnuTLS's system trust: /etc/ssl/certs on Debian) and
// made out to the host of the URL. Per peer, ca_file='...' names the
// authorities to trust instead (a private one), and tls_verify='0' turns the
// check off.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

enum class ETlsLayer {
    None,       // no TLS under this URL
    Checked,    // FFmpeg's tls layer takes the options given with the URL
    Unchecked,  // TLS that FFmpeg opens without passing options on (rtmpts://)
};

ETlsLayer TlsLayerOf(const std::string& url);

// http:// too: a server may send the client on to an https:// address.
bool MayLeadToTls(const std::string& url);

// The tls layer's own options (ca_file, cafile, tls_verify, verifyhost,
// cert_file, key_file), as FFmpeg lists them.
bool IsTlsOption(const std::string& name);

// A value the tls layer would take: tls_verify 0 or 1, a readable ca_file.
// False with a reason naming the option.
bool CheckTlsOption(const std::string& name, const std::string& value, std::string& error);

// Whether options (name, value pairs) turn the check off.
bool TlsCheckTurnedOff(const std::vector<std::pair<std::string, std::string>>& options);

// Asks the tls layer to check the server unless the options name tls_verify.
void RequireTlsCheck(AVDictionary** options);

// The reason a TLS connection failed, from the tls layer's own messages
// during the attempt (empty when it gave none), with what the user can do
// when the server's certificate was refused.
std::string TlsFailureReason(const std::vector<std::string>& tlsMessages);

// FFmpeg opens the connections of a format context through its io_open: the
// segments of a playlist (HLS, DASH; read or written), the outputs of several.
// Installed on a context, this asks each connection that may run over TLS to
// check its server, with the TLS options given (ca_file, tls_verify).
class TTlsOpener {
public:
    // Takes over the context's io_open (and its opaque field); lives as long as the context.
    void Install(AVFormatContext* context, std::vector<std::pair<std::string, std::string>> options);

private:
    static int Open(AVFormatContext* context, AVIOContext** pb, const char* url, int flags, AVDictionary** options);

    decltype(AVFormatContext::io_open) open_ = nullptr;
    std::vector<std::pair<std::string, std::string>> options_;
};
