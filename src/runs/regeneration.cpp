#include "runs/regeneration.hpp"

#include <chrono>
#include <thread>

#include "core/settings.hpp"
#include "diagnostics/artifacts.hpp"
#include "flow/flow_pages.hpp"
#include "flow/result_cards.hpp"
#include "media/download.hpp"
#include "prompts/prompt_item.hpp"
#include "runs/run_text.hpp"
#include "webdriver/browser.hpp"

namespace clipmill::runs {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds ms(Secs s) { return std::chrono::duration_cast<std::chrono::milliseconds>(s); }

// The steps of one regeneration; each early return is one of its "stop" outcomes.
void regenerate(RunHost& host, int idx, const std::string& text, const RunSettings& settings,
                const DriverFactory& make_driver, std::shared_ptr<webdriver::Browser>& driver) {
    const std::string who = PROFILE_NAME;
    LogSink& log = host.logger();
    const RunTimings& t = host.timings();
    auto say = [&](const std::string& msg) { log.log(tagged(who, msg)); };
    auto dump = [&](const char* tag, const std::optional<std::string>& card_xp) {
        if (settings.headless) diagnostics::dump_artifacts(driver.get(), log, who, tag, card_xp, idx);
    };

    host.set_busy(true);
    say("Tạo lại Prompt" + std::to_string(idx) + ".mp4 …");
    driver = make_driver(settings.profile_dir, std::nullopt, settings.headless, settings.use_gpu);
    host.add_driver(driver);

    driver->navigate(host.site().about_url());
    flow::click_create_with_flow(*driver, log, who);
    flow::dismiss_flow_changelog_if_present(*driver, log, who);
    flow::prepare_first_project(*driver, log, who, text, settings.model_choice, settings.aspect_choice);

    const auto card = flow::wait_card_for_prompt(*driver, text, ms(t.card_appear));
    if (!card) {
        say("Không tìm thấy card cho prompt (tạo lại).");
        dump("no_card_retry", std::nullopt);
        return;
    }

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(t.video_ready);
    while (Clock::now() < deadline && !flow::js_card_has_video_ready(*driver, *card)) {
        if (flow::is_card_failed(*driver, *card)) {
            say("Prompt vi phạm → bỏ.");
            dump("failed_card", card);
            return;
        }
        std::this_thread::sleep_for(ms(t.pause_ready_poll));
    }
    if (!flow::js_card_has_video_ready(*driver, *card)) {
        say("Hết thời gian chờ video.");
        dump("ready_timeout", card);
        return;
    }

    const auto src = flow::wait_video_src_http(*driver, *card, ms(t.grab_src));
    if (!src) {
        say("Không lấy được URL <video> (http).");
        dump("no_http_src", card);
        return;
    }
    if (media::http_download(*src, target_path_for_index(idx, ".mp4"), log, who)) host.refresh_prompt_row_after_save(idx);
}

}  // namespace

void run_regeneration(RunHost& host, int idx, const std::string& prompt_text, const RunSettings& settings,
                      const DriverFactory& make_driver) {
    const std::string who = PROFILE_NAME;
    std::shared_ptr<webdriver::Browser> driver;
    try {
        regenerate(host, idx, prompt_text, settings, make_driver, driver);
    } catch (const std::exception& e) {
        try {
            host.logger().log(tagged(who, "Lỗi tạo lại: " + error_text(e)));
            if (settings.headless) {
                try {
                    diagnostics::dump_artifacts(driver.get(), host.logger(), who, "exception_regen", std::nullopt, idx);
                } catch (...) {
                }
            }
        } catch (...) {
        }
    } catch (...) {
    }
    if (driver) {
        try {
            driver->quit();
        } catch (...) {
        }
    }
    try {
        host.set_busy(false);
    } catch (...) {
    }
}

}  // namespace clipmill::runs
