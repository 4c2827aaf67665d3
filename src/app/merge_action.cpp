// The merge button: joins the videos through the media engine on the UI
// thread and turns the outcome into the user's boxes.
#include <cstdio>
#include <exception>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "media/merge.hpp"
#include "media/merge_texts.hpp"

namespace clipmill::app {

void UCLoginApp::merge_all_videos() {
    using Kind = media::MergeOutcome::Kind;
    try {
        const media::MergeOutcome outcome = media::merge_videos(prompts.snapshot(), *logger);
        switch (outcome.kind) {
            case Kind::NotEnoughVideos:
                dialogs_->info(root, media::MERGE_NOT_ENOUGH_TITLE, media::MERGE_NOT_ENOUGH_TEXT);
                update_merge_button_state();
                return;
            case Kind::NoFfmpeg:
                dialogs_->error(root, media::MERGE_NO_FFMPEG_TITLE, media::MERGE_NO_FFMPEG_TEXT);
                return;
            case Kind::Failed:
                dialogs_->error(root, media::MERGE_FAILED_TITLE, media::MERGE_FAILED_TEXT);
                return;
            case Kind::Stopped:  // the window's merge has no stop check
                return;
            case Kind::Done:
                dialogs_->info(root, media::MERGE_DONE_TITLE, media::merge_done_text(outcome.out_path));
                open_file(outcome.out_path);
                return;
        }
    } catch (const std::exception& e) {
        // Outside the two judged ffmpeg runs nothing is shown; the window stays usable.
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
    }
}

}  // namespace clipmill::app
