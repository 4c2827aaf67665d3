#include "flow/xpath.hpp"

namespace clipmill::flow {

std::string safe_xpath_literal(std::string_view s) {
    if (s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
    if (s.find('"') == std::string_view::npos) return "\"" + std::string(s) + "\"";

    // XPath 1.0 has no escape inside a literal, so a text with both kinds of
    // quote is glued together from apostrophe-free pieces and "'" literals.
    std::string out = "concat(";
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t q = s.find('\'', start);
        const std::string_view piece = s.substr(start, q == std::string_view::npos ? s.size() - start : q - start);
        if (!first) out += ", \"'\", ";
        out += "'";
        out += piece;
        out += "'";
        first = false;
        if (q == std::string_view::npos) break;
        start = q + 1;
    }
    out += ")";
    return out;
}

std::string xpath_union(const std::vector<std::string>& alternatives) {
    std::string out;
    for (const auto& a : alternatives) out += (out.empty() ? "" : " | ") + a;
    return out;
}

}  // namespace clipmill::flow
