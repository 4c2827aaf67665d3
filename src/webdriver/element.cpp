// Element references as the W3C wire shows them, and the script click.
#include "webdriver/browser.hpp"

namespace clipmill::webdriver {

namespace {
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
}

nlohmann::json Element::to_json() const { return nlohmann::json{{ELEMENT_KEY, id}}; }

Element element_from_json(const nlohmann::json& v) {
    if (v.is_object()) {
        if (auto it = v.find(ELEMENT_KEY); it != v.end() && it->is_string()) return Element{it->get<std::string>()};
    }
    throw BrowserError(INVALID_REPLY, "not an element: " + v.dump());
}

std::vector<std::string> Browser::cookie_jar() {
    const auto v = execute("return [location.hostname, document.cookie];");
    std::vector<std::string> lines;
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return lines;
    const std::string host = v[0].get<std::string>();
    const std::string all = v[1].get<std::string>();
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        std::string pair = all.substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
        const auto eq = pair.find('=');
        if (eq != std::string::npos && eq > 0) {
            lines.push_back(host + "\tFALSE\t/\tFALSE\t0\t" + pair.substr(0, eq) + "\t" + pair.substr(eq + 1));
        }
        at = end + 1;
    }
    return lines;
}

void script_click(Browser& b, const Element& e) { b.execute("arguments[0].click();", {e.to_json()}); }

}  // namespace clipmill::webdriver
