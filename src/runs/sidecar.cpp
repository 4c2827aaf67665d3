#include "runs/sidecar.hpp"

#include "core/choices.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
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

}  // namespace

bool holds_another_prompts_video(const PromptItem& item) {
    const auto side = item.text.empty() ? std::nullopt : read_sidecar(item.target);
    if (!side) return false;
    if (!side->prompt.empty() && side->prompt != item.text) return true;
    return made_with_other_settings(*side, item.settings);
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
