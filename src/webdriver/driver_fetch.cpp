// The fetch works in a staging folder inside the cache and renames it to its
// version's name only once the driver in it is complete, so a failure or a
// crash never leaves a half-written driver where a later start would look.
#include "webdriver/driver_fetch.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "core/paths.hpp"
#include "media/download.hpp"
#include "webdriver/driver_index.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace clipmill::webdriver {

namespace fs = std::filesystem;

namespace {

// The index and the zip come from a fast host; a stall this long means
// the network is not there.
constexpr auto FETCH_TIMEOUT = std::chrono::seconds(60);

bool is_https(const std::string& url) {
    return url.size() > 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

void download(const std::string& url, const fs::path& to, const std::string& what, std::int64_t max_bytes,
              bool https_only, const std::string& ca_file) {
    media::DownloadOptions o;
    o.timeout = FETCH_TIMEOUT;
    o.max_bytes = max_bytes;
    o.https_only = https_only;
    o.ca_file = ca_file;
    const media::DownloadResult r = media::download_file(url, u8string(to), o);
    if (!r.ok() || !r.kept_as.empty()) {
        const std::string error = r.ok() ? r.replace_error : r.error;
        throw DriverFetchError("không tải được " + what + " (" + url + "): " +
                               (error.empty() ? std::string("lỗi không rõ") : error));
    }
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string random_suffix() {
    std::random_device rd;
    std::mt19937 rng(rd());
    std::uniform_int_distribution<int> pick(0, 35);
    std::string s;
    for (int i = 0; i < 10; ++i) s.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[pick(rng)]);
    return s;
}

// A file opened for writing bytes. On POSIX it is close-on-exec: a child
// started by another thread must not inherit a descriptor open for writing
// on a program file, or running that file fails ("text file busy").
class OutFile {
public:
    explicit OutFile(const fs::path& p) : path_(p) {
#if defined(_WIN32)
        out_.open(p, std::ios::binary | std::ios::trunc);
        if (!out_) fail();
#else
        do {
            fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) fail();
#endif
    }
    ~OutFile() {
#if !defined(_WIN32)
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    void write(const char* p, std::size_t n) {
#if defined(_WIN32)
        out_.write(p, static_cast<std::streamsize>(n));
        if (!out_) fail();
#else
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fail();
            p += w;
            n -= static_cast<std::size_t>(w);
        }
#endif
    }
    void close() {
#if defined(_WIN32)
        out_.close();
        if (!out_) fail();
#else
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail();
#endif
    }

private:
    [[noreturn]] void fail() { throw DriverFetchError("không ghi được " + u8string(path_)); }
    fs::path path_;
#if defined(_WIN32)
    std::ofstream out_;
#else
    int fd_ = -1;
#endif
};

struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    std::string error() const {
        const char* e = archive_error_string(a);
        return e ? e : "lỗi không rõ";
    }
};

std::string base_name(const std::string& member) {
    const auto slash = member.find_last_of("/\\");
    return slash == std::string::npos ? member : member.substr(slash + 1);
}

}  // namespace

const char* driver_file_name() {
#if defined(_WIN32)
    return "chromedriver.exe";
#else
    return "chromedriver";
#endif
}

std::string driver_index_url() {
    const char* v = std::getenv("CLIPMILL_DRIVER_INDEX_URL");
    return v && *v ? std::string(v) : std::string(DRIVER_INDEX_URL);
}

void extract_driver_from_zip(const fs::path& zip, const fs::path& out, std::int64_t max_bytes) {
    // A zip begins with a local file header; anything else (an error page
    // served with a success status, a cut transfer) is told as such.
    char head[4] = {};
    {
        std::ifstream in(zip, std::ios::binary);
        in.read(head, sizeof head);
    }
    if (std::string(head, sizeof head) != std::string("PK\x03\x04", 4)) throw DriverFetchError("tệp tải về không phải tệp zip");

    ArchiveReader r;
    archive_read_support_format_zip(r.a);
#if defined(_WIN32)
    const int opened = archive_read_open_filename_w(r.a, zip.c_str(), 65536);
#else
    const int opened = archive_read_open_filename(r.a, zip.c_str(), 65536);
#endif
    if (opened != ARCHIVE_OK) throw DriverFetchError("không mở được tệp zip: " + r.error());
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(r.a, &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) throw DriverFetchError("tệp zip hỏng: " + r.error());
        const char* name = archive_entry_pathname(entry);
        if (!name || archive_entry_filetype(entry) != AE_IFREG || base_name(name) != driver_file_name()) continue;
        const std::string too_big = std::string(driver_file_name()) + " trong tệp zip lớn hơn " +
                                    std::to_string(max_bytes) + " byte";
        // The size the zip declares is checked first, and the bytes as they
        // come, since a damaged or hostile zip may declare anything.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > max_bytes) throw DriverFetchError(too_big);
        std::int64_t written = 0;
        try {
            OutFile file(out);
            char buf[65536];
            for (;;) {
                const la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
                if (n < 0) throw DriverFetchError("tệp zip hỏng: " + r.error());
                if (n == 0) break;
                written += n;
                if (written > max_bytes) throw DriverFetchError(too_big);
                file.write(buf, static_cast<std::size_t>(n));
            }
            file.close();
        } catch (...) {
            std::error_code ignored;
            fs::remove(out, ignored);
            throw;
        }
        return;
    }
    throw DriverFetchError(std::string("tệp zip không chứa ") + driver_file_name());
}

DriverChoice fetch_chromedriver(const ChromeVersion& chrome, const fs::path& cache_dir, LogSink* log,
                                const std::string& who, const DriverFetchOptions& options) {
    const std::string platform = driver_platform();
    std::error_code ec;
    try {
        ensure_dir(cache_dir);
    } catch (const fs::filesystem_error& e) {
        throw DriverFetchError(std::string("không tạo được thư mục ") + u8string(cache_dir) + ": " + e.what());
    }
    const fs::path staging = cache_dir / u8path(".fetch-" + random_suffix());
    try {
        ensure_dir(staging);
        const fs::path index_file = staging / "index.json";
        const std::string index_url = options.index_url.empty() ? driver_index_url() : options.index_url;
        // An index read over https names a program this machine will run:
        // nothing after it may come over plain http, where anyone on the
        // way could swap it.
        const bool https_only = is_https(index_url);
        download(index_url, index_file, "danh sách phiên bản", options.limits.index_bytes, https_only,
                 options.ca_file);
        std::optional<DriverDownload> pick;
        try {
            pick = pick_driver_download(read_all(index_file), chrome, platform);
        } catch (const std::invalid_argument&) {
            throw DriverFetchError("danh sách phiên bản không đọc được");
        }
        if (!pick) {
            throw DriverFetchError("danh sách không có chromedriver " + std::to_string(chrome.major) + " cho " +
                                   platform);
        }
        if (log) {
            log->log("[" + who + "] Đang tải chromedriver " + pick->version.text() + " cho Chrome " + chrome.text() +
                     "…");
        }
        const fs::path zip = staging / "chromedriver.zip";
        download(pick->url, zip, "chromedriver", options.limits.zip_bytes, https_only, options.ca_file);
        const fs::path driver = staging / driver_file_name();
        extract_driver_from_zip(zip, driver, options.limits.driver_bytes);
        fs::remove(zip, ec);
        fs::remove(index_file, ec);
        fs::permissions(driver,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        ec);
        // The cache lock is held, so a folder of this name is a leftover of
        // an older program (or a hand-made one): the complete download wins.
        const fs::path final_dir = cache_dir / u8path(pick->version.text());
        fs::remove_all(final_dir, ec);
        fs::rename(staging, final_dir, ec);
        if (ec) throw DriverFetchError("không đặt được chromedriver vào " + u8string(final_dir) + ": " + ec.message());
        return DriverChoice{final_dir / driver_file_name(), pick->version, "download"};
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(staging, ec);
        throw DriverFetchError(std::string("lỗi tệp: ") + e.what());
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
}

}  // namespace clipmill::webdriver
