/*
 * Separates an option from its value, whether joined by "=" or given as the next argument.
 */
#include "option_text.h"

namespace tavrix::tools {

OptionWord OptionWord_Split(const std::string& word) {
    OptionWord option;
    std::size_t eq = word.find('=');
    // Splits at the first "=", so "--a=b=c" has the value "b=c"; "--a=" has an empty value and
    // takes no further argument.
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
        option.name = word.substr(0, eq);
        option.value = word.substr(eq + 1);
        option.hasValue = true;
    } else {
        option.name = word;
    }
    return option;
}

bool OptionWord_TakeValue(OptionWord& option, int argc, const char* const* argv, int& index) {
    if (option.hasValue) return true;
    if (index + 1 >= argc) return false;
    option.value = argv[++index];
    option.hasValue = true;
    return true;
}

} // namespace tavrix::tools
