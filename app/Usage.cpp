/*
 * Holds the command-line help as one text and answers a request for it or for the version before
 * the publisher sets anything up. main calls the check first: true makes it exit with code 0,
 * false lets the normal start go on with the same untouched arguments.
 */
#include "app/Usage.h"

#include <cstdio>
#include <cstring>

namespace {

// Adjacent literals join into one string, so every line needs its own \n, the last included,
// because fputs adds none.
const char* const kUsage =
    "Usage: airlume <instance> <destination> <writer configuration> <sink> <type> <format>\n"
    "               [<frame rate> <facebook mode> <extras> <end time>]\n"
    "       airlume --help | --version\n"
    "\n"
    "Publishes one live stream: captures the sink, encodes it and pushes it to the\n"
    "destination, or records it into dated files below the destination folder.\n"
    "\n"
    "  instance              0 and numbers above 90 record to files, all others stream\n"
    "  destination           the stream URL, or the folder of the recordings; @FILE reads\n"
    "                        it from the first line of FILE (no key in the process list)\n"
    "  writer configuration  name='value' pairs: format, video::codec, video::bitrate,\n"
    "                        audio::codec ... (other pairs go to FFmpeg)\n"
    "  sink                  the input by name: test pattern, a sinks-file entry, a device\n"
    "  type                  FACEBOOK, YOUTUBE, or anything else for a generic stream\n"
    "  format                240 360 480 720 1080 1440 720INV 1080INV PAL NTSC NTSC_16x9\n"
    "                        2K \"2K DCI\" 4K\n"
    "  frame rate            Auto 23.98p 24p 25p 29.97p 30p 50i 59.94i 60i 50p 59.94p 60p\n"
    "  facebook mode         DELETE (type FACEBOOK only): the end logs the live video's\n"
    "                        address instead of ending it\n"
    "  extras                writer options added to the configuration; (ignore) for none\n"
    "  end time              local yyyy-mm-dd hh:nn:ss at which the broadcast ends\n"
    "\n"
    "/SHOWLOG anywhere on the line also shows every log entry as it is written.\n"
    "SIGTERM, SIGINT, SIGHUP and SIGQUIT end the broadcast cleanly; airlume-ctl lists\n"
    "and controls the running publishers. The log, status and settings files are in\n"
    "$XDG_CONFIG_HOME/airlume (else ~/.config/airlume).\n";

} // namespace

// Compares whole words with case: "--help" matches, "--Help" or "--help=x" does not. With "airlume
// 95 --help" the first parameter is "95", so the result is false and the start goes on.
bool AnswerUsageRequest(int argc, char** argv)
{
    // Only the first parameter: it is the instance number of every real
    // start, so no broadcast ever reads as a request.
    if (argc < 2)
        return false;
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (std::strcmp(first, "--version") == 0) {
        // AIRLUME_VERSION has to expand to a C string, since %s reads it as one.
        std::printf("airlume %s\n", AIRLUME_VERSION);
        return true;
    }
    // An unknown option also ends here, without a message, and is left to the normal start.
    return false;
}
