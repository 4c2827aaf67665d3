#include "driver_kit.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clipmill::testkit {

void write_zip(const std::filesystem::path& zip, const std::vector<std::pair<std::string, std::string>>& members) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, zip.c_str()) != ARCHIVE_OK) {
        const std::string e = archive_error_string(a);
        archive_write_free(a);
        throw std::runtime_error("cannot write zip: " + e);
    }
    for (const auto& [name, bytes] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0755);
        archive_write_header(a, e);
        archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void RecordingLog::log(const std::string& msg) {
    std::lock_guard lock(mutex_);
    lines_.push_back(msg);
}

std::vector<std::string> RecordingLog::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RecordingLog::any_contains(const std::string& part) {
    for (const auto& l : lines()) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string RecordingLog::all() {
    std::string s;
    for (const auto& l : lines()) s += l + "\n";
    return s;
}

}  // namespace clipmill::testkit
