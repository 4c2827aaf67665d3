// Downloading a chromedriver from the Chrome for Testing index into the
// driver cache: the index, the zip, the driver taken out of it with
// libarchive, and a cache folder that appears whole or not at all.
#pragma once
#include <cstdint>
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

// Bounds on what a fetch takes in. The published index, zip and driver are
// each well below them: anything far beyond is not what was asked for and
// would only fill the disk.
struct DriverFetchLimits {
    std::int64_t index_bytes = 20LL * 1024 * 1024;
    std::int64_t zip_bytes = 200LL * 1024 * 1024;
    std::int64_t driver_bytes = 100LL * 1024 * 1024;
};

struct DriverFetchOptions {
    std::string index_url;  // empty: driver_index_url()
    DriverFetchLimits limits;
    // Certificates to trust in place of the system's (a mirror with its own
    // authority, tests); empty: the system's.
    std::string ca_file;
};

// Copies the "chromedriver" / "chromedriver.exe" member of the zip `zip`
// (at any depth, as in "chromedriver-linux64/chromedriver") to `out`.
// Throws DriverFetchError when the file is not a zip, has no such member, or
// the member is larger than `max_bytes` (nothing is left at `out` then).
void extract_driver_from_zip(const std::filesystem::path& zip, const std::filesystem::path& out,
                             std::int64_t max_bytes = DriverFetchLimits{}.driver_bytes);

// Downloads the driver that suits `chrome` into cache_dir/<driver version>/,
// marked executable, and returns it. The caller holds the cache's lock. On
// failure nothing new is left in `cache_dir` and DriverFetchError says why.
// When the index address is https, so must be every address after it: the
// zip's, and every redirect of either.
DriverChoice fetch_chromedriver(const ChromeVersion& chrome, const std::filesystem::path& cache_dir, LogSink* log,
                                const std::string& who, const DriverFetchOptions& options = {});

}  // namespace clipmill::webdriver
