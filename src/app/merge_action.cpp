// The merge button: joins the videos through the media engine on a thread of
// its own, so the window keeps answering (and "Dừng & Thoát" keeps working)
// through a re-encode of many minutes, and turns the outcome into the user's
// boxes on the UI thread.
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QPushButton>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "media/merge.hpp"
#include "runs/sidecar.hpp"
#include "media/merge_texts.hpp"

namespace clipmill::app {

void UCLoginApp::merge_all_videos() {
    if (merge_running_ || closing_) return;
    using Kind = media::MergeOutcome::Kind;
    merge_running_ = true;
    update_merge_button_state();
    auto ended = std::make_shared<std::promise<void>>();
    merge_ended_ = ended->get_future().share();
    auto finish = [this](std::optional<media::MergeOutcome> outcome) {
        merge_running_ = false;
        update_merge_button_state();
        if (!outcome) return;
        switch (outcome->kind) {
            case Kind::NotEnoughVideos:
                dialogs_->info(root, media::MERGE_NOT_ENOUGH_TITLE, media::MERGE_NOT_ENOUGH_TEXT);
                return;
            case Kind::NoFfmpeg:
                dialogs_->error(root, media::MERGE_NO_FFMPEG_TITLE, media::MERGE_NO_FFMPEG_TEXT);
                return;
            case Kind::Failed:
                dialogs_->error(root, media::MERGE_FAILED_TITLE, media::MERGE_FAILED_TEXT);
                return;
            case Kind::Stopped:  // the program is ending
                return;
            case Kind::Done:
                dialogs_->info(root, media::MERGE_DONE_TITLE, media::merge_done_text(outcome->out_path));
                open_file(outcome->out_path);
                return;
        }
    };
    try {
        std::thread([this, items = prompts.snapshot(), ended, finish] {
            std::optional<media::MergeOutcome> outcome;
            try {
                // With a stop check, ffmpeg writes a partial file that
                // replaces GhepVideo.mp4 only after a good run: a failed,
                // killed or stopped merge leaves the last merged video whole.
                // A video another prompt's sidecar names is not this row's.
                outcome = media::merge_videos(runs::items_with_their_own_videos(items), *logger,
                                              [this] { return shutdown.is_set(); });
            } catch (const std::exception& e) {
                // Outside the two judged ffmpeg runs: a line in the log, no box.
                logger->log(std::string("[Ghép] Lỗi: ") + e.what());
            } catch (...) {
                logger->log("[Ghép] Lỗi không rõ.");
            }
            ui([finish, outcome] { finish(outcome); });
            ended->set_value();
        }).detach();
    } catch (...) {
        merge_running_ = false;
        ended->set_value();
        update_merge_button_state();
        throw;
    }
}

}  // namespace clipmill::app
