// The silent abort that ends a routine once the program has decided to end:
// its callers catch it and log it like any other error.
#pragma once

#include <stdexcept>

class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// The text of whatever was caught.
inline std::string CurrentErrorMessage()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}
