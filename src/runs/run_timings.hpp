// The waits and limits of the runs in one place. The defaults are the
// program's constants; only tests shorten them.
#pragma once
#include <chrono>

#include "core/settings.hpp"

namespace clipmill::runs {

using Secs = std::chrono::duration<double>;

struct RunTimings {
    Secs card_appear{TIMEOUT_CARD_APPEAR};   // card of a submitted prompt
    Secs card_comeback{4.0};                 // a card that has gone from the page
    Secs job_max{TIMEOUT_JOB_MAX};           // in flight this long: logged as slow, still followed
    Secs job_hard_max{TIMEOUT_JOB_HARD_MAX}; // followed this long: left, with its project, for the user
    int sends_without_card_max = 3;          // submissions of one prompt that show no card
    int submit_errors_max = 3;               // submit errors in a row that end an account's submitting
    Secs block_page_grace{30.0};             // a page that cannot show the prompts in flight, before they are left
    int max_inflight = MAX_INFLIGHT;
    Secs keepalive{KEEPALIVE_EVERY_SEC};
    Secs stall{STALL_DETECT_SEC};
    Secs grab_src{TIMEOUT_GRAB_SRC};
    Secs pause_no_card{0.6};
    Secs pause_idle{0.5};
    Secs pause_after_queue{0.35};
    Secs pause_after_poll{0.35};
    Secs pause_ready_poll{0.5};              // regeneration's ready wait cycle
    Secs refusal_wait_first{5.0};            // after Flow refused for its limit or pace
    Secs refusal_wait_longest{120.0};
    Secs download_retry_first{2.0};          // a download that failed for a reason that may pass
    Secs download_retry_second{10.0};
    Secs replace_patience{30.0};             // a finished video's target held by a player
    Secs liveness_probe{5.0};
    Secs upscale_wait{180.0};                // an asked-for 1080p file, before the 720p original is fetched
    // The look for Flow's changelog popup before each later prompt. Flow shows
    // the popup as a page loads, which the first prompt's look (and every
    // keep-alive) covers; a short look here keeps it from costing every
    // submission a second of waiting for a popup that is not there.
    Secs changelog_look{0.15};                // idle time after which the browser is asked if it is alive
};

}  // namespace clipmill::runs
