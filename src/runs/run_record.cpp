#include "runs/run_record.hpp"

#include <chrono>
#include <ctime>

#include "core/paths.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace clipmill::runs {

namespace {

std::tm local_tm(std::time_t t) {
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

// Close-on-exec: the record stays open for the whole run while browsers and
// drivers are started, and none of them may hold it. (Windows children get
// only the handles listed for them.)
std::FILE* open_exclusive(const std::filesystem::path& p) {
#if defined(_WIN32)
    return _wfopen(p.c_str(), L"wbx");
#else
    int fd;
    do {
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
#endif
}

}  // namespace

std::string iso8601_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = local_tm(t);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &tm);  // +hhmm
    std::string z = zone;
    if (z.size() == 5) z.insert(3, ":");
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(millis));
    return std::string(date) + ms + z;
}

RunRecord::RunRecord(const std::filesystem::path& dir) {
    try {
        ensure_dir(dir);
        const std::tm tm = local_tm(std::time(nullptr));
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        // Exclusive creation: two runs started in one second (a batch and a
        // regeneration) never share or overwrite a record.
        for (int n = 1; n < 1000 && !file_; ++n) {
            const std::string name = std::string(stamp) + (n == 1 ? "" : "-" + std::to_string(n)) + ".jsonl";
            path_ = dir / name;
            file_ = open_exclusive(path_);
        }
        if (!file_) error_ = "cannot create a run record in " + u8string(dir);
    } catch (const std::exception& e) {
        error_ = e.what();
    }
}

RunRecord::~RunRecord() {
    if (file_) std::fclose(file_);
}

void RunRecord::event(const std::string& event, int index, nlohmann::json fields) {
    try {
        nlohmann::json line = nlohmann::json::object();
        line["t"] = iso8601_now();
        line["event"] = event;
        if (index > 0) line["index"] = index;
        if (fields.is_object()) {
            for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
        }
        // Prompt texts are the user's: invalid UTF-8 is replaced rather than
        // making the whole line fail.
        const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        static const std::set<std::string> endings = {"downloaded", "failed", "gave_up", "skipped", "stopped", "unfetched"};
        const bool extra = fields.is_object() && fields.value("extra", 0) > 0;
        std::lock_guard hold(mutex_);
        if (index > 0 && !extra && endings.count(event)) ended_.insert(index);
        if (!file_) return;
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
    } catch (...) {
    }
}

bool RunRecord::ended(int index) {
    std::lock_guard hold(mutex_);
    return ended_.count(index) > 0;
}

}  // namespace clipmill::runs
