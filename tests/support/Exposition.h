// A strict reading of the Prometheus text exposition format (0.0.4): the
// samples it holds and everything in it a scraper would refuse or warn about.
#pragma once

#include <map>
#include <string>
#include <vector>

struct TExpositionSample {
    std::string name;
    std::map<std::string, std::string> labels;  // values unescaped
    double value = 0;
};

struct TExposition {
    std::vector<TExpositionSample> samples;
    std::map<std::string, std::string> types;   // family name -> counter, gauge...
    std::map<std::string, std::string> helps;
    std::vector<std::string> problems;          // empty: the text is sound

    // The value of the family's sample whose labels include these; NaN when none.
    double Value(const std::string& name, const std::map<std::string, std::string>& labels) const;
};

TExposition ReadExposition(const std::string& text);
