// Small helpers for talking to the simulator over HTTP in tests.
#pragma once
#include <httplib.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "flow_sim/flow_sim.hpp"

namespace clipmill::sim::testing {

using json = nlohmann::json;

inline httplib::Client client_for(const FlowSim& sim) {
    httplib::Client cli("127.0.0.1", sim.port());
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(10, 0);
    return cli;
}

inline json post_json(httplib::Client& cli, const std::string& path, const json& body = json::object()) {
    auto res = cli.Post(path.c_str(), body.dump(), "application/json");
    if (!res) throw std::runtime_error("POST " + path + " failed");
    if (res->status != 200) throw std::runtime_error("POST " + path + " answered " + std::to_string(res->status));
    return json::parse(res->body);
}

inline std::string get_body(httplib::Client& cli, const std::string& path, int want_status = 200) {
    auto res = cli.Get(path.c_str());
    if (!res) throw std::runtime_error("GET " + path + " failed");
    if (res->status != want_status) {
        throw std::runtime_error("GET " + path + " answered " + std::to_string(res->status));
    }
    return res->body;
}

// The window.SIM object a Flow page hands to its script.
inline json boot_of(const std::string& page) {
    const std::string head = "window.SIM = ";
    const auto b = page.find(head);
    if (b == std::string::npos) throw std::runtime_error("page without window.SIM");
    const auto e = page.find(";\n", b);  // the object is one line, the script follows
    return json::parse(page.substr(b + head.size(), e - b - head.size()));
}

}  // namespace clipmill::sim::testing
