// Reading options from a command line: "--name value" or "--name=value".
#pragma once

#include <string>

namespace tavrix::tools {

struct OptionWord {
    std::string name;
    std::string value;
    bool hasValue = false; // the value came inline, after '='
};

// Splits "--name=value" into its name and value; any other word is a name alone.
OptionWord OptionWord_Split(const std::string& word);

// Gives an option that takes a value its value: the inline one, or the next
// word of argv (moving `index` on). False when there is none.
bool OptionWord_TakeValue(OptionWord& option, int argc, const char* const* argv, int& index);

} // namespace tavrix::tools
