"""The library's own limits, as its C++ headers define them."""
import re


def read_constants(texts):
    """{name: value} of the integer constants of C++ headers, each defined as
    a number or a sum and difference of numbers and constants defined before."""
    values = {}
    for text in texts:
        text = re.sub(r"//[^\n]*", "", text)
        for name, expression in re.findall(
                r"\binline\s+constexpr\s+std::u?int\d+_t\s+(\w+)\s*=\s*([^;]+);", text):
            terms = re.findall(r"([+-]?)\s*(\w+)", expression)
            if re.sub(r"[\s+\-\w]", "", expression):
                continue  # not a plain sum: no limit is
            total = 0
            for sign, term in terms:
                value = int(term, 0) if term[0].isdigit() else values.get(term)
                if value is None:
                    break
                total += -value if sign == "-" else value
            else:
                values[name] = total
    return values
