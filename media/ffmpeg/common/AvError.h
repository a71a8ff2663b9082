// FFmpeg's text for an error code, for log lines.
#pragma once

#include <string>

// Like av_err2str; a code FFmpeg has no text for reads "error <code>".
std::string AvErrorText(int code);
