// Reading a log or status file the way another program would: CR LF lines,
// and in a log only separators, stamped lines and the empty lines between entries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const std::string kLogSeparator(65, '-');

inline std::vector<std::string> CrLfLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end = content.find("\r\n"); end != std::string::npos; end = content.find("\r\n", from)) {
        lines.push_back(content.substr(from, end - from));
        from = end + 2;
    }
    EXPECT_EQ(from, content.size()) << "the last line ends in CR LF";
    return lines;
}

// The messages of the log's stamped lines, newest first; any other line that
// is not a separator or empty is a failure (a forged or broken line).
inline std::vector<std::string> LogMessages(const std::string& log)
{
    std::vector<std::string> messages;
    const std::string marker = "] Executando..: ";
    for (const std::string& line : CrLfLines(log)) {
        if (line.empty() || line == kLogSeparator)
            continue;
        const size_t at = line.find(marker);
        EXPECT_TRUE(line[0] == '[' && at != std::string::npos && line.find('\r') == std::string::npos &&
                    line.find('\n') == std::string::npos)
            << "not a line of an entry: " << line;
        if (at != std::string::npos)
            messages.push_back(line.substr(at + marker.size()));
    }
    return messages;
}
