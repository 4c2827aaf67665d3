// A batch's rows as the pages will see them: the settings each row's send
// makes (its own, else the batch's), the checks a storyboard is read with,
// and the plan of a batch (rows, videos, what is already made and what the
// rest will cost) before anything is sent.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flow/page_description.hpp"
#include "flow/page_interactions.hpp"
#include "prompts/prompt_item.hpp"
#include "prompts/storyboard.hpp"
#include "runs/run_settings.hpp"

namespace clipmill::runs {

// The settings of a send of `outputs` videos of the row: each the row's
// own where it names one, else the batch's. The default model entry keeps
// the page's default.
flow::SendSettings settings_for_row(const RunSettings& batch, const PromptItem& item, int outputs);

// The checks a storyboard is read with: models and aspects by the entries
// the descriptions offer (case, spaces and dashes aside), and settings no
// page of `pages` can make.
StoryboardChecks storyboard_checks(const std::vector<std::shared_ptr<const flow::PageDescription>>& pages);

// The rows of a prompt file in any format the loader reads: a plain file's
// lines, or a storyboard's rows checked whole against `pages`. Throws
// PromptFileError (StoryboardError listing every fault of a storyboard).
std::vector<PromptItem> load_prompt_rows(const std::filesystem::path& file,
                                         const std::vector<std::shared_ptr<const flow::PageDescription>>& pages);

// "9:16 · x2 · 4s · Veo 3.1 - Lite": what a row sets beyond the batch; empty
// when it sets nothing.
std::string row_settings_text(const RowSettings& s);

// The outputs (from 1) of the item whose video is not in place yet; a
// video made for another text counts as in place (it is the user's to
// replace).
std::vector<int> outputs_missing(const PromptItem& item);

struct BatchPlan {
    int rows = 0;
    int videos = 0;          // every output of every row
    int videos_present = 0;  // already in Downloads (skipped)
    int rows_done = 0;       // every output in place
    // What the videos still to make cost at the descriptions' prices; no
    // value when some row's price is not known (see rows_unpriced).
    std::optional<long long> credits;
    long long credits_known = 0;  // the part that is known
    int rows_unpriced = 0;
};

// The plan of the rows for a batch of `batch`'s settings: each row priced
// by the first page of `pages` that can make its settings and knows its
// model's price.
BatchPlan plan_batch(const std::vector<PromptItem>& items, const RunSettings& batch,
                     const std::vector<std::shared_ptr<const flow::PageDescription>>& pages);

// "30 dòng, 42 video, dự kiến 840 credit; đã có 6 video"
std::string plan_line(const BatchPlan& plan);

// The plan's known credits beyond what `accounts` accounts may spend under
// a cap of `cap` each; 0 without a cap or within it.
long long credits_over_cap(const BatchPlan& plan, const std::optional<long long>& cap, std::size_t accounts);

}  // namespace clipmill::runs
