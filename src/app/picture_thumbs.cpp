#include "app/picture_thumbs.hpp"

#include <system_error>

#include <QImageReader>
#include <QString>

#include "app/row_picture_notes.hpp"
#include "core/paths.hpp"

namespace clipmill::app {

namespace {

// Thumbnails are a few kilobytes each; past this many files the cache starts
// over rather than grow with every storyboard opened in one session.
constexpr std::size_t MAX_SEEN = 2048;

std::string row_key(const RowPictures& pictures) {
    std::string key;
    for (const auto& p : row_picture_list(pictures)) key += p.path + '\n';
    return key;
}

}  // namespace

PictureThumbs::PictureThumbs(QSize box, Deliver deliver) : box_(box), deliver_(std::move(deliver)) {
    // One file at a time: the machine's other core is the UI's.
    pool_.setMaxThreadCount(1);
}

PictureThumbs::~PictureThumbs() {
    stopping_ = true;
    pool_.clear();
    pool_.waitForDone();
}

PictureThumbs::Picture PictureThumbs::read(const std::filesystem::path& file, QSize box) {
    Picture out;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return out;
    out.found = Found::Unreadable;
    QImageReader reader(QString::fromStdString(u8string(file)));
    // A photo taken sideways shows as it is meant to be seen.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Scaled while decoded where the format allows: a large picture is
        // never held whole.
        reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull()) return out;
    if (image.width() > box.width() || image.height() > box.height()) {
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    out.found = Found::Ok;
    out.thumb = std::move(image);
    return out;
}

PictureThumbs::Picture PictureThumbs::look(const std::string& path) {
    const fs::path file = u8path(path);
    std::error_code ec;
    const bool present = fs::is_regular_file(file, ec);
    // The file's size and time say whether what was read of it still holds.
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
    bool stamped = false;
    if (present) {
        std::error_code size_ec, time_ec;
        size = fs::file_size(file, size_ec);
        mtime = fs::last_write_time(file, time_ec).time_since_epoch().count();
        stamped = !size_ec && !time_ec;
    }
    if (stamped) {
        std::lock_guard hold(mutex_);
        auto it = seen_.find(path);
        if (it != seen_.end() && it->second.picture.found != Found::Missing && it->second.size == size &&
            it->second.mtime == mtime) {
            return it->second.picture;
        }
    }
    Entry e;
    e.picture = present ? read(file, box_) : Picture{};
    e.size = size;
    e.mtime = mtime;
    std::lock_guard hold(mutex_);
    if (seen_.size() >= MAX_SEEN) seen_.clear();
    seen_[path] = e;
    return e.picture;
}

void PictureThumbs::request(const RowPictures& pictures) {
    if (pictures.empty() || stopping_) return;
    std::string key = row_key(pictures);
    {
        std::lock_guard hold(mutex_);
        if (!waiting_.insert(key).second) return;
    }
    pool_.start([this, pictures, key = std::move(key)] {
        {
            std::lock_guard hold(mutex_);
            waiting_.erase(key);
        }
        Looks looks;
        for (const auto& p : row_picture_list(pictures)) {
            if (stopping_) return;
            looks.push_back(look(p.path));
        }
        if (!stopping_) deliver_(pictures, looks);
    });
}

std::optional<PictureThumbs::Looks> PictureThumbs::last_seen(const RowPictures& pictures) const {
    Looks looks;
    std::lock_guard hold(mutex_);
    for (const auto& p : row_picture_list(pictures)) {
        auto it = seen_.find(p.path);
        if (it == seen_.end()) return std::nullopt;
        looks.push_back(it->second.picture);
    }
    return looks;
}

}  // namespace clipmill::app
