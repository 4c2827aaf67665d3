// The thumbnails of the rows' pictures, read off the UI thread. A row's
// pictures are looked at together on a worker of their own: each file is
// decoded already scaled into the thumbnail's box (a start frame may be a
// photo of many megapixels; the row needs a few thousand pixels of it) and
// kept by its path, size and modification time, so a row drawn again costs
// the worker one look at each file's size and time.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QSize>
#include <QThreadPool>

#include "prompts/prompt_item.hpp"

namespace clipmill::app {

class PictureThumbs {
public:
    enum class Found { Ok, Missing, Unreadable };
    struct Picture {
        Found found = Found::Missing;
        QImage thumb;  // within the box, its shape kept; null unless Ok
    };
    // The pictures of a row as row_picture_list orders them.
    using Looks = std::vector<Picture>;
    // On the worker; the window posts it to its own thread.
    using Deliver = std::function<void(const RowPictures& pictures, const Looks& looks)>;

    PictureThumbs(QSize box, Deliver deliver);
    // Drops what still waits and waits for the picture being read: no
    // answer comes after it returns.
    ~PictureThumbs();
    PictureThumbs(const PictureThumbs&) = delete;
    PictureThumbs& operator=(const PictureThumbs&) = delete;

    // Looks at every picture of the row again (an unchanged file is not
    // decoded again) and delivers them all at once. Rows asked for again
    // while they still wait are looked at once.
    void request(const RowPictures& pictures);
    // What the worker last found of these pictures, without touching the
    // disk; no value unless it has seen each of them. A row drawn again shows
    // it at once, and its request sets it right where a file has changed.
    std::optional<Looks> last_seen(const RowPictures& pictures) const;

    // The blocking read of one picture into `box`.
    static Picture read(const std::filesystem::path& file, QSize box);

private:
    struct Entry {
        std::uintmax_t size = 0;
        std::int64_t mtime = 0;
        Picture picture;
    };
    Picture look(const std::string& path);

    const QSize box_;
    const Deliver deliver_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> seen_;  // by path (UTF-8)
    std::set<std::string> waiting_;                // row keys queued and not started
    std::atomic<bool> stopping_{false};
    QThreadPool pool_;  // last: its worker ends before the rest goes
};

}  // namespace clipmill::app
