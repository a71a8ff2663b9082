/*
 * Turns the text of a writer's destinations into one settings record for each. The text is split
 * first, then each destination's bracket options go through ParseBracketOptions into name and
 * value pairs and through TakeOptions into the record. A destination that cannot be used stays in
 * the result with its error filled in, so the caller must look at error before it uses target or
 * stream.
 */
#include "media/ffmpeg/output/DestinationSettings.h"

#include "diagnostics/DestinationText.h"
#include "diagnostics/SecretMask.h"
#include "media/TextCase.h"

namespace {

// The options in brackets: "a=1:b='x:y':c=p\:q".
bool ParseBracketOptions(const std::string& text, std::vector<TWriterOption>& options, std::string& error)
{
    // There is one open pair from the start, so back() is valid at the first character. Text
    // without options leaves that pair empty, and it is skipped below.
    std::vector<std::string> pairs(1);
    char quote = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // The escape is tested before the quotes, so a backslash also works inside them. One that
        // ends the text has nothing to escape and is kept as it is.
        if (c == '\\' && at + 1 < text.size())
            pairs.back() += text[++at];
        else if (quote && c == quote)
            quote = 0;
        else if (!quote && c == '\'')
            quote = c;
        else if (!quote && c == ':' && at + 1 < text.size() && text[at + 1] == ':')
            pairs.back() += text.substr(at++, 2);  // "video::bitrate": an encoder's name, refused below
        else if (!quote && c == ':')
            pairs.emplace_back();
        else
            pairs.back() += c;
    }
    if (quote) {
        error = "a quote in its options is not closed";
        return false;
    }
    // The example above gives a=1, b=x:y and c=p:q here, with quotes and escapes already gone.
    for (const std::string& pair : pairs) {
        if (pair.empty())
            continue;
        // Only the first equals sign splits, so a value may hold more of them, and it may be
        // empty. A missing name is refused.
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "option '" + MaskStreamSecrets(pair) + "' in its brackets is not name=value";
            return false;
        }
        // Names are lowered because the comparisons in TakeOptions are exact; values keep their
        // case.
        options.push_back({AsciiLower(pair.substr(0, equals)), pair.substr(equals + 1)});
    }
    return true;
}

// What the tee muxer takes that has no meaning for a destination of its own.
bool IsTeeOnlyOption(const std::string& name)
{
    return name == "select" || name == "bsfs" || name.rfind("bsfs/", 0) == 0 || name == "use_fifo" ||
           name == "fifo_options";
}

bool IsWriterConfigName(const std::string& name)
{
    return name.find("::") != std::string::npos;
}

// Sorts the options in brackets into the destination's description; false with the reason for one it cannot take.
bool TakeOptions(const std::vector<TWriterOption>& options, TDestinationSettings& settings, std::string& error)
{
    // Options are taken in order and a later f or onfail replaces an earlier one. A refusal stops
    // at once and leaves the options before it in the settings.
    for (const TWriterOption& o : options) {
        if (o.name == "f" || o.name == "format") {
            settings.format = AsciiLower(o.value);
        } else if (o.name == "onfail") {
            if (o.value != "ignore" && o.value != "abort") {
                error = "onfail='" + o.value + "' is neither ignore nor abort";
                return false;
            }
            settings.abortAsked = o.value == "abort";
        } else if (IsTeeOnlyOption(o.name)) {
            error = "option '" + o.name + "' is the tee muxer's; here every destination takes the whole program";
            return false;
        } else if (IsWriterConfigName(o.name)) {
            error = "option '" + o.name + "' is the encoder's: one encode feeds every destination, so it goes in "
                                          "the configuration";
            return false;
        } else {
            settings.options.push_back(o);
        }
    }
    return true;
}

// The scheme of a URL, lower case; empty for a path.
std::string SchemeOf(const std::string& target)
{
    if (target.empty() || target[0] == '/' || target[0] == '[' || !BeginsDestination(target, 0))
        return {};
    return AsciiLower(target.substr(0, target.find("://")));
}

// Why the destination cannot be used as written; empty when it can.
std::string Problem(const TDestinationText& d, TDestinationSettings& settings)
{
    // This comes first, since the options and target of an unclosed bracket cannot be told apart.
    if (!d.closed)
        return "its options have no closing ']'";
    std::vector<TWriterOption> options;
    std::string error;
    if (!ParseBracketOptions(d.options, options, error) || !TakeOptions(options, settings, error))
        return error;
    if (d.target.empty())
        return "no URL or folder follows its options";
    return {};
}

} // namespace

std::vector<TDestinationSettings> ParseDestinations(const std::string& text)
{
    std::vector<TDestinationSettings> settingsList;
    for (const TDestinationText& d : SplitDestinations(text)) {
        TDestinationSettings settings;
        settings.key = d.text;
        settings.shown = MaskStreamSecrets(d.text);
        // Only the masked text goes in front of the problem. The target stays empty and stream
        // false.
        if (const std::string problem = Problem(d, settings); !problem.empty()) {
            settings.error = settings.shown + ": " + problem;
        } else {
            const std::string scheme = SchemeOf(d.target);
            settings.stream = !scheme.empty() && scheme != "file";
            settings.target = scheme == "file" ? d.target.substr(d.target.find("://") + 3) : d.target;
        }
        settingsList.push_back(std::move(settings));
    }
    return settingsList;
}
