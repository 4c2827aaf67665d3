/*
 * Keeps each paid press as a small JSON file whose existence is the open state: pressing() writes
 * it, settled() removes it. pressing() has to finish before Create is pressed, or a crash in
 * between would leave no trace. Nothing is cached in memory, so find() and open() read the disk on
 * each call. The two counters at the end match those entries against the live holdings and the
 * current prompt list.
 */
#include "runs/paid_sends.hpp"

#include "flow/control_text.hpp"

#include <fstream>
#include <sstream>
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "media/part_file.hpp"
#include "media/replace_file.hpp"

namespace clipmill::runs {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

long long process_id() { return proc::current_pid(); }

json to_json(const PaidSend& s) {
    return {{"index", s.index},
            {"prompt", s.prompt},
            {"who", s.who},
            {"project", s.project},
            {"page", s.page},
            {"pressed_at", s.pressed_at},
            {"results_before", s.results_before},
            {"ids_before", s.ids_before},
            {"outputs", s.outputs}};
}

// The index, prompt and who keys are required, while the others fall back to defaults when absent.
// A value of the wrong type throws inside the try, so the whole entry is dropped rather than half
// filled.
std::optional<PaidSend> from_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    PaidSend s;
    try {
        s.index = j.at("index").get<int>();
        s.prompt = j.at("prompt").get<std::string>();
        s.who = j.at("who").get<std::string>();
        s.project = j.value("project", "");
        s.page = j.value("page", "");
        s.pressed_at = j.value("pressed_at", "");
        s.results_before = j.value("results_before", 0);
        s.ids_before = j.value("ids_before", std::vector<std::string>{});
        s.outputs = j.value("outputs", std::vector<int>{});
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (s.index <= 0) return std::nullopt;
    return s;
}

}  // namespace

PaidSends::PaidSends(fs::path folder) : folder_(std::move(folder)) {}

fs::path PaidSends::path_of(int index) const { return folder_ / ("Prompt" + std::to_string(index) + ".json"); }

void PaidSends::pressing(const PaidSend& s) {
    fs::create_directories(folder_);
    const fs::path target = path_of(s.index);
    fs::path part = target;
    // The process id keeps two programs from writing the same part file, and the .part ending
    // keeps open() from picking up a leftover.
    part += "." + std::to_string(process_id()) + ".part";
    const std::string body = to_json(s).dump() + "\n";
    {
        media::PartFile f(part);
        f.write(body.data(), body.size());
        f.commit();
    }
    try {
        media::replace_file(part, target);
    } catch (...) {
        // Removal reports through an error code so that its failure cannot replace the exception
        // being rethrown.
        std::error_code ec;
        fs::remove(part, ec);
        throw;
    }
}

void PaidSends::settled(int index) {
    std::error_code ec;
    // An entry already gone is not an error, so a second call does nothing; a removal that fails
    // is not reported.
    fs::remove(path_of(index), ec);
}

std::optional<PaidSend> PaidSends::find(int index) const {
    std::ifstream in(path_of(index), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        return from_json(json::parse(ss.str()));
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::vector<PaidSend> PaidSends::open() const {
    std::vector<PaidSend> out;
    std::error_code ec;
    // A missing folder sets ec and gives an empty list; an error midway ends the scan with the
    // entries read so far.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = u8string(it->path().filename());
        if (name.rfind("Prompt", 0) != 0 || it->path().extension() != ".json") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        try {
            if (auto s = from_json(json::parse(ss.str()))) out.push_back(*s);
        } catch (const json::exception&) {
        }
    }
    std::sort(out.begin(), out.end(), [](const PaidSend& a, const PaidSend& b) { return a.index < b.index; });
    return out;
}

fs::path paid_sends_folder() { return fs::path(LOG_DIR) / "paid"; }

int paid_in_flight(const Holdings& holdings) {
    int n = 0;
    for (const PaidSend& e : PaidSends(paid_sends_folder()).open()) {
        if (holdings.prompt_in_flight(e.index)) ++n;
    }
    return n;
}

int paid_unfetched(const PromptList& list) {
    int n = 0;
    for (const PaidSend& e : PaidSends(paid_sends_folder()).open()) {
        const auto item = list.at(e.index);
        // Both texts go through the same form before comparing. An index no longer in the list, or
        // whose text was changed, is not counted.
        if (item && flow::page_text_form(item->text) == flow::page_text_form(e.prompt)) ++n;
    }
    return n;
}

}  // namespace clipmill::runs
