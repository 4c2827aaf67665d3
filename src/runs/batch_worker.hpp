// One profile's part of a batch: a browser on that account, up to the pacing's
// cap of prompts generating in Flow at once, each followed through its result
// card to a downloaded video. Prompts come from the batch's shared queue.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "runs/batch_shared.hpp"

namespace clipmill::webdriver {
class Browser;
}

namespace clipmill::runs {

// How one worker ended.
enum class WorkerEnd {
    Finished,
    Stopped,
    Blocked,       // Flow blocked the account
    PageChanged,   // Creates in a row showed no card: the page is not what the program knows
    SubmitErrors,  // the account could not type its prompts
    BrowserGone,
    Error,
};

// Runs the worker on a started browser, which it owns and always quits.
// Never throws: every error ends as a log line.
WorkerEnd run_batch_worker(BatchShared& shared, const std::string& who, std::shared_ptr<webdriver::Browser> driver);

}  // namespace clipmill::runs
