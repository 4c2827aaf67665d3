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

void script_click(Browser& b, const Element& e) { b.execute("arguments[0].click();", {e.to_json()}); }

}  // namespace clipmill::webdriver
