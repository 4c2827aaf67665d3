// Downloading a chromedriver from the Chrome for Testing index into the
// driver cache: the index, the zip, the driver taken out of it with
// libarchive, and a cache folder that appears whole or not at all.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/log_sink.hpp"
#include "webdriver/chrome_finder.hpp"

namespace clipmill::webdriver {

// Why a fetch failed, in words for the user (the {lý do} of the error).
class DriverFetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The driver's file name on this platform.
const char* driver_file_name();

// The index address: CLIPMILL_DRIVER_INDEX_URL when set (mirrors, tests),
// else the public one.
std::string driver_index_url();

// Copies the "chromedriver" / "chromedriver.exe" member of the zip `zip`
// (at any depth, as in "chromedriver-linux64/chromedriver") to `out`.
// Throws DriverFetchError when the file is not a zip or has no such member.
void extract_driver_from_zip(const std::filesystem::path& zip, const std::filesystem::path& out);

// Downloads the driver that suits `chrome` into cache_dir/<driver version>/,
// marked executable, and returns it. The caller holds the cache's lock. On
// failure nothing new is left in `cache_dir` and DriverFetchError says why.
DriverChoice fetch_chromedriver(const ChromeVersion& chrome, const std::filesystem::path& cache_dir, LogSink* log,
                                const std::string& who);

}  // namespace clipmill::webdriver
