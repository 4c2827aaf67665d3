// The record of one run: logs/runs/<YYYYmmdd-HHMMSS>.jsonl, one JSON object
// per line, each line written and flushed as it happens so that a killed run
// keeps its record up to its last event. Every `submitted` line is one press
// of Create, that is one paid generation.
#pragma once
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace clipmill::runs {

class RunRecord {
public:
    // Opens a new file in `dir` named after the current local time; a second
    // run in the same second gets "-2", "-3", ... Never throws: a record that
    // cannot be opened writes nothing (error() says why).
    explicit RunRecord(const std::filesystem::path& dir);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Appends {"t": now, "event": event, "index": index (when > 0), ...fields}.
    // Any thread; never throws.
    void event(const std::string& event, int index, nlohmann::json fields = nlohmann::json::object());

    // Whether a prompt has had an event that ends it in this run (kept,
    // failed, given up, skipped, stopped, left unfetched).
    bool ended(int index);

    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::string error_;
    std::set<int> ended_;
};

// The local time as ISO-8601 with milliseconds and the UTC offset.
std::string iso8601_now();

}  // namespace clipmill::runs
