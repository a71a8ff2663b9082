/*
 * Reads a metrics text in one pass and collects breaches of the format as messages, going on after
 * each so that one reading reports many. Comment lines fill the type and help tables; sample lines
 * go through ReadLabels and ReadValue and are checked against those tables and the lines before
 * them. Order therefore matters: a TYPE comes before its samples, and samples of one name stand
 * together. A sample line whose name, labels or separator cannot be read is dropped, while one
 * with a later problem is kept. Value searches the kept samples.
 */
#include "support/Exposition.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

namespace {

const std::regex kMetricName("[a-zA-Z_:][a-zA-Z0-9_:]*");
// Unlike a metric name, a label name may not hold a colon. Both patterns are used with
// regex_match, so the whole name has to fit.
const std::regex kLabelName("[a-zA-Z_][a-zA-Z0-9_]*");
const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};

// The three special values count only in exactly this spelling. strtod alone would also take
// "infinity", "nan" and hexadecimal, so the final test refuses those, along with numbers that
// overflow: "1e3" passes, "0x10" and "1e999" do not.
bool ReadValue(const std::string& text, double& value)
{
    if (text == "NaN" || text == "+Inf" || text == "-Inf") {
        value = text == "NaN" ? NAN : (text[0] == '+' ? INFINITY : -INFINITY);
        return true;
    }
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && text.find_first_of("xXpP") == std::string::npos && !std::isnan(value) &&
           !std::isinf(value);
}

// Reads `{name="value",...}` from pos; false with the reason.
bool ReadLabels(const std::string& line, size_t& pos, std::map<std::string, std::string>& labels, std::string& why)
{
    // On entry pos is at the "{"; on success it ends just past the "}". After a failure, labels
    // may already hold the pairs read so far.
    ++pos;  // '{'
    // An empty "{}" passes, and so does a comma before the closing brace, as in {a="1",}, because
    // the condition is tested again after each comma.
    while (pos < line.size() && line[pos] != '}') {
        const size_t eq = line.find('=', pos);
        if (eq == std::string::npos)
            return (why = "label without '='", false);
        const std::string name = line.substr(pos, eq - pos);
        // Names that begin with two underscores are reserved for Prometheus's internal use.
        if (!std::regex_match(name, kLabelName) || name.rfind("__", 0) == 0)
            return (why = "bad label name \"" + name + "\"", false);
        if (labels.count(name))
            return (why = "label \"" + name + "\" twice", false);
        pos = eq + 1;
        if (pos >= line.size() || line[pos] != '"')
            return (why = "label value not quoted", false);
        std::string value;
        for (++pos;; ++pos) {
            if (pos >= line.size())
                return (why = "label value not closed", false);
            if (line[pos] == '"')
                break;
            if (line[pos] == '\\') {
                // Only backslash, quote and n may follow a backslash. An escaped quote is consumed
                // here, so it does not end the value.
                if (++pos >= line.size() || std::string("\\\"n").find(line[pos]) == std::string::npos)
                    return (why = "bad escape in label value", false);
                value += line[pos] == 'n' ? '\n' : line[pos];
            } else {
                value += line[pos];
            }
        }
        labels[name] = value;
        ++pos;
        if (pos < line.size() && line[pos] == ',')
            ++pos;
        else if (pos < line.size() && line[pos] != '}')
            return (why = "no ',' between labels", false);
    }
    if (pos >= line.size())
        return (why = "labels not closed", false);
    ++pos;  // '}'
    return true;
}

} // namespace

// The labels asked for may be a subset of the sample's, and the first match in text order wins; an
// empty map takes the first sample of that name. A NaN result can also be the sample's own value.
double TExposition::Value(const std::string& name, const std::map<std::string, std::string>& labels) const
{
    for (const TExpositionSample& s : samples) {
        if (s.name != name)
            continue;
        bool all = true;
        for (const auto& [k, v] : labels)
            all = all && s.labels.count(k) && s.labels.at(k) == v;
        if (all)
            return s.value;
    }
    return NAN;
}

TExposition ReadExposition(const std::string& text)
{
    TExposition e;
    auto problem = [&](int n, const std::string& why) { e.problems.push_back("line " + std::to_string(n) + ": " + why); };
    if (!text.empty() && text.back() != '\n')
        problem(0, "the text does not end in a line feed");
    std::set<std::string> finished;  // families whose samples are behind us
    std::set<std::string> series;
    std::string current;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty()) {
            problem(n, "empty line");
            continue;
        }
        if (line[0] == '#') {
            std::istringstream words(line);
            std::string hash, kind, name, rest;
            words >> hash >> kind >> name;
            // What is left of the line still starts with the blank after the name, which substr(1)
            // removes below: " counter" becomes "counter".
            std::getline(words, rest);
            // Other lines starting with "#" are plain comments, which the format allows.
            if (kind != "HELP" && kind != "TYPE")
                continue;
            if (!std::regex_match(name, kMetricName))
                problem(n, "bad family name \"" + name + "\"");
            if (finished.count(name) || (name == current && kind == "TYPE"))
                problem(n, kind + " of \"" + name + "\" after its samples began");
            auto& table = kind == "HELP" ? e.helps : e.types;
            if (table.count(name))
                problem(n, kind + " of \"" + name + "\" twice");
            table[name] = rest.empty() ? "" : rest.substr(1);
            if (kind == "TYPE" && !kTypes.count(table[name]))
                problem(n, "unknown type \"" + table[name] + "\"");
            const bool endsInTotal = name.size() >= 6 && name.compare(name.size() - 6, 6, "_total") == 0;
            if (kind == "TYPE" && table[name] == "counter" && !endsInTotal)
                problem(n, "counter \"" + name + "\" does not end in _total");
            continue;
        }
        TExpositionSample sample;
        // When neither character is found, the whole line becomes the name, and the missing blank
        // is reported further down.
        size_t pos = line.find_first_of("{ ");
        sample.name = line.substr(0, pos);
        if (!std::regex_match(sample.name, kMetricName)) {
            problem(n, "bad metric name \"" + sample.name + "\"");
            continue;
        }
        std::string why;
        if (pos != std::string::npos && line[pos] == '{' && !ReadLabels(line, pos, sample.labels, why)) {
            problem(n, why);
            continue;
        }
        if (pos == std::string::npos || line[pos] != ' ') {
            problem(n, "no blank before the value");
            continue;
        }
        std::istringstream rest(line.substr(pos + 1));
        std::string valueText, stamp, extra;
        rest >> valueText >> stamp >> extra;
        if (!ReadValue(valueText, sample.value))
            problem(n, "bad value \"" + valueText + "\"");
        // An optional timestamp may follow the value, made of digits and a minus sign; a third
        // word is always a problem.
        if (!extra.empty() || (!stamp.empty() && stamp.find_first_not_of("-0123456789") != std::string::npos))
            problem(n, "text after the value");
        if (!e.types.count(sample.name))
            problem(n, "sample of \"" + sample.name + "\" without TYPE");
        // A change of name closes the previous one: for samples named a, b, a, the third line
        // finds a in finished and is reported.
        if (sample.name != current) {
            if (finished.count(sample.name))
                problem(n, "samples of \"" + sample.name + "\" not together");
            if (!current.empty())
                finished.insert(current);
            current = sample.name;
        }
        // The label map is sorted, so the order in the text does not hide a repeat: x{b="2",a="1"}
        // and x{a="1",b="2"} both give "x|a=1|b=2".
        std::string key = sample.name;
        for (const auto& [k, v] : sample.labels)
            key += "|" + k + "=" + v;
        if (!series.insert(key).second)
            problem(n, "series repeated: " + key);
        e.samples.push_back(sample);
    }
    return e;
}
