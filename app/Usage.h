// What `airlume --help` and `airlume --version` print. The request is
// answered before anything else runs, so asking touches no file, opens no
// display and starts no broadcast.
#pragma once

// When the first parameter asks for the usage (--help, -h) or the version
// (--version), prints it on standard output and returns true.
bool AnswerUsageRequest(int argc, char** argv);
