// What the driver tests share: a zip laid out as the published chromedriver
// zips are, environment variables set for one test, and a log that keeps
// its lines.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log_sink.hpp"

namespace clipmill::testkit {

// Writes a zip holding `members` (path inside the zip, bytes) with libarchive.
void write_zip(const std::filesystem::path& zip, const std::vector<std::pair<std::string, std::string>>& members);

std::string read_bytes(const std::filesystem::path& p);

// Sets (or, with no value, removes) an environment variable until the end
// of the scope, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class RecordingLog final : public LogSink {
public:
    void log(const std::string& msg) override;
    std::vector<std::string> lines();
    bool any_contains(const std::string& part);
    std::string all();

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace clipmill::testkit
