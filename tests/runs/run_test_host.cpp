/*
 * Stands in for the front end while the engines run: it keeps what they report and makes the short
 * timings, the settings and the prompt items a test starts them with. Reports may come from
 * several threads, so the recording calls append under one mutex and the getters return copies
 * taken under it. A test can run an engine to its end and then read the log, the states and the
 * summary. Closing raises the shutdown flag and then quits the browsers handed over through
 * add_driver.
 */
#include "run_test_host.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/paths.hpp"
#include "flow_sim/flow_sim.hpp"
#include "prompts/prompt_item.hpp"

namespace clipmill::testkit {

void EchoingLog::log(const std::string& msg) {
    RecordingLog::log(msg);
    std::cout << msg << std::endl;
}

RunTestHost::RunTestHost(flow::FlowSite site) : site_(std::move(site)), timings_(short_timings()) {
    // The program makes its folders at start; the engines rely on them.
    ensure_dir(DOWNLOADS_DIR());
    ensure_dir(ARTIFACTS_DIR());
}

void RunTestHost::add_driver(std::shared_ptr<Quittable> browser) {
    std::lock_guard lock(mutex_);
    drivers_.push_back(std::move(browser));
}

void RunTestHost::set_busy(bool busy) {
    std::lock_guard lock(mutex_);
    busy_.push_back(busy);
}

void RunTestHost::refresh_prompt_row_after_save(int idx) {
    std::lock_guard lock(mutex_);
    refreshed_.insert(idx);
}

void RunTestHost::show_error(const std::string& title, const std::string& text) {
    std::lock_guard lock(mutex_);
    errors.push_back(title + ": " + text);
}

void RunTestHost::close() {
    // The flag goes up before the first quit, so an engine whose call fails because its browser
    // went away can already see that a shutdown was asked for.
    shutdown_ = true;
    std::vector<std::shared_ptr<Quittable>> copy;
    {
        std::lock_guard lock(mutex_);
        // Quitting works on a copy, outside the lock: a quit may take long, and engine threads
        // need the same mutex to report meanwhile.
        copy = drivers_;
    }
    for (auto& d : copy) {
        // One browser that fails to quit must not keep the others open.
        try {
            d->quit();
        } catch (...) {
        }
    }
}

std::set<int> RunTestHost::refreshed() const {
    std::lock_guard lock(mutex_);
    return refreshed_;
}

void RunTestHost::prompt_status(const runs::PromptStatus& st) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(st);
}

void RunTestHost::run_summary(const runs::RunSummary& s) {
    std::lock_guard lock(mutex_);
    summary_ = s;
}

std::vector<runs::PromptStatus> RunTestHost::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::vector<runs::PromptState> RunTestHost::states_of(int idx) const {
    std::lock_guard lock(mutex_);
    std::vector<runs::PromptState> out;
    // Only neighbouring repeats of this prompt are folded: Downloading, Downloading, Done gives
    // two entries, while Submitting, Waiting, Submitting keeps three, so retries stay visible.
    for (const auto& st : statuses_) {
        // Download progress repeats the same state; one entry per change.
        if (st.index == idx && (out.empty() || out.back() != st.state)) out.push_back(st.state);
    }
    return out;
}

std::optional<runs::RunSummary> RunTestHost::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

std::vector<bool> RunTestHost::busy_calls() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

flow::FlowSite site_of(const sim::FlowSim& s) { return {s.base_url(), "accounts.example.invalid"}; }

std::vector<nlohmann::json> record_events(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path("logs") / "runs")) {
        std::ifstream in(f.path());
        for (std::string line; std::getline(in, line);) {
            // A line that is not JSON throws here and so fails the test, while an object without
            // an event name just does not match.
            auto j = nlohmann::json::parse(line);
            if (j.value("event", "") == name) out.push_back(j);
        }
    }
    return out;
}

runs::RunTimings short_timings() {
    runs::RunTimings t;
    t.card_appear = runs::Secs(4);
    t.card_comeback = runs::Secs(1);
    // Filling five slots takes several seconds (each submission first looks
    // for the changelog popup); a job past the hard limit is left, so the
    // limits must leave room for that.
    t.job_max = runs::Secs(15);
    t.job_hard_max = runs::Secs(30);
    t.grab_src = runs::Secs(2);
    t.refusal_wait_first = runs::Secs(0.5);
    t.refusal_wait_longest = runs::Secs(2);
    t.download_retry_first = runs::Secs(0.3);
    t.download_retry_second = runs::Secs(0.6);
    t.liveness_probe = runs::Secs(1);
    t.block_page_grace = runs::Secs(2);
    return t;
}

std::vector<PromptItem> items_of(const std::vector<std::string>& texts) {
    std::vector<PromptItem> items;
    int i = 1;
    for (const auto& t : texts) {
        items.push_back({i, t, target_path_for_index(i)});
        ++i;
    }
    return items;
}

runs::RunSettings headless_settings() {
    runs::RunSettings s;
    s.profile_dir = profile_dir();
    std::filesystem::create_directories(s.profile_dir);
    s.model_choice = std::nullopt;
    s.aspect_choice = "Khổ ngang (16:9)";
    s.headless = true;
    s.use_gpu = false;
    return s;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t find_line(const std::vector<std::string>& lines, const std::string& part, std::size_t from) {
    // A caller finds the next hit by passing the last index plus one; a start past the end gives
    // npos.
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return std::string::npos;
}

}  // namespace clipmill::testkit
