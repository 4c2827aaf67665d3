/*
 * Turns rows and page descriptions into settings, checks and cost figures, without sending
 * anything. A file is loaded first, and a storyboard is read with callbacks built from the pages.
 * plan_batch then looks on disk for the videos each row already has and prices the rest through
 * the same settings merge a caller can use for a send. Its BatchPlan feeds the summary line and
 * the cap check. The functions share no state, so a plan is only as fresh as the disk was when it
 * was made.
 */
#include "runs/row_plan.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/choices.hpp"
#include "core/paths.hpp"
#include "flow/flow_pages.hpp"
#include "flow/site_loader.hpp"
#include "prompts/picture_file.hpp"
#include "runs/row_pictures.hpp"
#include "prompts/prompt_file.hpp"
#include "runs/sidecar.hpp"

namespace clipmill::runs {

namespace fs = std::filesystem;

// Only the row's model text goes through resolve_model_text; the batch's choice is copied as it
// stands. The caller gives the output count, so the same row can be asked about in full or for its
// missing videos alone.
flow::SendSettings settings_for_row(const RunSettings& batch, const PromptItem& item, int outputs) {
    flow::SendSettings s;
    s.model = item.settings.model ? resolve_model_text(*item.settings.model) : batch.model_choice;
    s.aspect = item.settings.aspect ? item.settings.aspect : batch.aspect_choice;
    s.outputs = outputs;
    s.duration = item.settings.duration ? item.settings.duration : batch.duration;
    return s;
}

// The callbacks hold their own copies of the page pointers and model names, so they stay valid
// after this call returns.
StoryboardChecks storyboard_checks(const std::vector<std::shared_ptr<const flow::PageDescription>>& pages) {
    StoryboardChecks c;
    const std::vector<std::string> models = flow::model_entries(pages);
    c.model = [models](std::string_view cell) { return entry_named(cell, models); };
    c.aspect = [](std::string_view cell) { return entry_named(cell, ASPECT_ENTRIES); };
    c.unsupported = [pages](const RowSettings& row) -> std::optional<std::string> {
        flow::SendSettings s;
        if (row.model) s.model = resolve_model_text(*row.model);
        s.outputs = row.outputs.value_or(1);
        s.duration = row.duration;
        std::optional<std::string> first;
        for (const auto& p : pages) {
            const auto why = flow::settings_unsupported(*p, s);
            // One page that can make the row is enough. If all refuse, the first page's reason is
            // returned; with no pages at all there is no reason and the row passes.
            if (!why) return std::nullopt;
            if (!first) first = why;
        }
        return first;
    };
    // The largest limit among the pages, so a picture that only one page can take is not ruled out
    // by a page with a smaller limit.
    for (const auto& p : pages) c.picture_max_bytes = std::max(c.picture_max_bytes, p->pictures.max_bytes);
    // One page must make both the row's settings and its pictures. Pages
    // that cannot make the settings are left out; when none can, the line
    // of `unsupported` says so and this one says nothing.
    c.pictures_unsupported = [pages](const RowSettings& row,
                                     const RowPictures& pictures) -> std::optional<std::string> {
        flow::SendSettings s;
        if (row.model) s.model = resolve_model_text(*row.model);
        s.outputs = row.outputs.value_or(1);
        s.duration = row.duration;
        std::optional<std::string> refused, takes_none;
        for (const auto& p : pages) {
            if (flow::settings_unsupported(*p, s)) continue;
            if (!p->pictures.takes_pictures()) {
                if (!takes_none) takes_none = "trang " + p->name + " không nhận ảnh";
                continue;
            }
            const auto why = pictures_refused(*p, flow::model_for_page(*p, s.model), pictures);
            if (!why) return std::nullopt;
            if (!refused) refused = why;
        }
        // What a page that takes pictures objects to says more than a page
        // that takes none.
        return refused ? refused : takes_none;
    };
    for (const auto& m : models) {
        if (m == DEFAULT_MODEL_ENTRY) continue;
        c.models_text += (c.models_text.empty() ? "" : ", ") + m;
    }
    return c;
}

std::vector<PromptItem> load_prompt_rows(const fs::path& file,
                                         const std::vector<std::shared_ptr<const flow::PageDescription>>& pages) {
    if (prompt_file_format(file) == PromptFileFormat::Text) return load_prompt_file(file);
    return read_storyboard(file, storyboard_checks(pages)).items;
}

std::string row_settings_text(const RowSettings& s) {
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " · ") + part; };
    if (s.aspect) add(s.aspect->find("9:16") != std::string::npos ? "9:16" : "16:9");
    if (s.outputs) add("x" + std::to_string(*s.outputs));
    if (s.duration) add(std::to_string(*s.duration) + "s");
    if (s.model) add(*s.model);
    return out;
}

std::vector<int> outputs_missing(const PromptItem& item) {
    std::vector<int> out;
    for (int k = 1; k <= item.outputs(); ++k) {
        std::error_code ec;
        const fs::path video = u8path(output_target(item, k));
        // A zero-byte file counts as missing, so its output is made again. The size is asked only
        // once the path is known to be a regular file.
        if (!fs::is_regular_file(video, ec) || fs::file_size(video, ec) == 0) out.push_back(k);
    }
    return out;
}

BatchPlan plan_batch(const std::vector<PromptItem>& items, const RunSettings& batch,
                     const std::vector<std::shared_ptr<const flow::PageDescription>>& pages) {
    BatchPlan plan;
    bool all_priced = true;
    for (const PromptItem& item : items) {
        if (!batch.only_indexes.empty() && !batch.only_indexes.count(item.index)) continue;
        ++plan.rows;
        plan.videos += item.outputs();
        const int missing = static_cast<int>(outputs_missing(item).size());
        // A row of 4 outputs with 1 in place adds 4 to videos and 1 to videos_present, and is
        // priced for the other 3.
        plan.videos_present += item.outputs() - missing;
        if (missing == 0) {
            ++plan.rows_done;
            continue;
        }
        const flow::SendSettings s = settings_for_row(batch, item, missing);
        std::optional<long long> price;
        for (const auto& p : pages) {
            // The page must accept the row's full output count, though the price below covers only
            // the missing ones.
            if (flow::settings_unsupported(*p, settings_for_row(batch, item, item.outputs()))) continue;
            const auto model = flow::model_for_page(*p, s.model);
            if (!model) continue;
            price = p->price_for(*model, missing);
            // A page that fits but knows no price does not end the search; a later page may know
            // it.
            if (price) break;
        }
        if (price) {
            plan.credits_known += *price;
        } else {
            all_priced = false;
            ++plan.rows_unpriced;
        }
    }
    // A batch with nothing left to make gets a total of 0, not an unknown one.
    if (all_priced) plan.credits = plan.credits_known;
    return plan;
}

// Known credits of 350 with a cap of 100 and 3 accounts give 50 over. Zero accounts count as one,
// and rows without a price add nothing, so the real excess may be larger.
long long credits_over_cap(const BatchPlan& plan, const std::optional<long long>& cap, std::size_t accounts) {
    if (!cap) return 0;
    const long long allowed = *cap * static_cast<long long>(std::max<std::size_t>(1, accounts));
    return plan.credits_known > allowed ? plan.credits_known - allowed : 0;
}

std::string plan_line(const BatchPlan& plan) {
    std::string out = std::to_string(plan.rows) + " dòng, " + std::to_string(plan.videos) + " video, ";
    // Tests whether a total exists, not its size: a known 0 is still printed as an exact figure.
    if (plan.credits) {
        out += "dự kiến " + std::to_string(*plan.credits) + " credit";
    } else {
        out += "dự kiến ít nhất " + std::to_string(plan.credits_known) + " credit (" +
               std::to_string(plan.rows_unpriced) + " dòng chưa biết giá)";
    }
    if (plan.videos_present > 0) out += "; đã có " + std::to_string(plan.videos_present) + " video";
    return out;
}

}  // namespace clipmill::runs
