// Names for the cases of a parameterised suite, so that a failing case says which one it is
// (the default names are the cases' indexes).
#pragma once

#include <cctype>
#include <string>

namespace test_common {

// The words of a case's description as a test name: letters and digits kept, every other run
// of characters one '_'.
inline std::string case_name(const std::string& words) {
    std::string name;
    for (unsigned char c : words) {
        if (std::isalnum(c)) {
            name += char(c);
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "case" : name;
}

}  // namespace test_common
