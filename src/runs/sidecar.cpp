#include "runs/sidecar.hpp"

#include "core/choices.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "media/part_file.hpp"
#include "media/replace_file.hpp"

namespace clipmill::runs {

std::string sidecar_path_for(const std::string& video_path) {
    fs::path p = u8path(video_path);
    p.replace_extension(".json");
    return u8string(p);
}

void write_sidecar(const std::string& video_path, const Sidecar& s) {
    nlohmann::json j = {
        {"index", s.index},
        {"prompt", s.prompt},
        {"model", s.model},
        {"aspect", s.aspect},
        {"submitted_at", s.submitted_at},
        {"finished_at", s.finished_at},
        {"generation_seconds", s.generation_seconds},
        {"media_url", s.media_url},
        {"bytes", s.bytes},
        {"sha256", s.sha256},
    };
    if (!s.page.empty()) j["page"] = s.page;
    if (!s.quality.empty()) j["quality"] = s.quality;
    if (s.credits) j["credits"] = *s.credits;
    if (s.balance_before) j["balance_before"] = *s.balance_before;
    if (s.balance_after) j["balance_after"] = *s.balance_after;
    if (!s.name.empty()) j["name"] = s.name;
    if (s.outputs > 1) {
        j["output"] = s.output;
        j["outputs"] = s.outputs;
    }
    if (s.duration) j["duration"] = *s.duration;
    if (!s.pictures.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& p : s.pictures) {
            list.push_back({{"slot", p.slot}, {"path", p.path}, {"sha256", p.sha256}, {"upload_name", p.upload_name}});
        }
        j["pictures"] = std::move(list);
    }
    if (!s.start_frame_proof.empty()) j["start_frame_proof"] = s.start_frame_proof;
    if (!s.end_frame_proof.empty()) j["end_frame_proof"] = s.end_frame_proof;
    const fs::path target = u8path(sidecar_path_for(video_path));
    const fs::path part = u8path(sidecar_path_for(video_path) + partial_suffix());
    const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // On the disk before it takes its name, as the video is: a resuming run
    // judges the video by this file.
    try {
        media::PartFile out(part);
        out.write(text.data(), text.size());
        out.commit();
    } catch (const std::system_error& e) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error(e.what());
    }
    media::replace_file(part, target);
}

std::optional<Sidecar> read_sidecar(const std::string& video_path) {
    try {
        std::ifstream in(u8path(sidecar_path_for(video_path)), std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream buf;
        buf << in.rdbuf();
        const auto j = nlohmann::json::parse(buf.str());
        Sidecar s;
        s.index = j.value("index", 0);
        s.prompt = j.value("prompt", "");
        s.model = j.value("model", "");
        s.aspect = j.value("aspect", "");
        s.submitted_at = j.value("submitted_at", "");
        s.finished_at = j.value("finished_at", "");
        s.generation_seconds = j.value("generation_seconds", 0.0);
        s.media_url = j.value("media_url", "");
        s.bytes = j.value("bytes", std::int64_t{0});
        s.sha256 = j.value("sha256", "");
        s.page = j.value("page", "");
        s.quality = j.value("quality", "");
        auto number = [&](const char* key) -> std::optional<long long> {
            if (j.contains(key) && j.at(key).is_number_integer()) return j.at(key).get<long long>();
            return std::nullopt;
        };
        s.credits = number("credits");
        s.balance_before = number("balance_before");
        s.balance_after = number("balance_after");
        s.name = j.value("name", "");
        s.output = j.value("output", 0);
        s.outputs = j.value("outputs", 0);
        if (const auto d = number("duration")) s.duration = static_cast<int>(*d);
        if (j.contains("pictures") && j.at("pictures").is_array()) {
            for (const auto& p : j.at("pictures")) {
                if (!p.is_object()) continue;
                s.pictures.push_back({p.value("slot", ""), p.value("path", ""), p.value("sha256", ""),
                                      p.value("upload_name", "")});
            }
        }
        s.start_frame_proof = j.value("start_frame_proof", "");
        s.end_frame_proof = j.value("end_frame_proof", "");
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Whether a video's sidecar says it was made with other settings than the
// row now asks for. Only what the row sets itself is compared: the batch's
// choices may change between runs without making old videos another row's.
bool made_with_other_settings(const Sidecar& side, const RowSettings& row) {
    // The default entry takes whatever the page had as its default.
    if (row.model && resolve_model_text(*row.model) && !side.model.empty() && side.model != *row.model) return true;
    if (row.aspect && !side.aspect.empty()) {
        const bool want_portrait = row.aspect->find("9:16") != std::string::npos;
        const bool got_portrait = side.aspect.find("9:16") != std::string::npos;
        if (want_portrait != got_portrait) return true;
    }
    if (row.duration && side.duration && *side.duration != *row.duration) return true;
    return false;
}

// The digest of a picture, kept while its size and time of change stay the
// same: the window asks for every row at each redraw, and a picture of
// several megabytes is read once, not once a redraw.
std::optional<std::string> picture_digest(const std::string& path) {
    struct Known {
        std::uintmax_t size = 0;
        fs::file_time_type changed;
        std::string digest;
    };
    static std::mutex mutex;
    static std::map<std::string, Known> known;
    const fs::path file = u8path(path);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto changed = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    {
        std::lock_guard hold(mutex);
        const auto it = known.find(path);
        if (it != known.end() && it->second.size == size && it->second.changed == changed) return it->second.digest;
    }
    auto digest = sha256_of_file(file);
    if (!digest) return std::nullopt;
    std::lock_guard hold(mutex);
    known[path] = {size, changed, *digest};
    return digest;
}

// Whether a video's sidecar names other pictures than the row's files hold
// now (a picture replaced, added or taken away since), compared by their
// bytes. A picture that cannot be read now says nothing against the video.
bool made_from_other_pictures(const Sidecar& side, const RowPictures& row) {
    std::vector<std::pair<std::string, std::string>> now;  // slot, path
    if (!row.start_frame.empty()) now.emplace_back("start", row.start_frame);
    if (!row.end_frame.empty()) now.emplace_back("end", row.end_frame);
    for (const auto& p : row.ingredients) now.emplace_back("ingredient", p);
    if (now.size() != side.pictures.size()) return true;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i].first != side.pictures[i].slot) return true;
        const auto digest = picture_digest(now[i].second);
        if (digest && !side.pictures[i].sha256.empty() && *digest != side.pictures[i].sha256) return true;
    }
    return false;
}

}  // namespace

bool holds_another_prompts_video(const PromptItem& item) {
    const auto side = item.text.empty() ? std::nullopt : read_sidecar(item.target);
    if (!side) return false;
    if (!side->prompt.empty() && side->prompt != item.text) return true;
    return made_with_other_settings(*side, item.settings) || made_from_other_pictures(*side, item.pictures);
}

std::vector<PromptItem> items_with_their_own_videos(const std::vector<PromptItem>& items) {
    std::vector<PromptItem> out;
    out.reserve(items.size());
    for (const PromptItem& item : items) {
        if (holds_another_prompts_video(item)) continue;
        out.push_back(item);
    }
    return out;
}

}  // namespace clipmill::runs
