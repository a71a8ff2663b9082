// The process's command line as positional parameters (0 is the executable).
#pragma once

#include <string>
#include <vector>

void SetCommandLine(int argc, char** argv);
void SetCommandLine(const std::vector<std::string>& args);  // args[0] is the executable
int ParamCount();                       // parameters after the executable
std::string ParamStr(int index);        // the empty text beyond the last
