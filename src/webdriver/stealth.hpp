// What keeps pages from telling our browser from a person's: a private copy
// of chromedriver without its script markers, the Chrome options that drop
// navigator.webdriver, and a normal user agent for headless runs.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace clipmill::webdriver {

// Renames, in place, every "cdc_" marker of chromedriver's page scripts (the
// prefix and 22 letters or digits) to a random name of the same length, the
// same name for every copy of one marker. Returns how many places changed.
std::size_t rename_driver_markers(std::string& bytes);

// The patched copy of `source` in `dir` (made on first use, made again when
// `source` changes). Throws BrowserError ("session not created") on failure.
std::filesystem::path patched_driver(const std::filesystem::path& source, const std::filesystem::path& dir);

// Whether a path from patched_driver is a copy of that start's own: the
// shared copy needed replacing but could not be (Windows keeps a running
// program's file), so that start runs a fresh copy beside it, which nobody
// else uses and which goes when its driver has stopped.
bool is_private_driver_copy(const std::filesystem::path& driver, const std::filesystem::path& dir);

// Adds to goog:chromeOptions what hides automation from the page: the
// "enable-automation" switch excluded and AutomationControlled disabled
// (merged into a --disable-blink-features switch of the caller's, if any).
void add_stealth_options(nlohmann::json& chrome_options);

bool is_headless(const std::vector<std::string>& args);
bool has_user_agent(const std::vector<std::string>& args);

// The major number of a version text ("Chromium 156.0.8078.149 ...", "156.0.1.2").
std::optional<int> major_version(const std::string& text);

// The user agent a normal Chrome of that major version sends on this
// platform (reduced form, "Chrome/<major>.0.0.0").
std::string normal_user_agent(int major);

// The browser's major version remembered in `dir` from the last start, or
// asked of the browser program (`--version`) where that is safe.
std::optional<int> guess_browser_major(const std::filesystem::path& dir, const std::filesystem::path& chrome_binary);
void remember_browser_major(const std::filesystem::path& dir, int major);

}  // namespace clipmill::webdriver
