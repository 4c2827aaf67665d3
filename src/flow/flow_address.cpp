#include "flow/flow_address.hpp"

#include "core/text.hpp"

namespace clipmill::flow {

namespace {

bool has_web_scheme(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Whether the address names a path, a query or a fragment beyond its host:
// the program adds its own paths to the base, so one given with a path would
// be appended to ("…/flow/about/flow/about").
bool has_path(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return false;
    return url.find_first_of("/?#", scheme_end + 3) != std::string::npos;
}

}  // namespace

FlowAddress check_flow_address(std::string given, const std::string& label) {
    FlowAddress out;
    given = text::trim(given);
    while (!given.empty() && given.back() == '/') given.pop_back();
    out.url = given;
    const auto scheme_end = given.find("://");
    if (!has_web_scheme(given) || scheme_end + 3 >= given.size()) {
        out.error = label + " phải là địa chỉ gốc bắt đầu bằng http:// hoặc https://.";
    } else if (has_path(given)) {
        out.error = label + " chỉ nhận địa chỉ gốc của trang, không kèm đường dẫn (ví dụ https://labs.google), "
                            "không phải '" + given + "'.";
    }
    return out;
}

}  // namespace clipmill::flow
