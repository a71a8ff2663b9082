/*
 * Drives the openssl command line to make a self-signed authority and then server certificates
 * signed by it, all as files in one temporary folder. Make must succeed before Issue, which reads
 * the authority's key and certificate back from that folder. Each openssl step goes through Run,
 * which keeps the text of a failed one for LastError; StartTlsServer chains the steps and stops at
 * the first failure.
 */
#include "support/TestAuthority.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Nginx.h"

namespace {

// Small keys that every TLS library takes, made in a moment.
const std::vector<std::string> kNewKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

} // namespace

bool TTestAuthority::Run(const std::string& step, const std::vector<std::string>& argv)
{
    // A successful step leaves error_ as it was, so LastError has meaning only after a false
    // return.
    const TProcessResult result = RunProcess(argv, std::chrono::seconds(60));
    if (!result.Succeeded())
        error_ = step + ": " + result.error + result.err;
    return result.Succeeded();
}

bool TTestAuthority::Make()
{
    std::vector<std::string> argv{"openssl", "req", "-x509"};
    argv.insert(argv.end(), kNewKey.begin(), kNewKey.end());
    argv.insert(argv.end(), {"-days", "2", "-subj", "/CN=Airlume Test Authority", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign", "-keyout", dir_.File("authority.key"),
                             "-out", CaFile()});
    return Run("the authority's certificate", argv);
}

bool TTestAuthority::Issue(const std::string& name, const std::string& altName, std::string& certificate,
                           std::string& key)
{
    certificate = dir_.File(name + ".pem");
    key = dir_.File(name + ".key");
    const std::string request = dir_.File(name + ".csr");
    const std::string extensions = dir_.File(name + ".ext");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before openssl reads it.
    std::ofstream(extensions) << "subjectAltName=" << altName << "\n"
                              << "basicConstraints=critical,CA:FALSE\n"
                              << "keyUsage=critical,digitalSignature\n"
                              << "extendedKeyUsage=serverAuth\n";
    std::vector<std::string> ask{"openssl", "req", "-new"};
    ask.insert(ask.end(), kNewKey.begin(), kNewKey.end());
    ask.insert(ask.end(), {"-subj", "/CN=" + name, "-keyout", key, "-out", request});
    // Signing is skipped when the request failed. The serial is raised before use, so the first
    // certificate gets 1001 and the next 1002, and no two from one authority share a number.
    return Run("the request of " + name, ask) &&
           Run("signing " + name,
               {"openssl", "x509", "-req", "-in", request, "-CA", CaFile(), "-CAkey", dir_.File("authority.key"),
                "-set_serial", std::to_string(++serial_), "-days", "2", "-extfile", extensions, "-out",
                certificate});
}

bool TlsServerInstalled()
{
    return !FindProgram("openssl").empty() && !FindProgram("nginx").empty() &&
           access("/usr/lib/nginx/modules/ngx_stream_module.so", R_OK) == 0;
}

std::string StartTlsServer(TTestAuthority& authority, TNginxRtmp& server)
{
    std::string certificate, key;
    if (!authority.Make() || !authority.Issue("server", "IP:127.0.0.1", certificate, key))
        return authority.LastError();
    server.ServeTls(certificate, key);
    return server.Start() ? "" : server.LastError();
}
