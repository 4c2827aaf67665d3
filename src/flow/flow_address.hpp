// A Flow address given by the user (the window's "Địa chỉ Flow", the command
// line's --flow-url, CLIPMILL_FLOW_URL): the base the program adds its own
// paths to, so only a scheme and a host (and port) are taken.
#pragma once
#include <optional>
#include <string>

namespace clipmill::flow {

// The environment variable that gives the Flow address to both front ends.
inline constexpr const char* FLOW_URL_ENV = "CLIPMILL_FLOW_URL";

struct FlowAddress {
    std::string url;                   // trailing slashes dropped
    std::optional<std::string> error;  // one Vietnamese line naming `label`, when refused
};

// Checks `given` as the Flow address named `label` ("--flow-url", "Địa chỉ Flow").
FlowAddress check_flow_address(std::string given, const std::string& label);

}  // namespace clipmill::flow
