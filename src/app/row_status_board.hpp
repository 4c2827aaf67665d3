// Where each prompt stands, as the rows of the list and the list header show
// it while runs go. The engines report from many threads, a few times a second
// per download, so reports are kept in a small locked inbox (the latest per
// prompt wins) and applied on the UI thread at most every FLUSH_MS: a burst
// costs one flush, not one posted call per report. A flush touches only the
// labels of the rows on the page and the header; the page is never redrawn.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "runs/batch_progress.hpp"
#include "runs/prompt_status.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace clipmill::app {

class RowStatusBoard {
public:
    using Clock = std::chrono::steady_clock;
    // Hands a call to the UI thread (the window's ui() path).
    using Post = std::function<void(std::function<void()>)>;

    static constexpr int FLUSH_MS = 100;
    static constexpr int TICK_MS = 1000;

    // On the UI thread, which owns the board's timers.
    explicit RowStatusBoard(Post post);
    RowStatusBoard(const RowStatusBoard&) = delete;
    RowStatusBoard& operator=(const RowStatusBoard&) = delete;

    // Any thread; never blocks for long.
    void post_status(const runs::PromptStatus& status);
    // A batch over `total` prompts with `slot_count` prompts generating at once:
    // the states of the last run are forgotten and the header shows.
    void post_batch_started(std::size_t total, int slot_count);
    // The batch has ended: the header hides; the rows keep their last
    // states, except that a prompt still waiting, submitting, generating or
    // downloading (a stop, a block, a dead browser) is "Đã dừng".
    void post_batch_ended();
    // The batch's account `who` works `count` prompts at once now.
    void post_slots(const std::string& who, int count);

    // UI thread.
    void set_header(QProgressBar* bar, QLabel* line);
    // Whether a prompt is busy (in flight), for its row's regenerate button.
    void set_row_busy_test(std::function<bool(int)> busy);
    // The state label of a row now on the page; it shows the prompt's known
    // state at once. `regen`, the row's "Tạo lại prompt này", is disabled
    // while the prompt is busy.
    void attach_row(int idx, QLabel* label, QPushButton* regen = nullptr);
    // Asks the busy test again for every row on the page.
    void refresh_row_buttons();
    // The page's rows are going away.
    void detach_rows();
    // The list was replaced: no prompt has a state any more.
    void forget_all();
    // Prompt idx's video was deleted: its row shows no state.
    void forget(int idx);
    // Applies what the inbox holds now (the flush timer calls it).
    void flush();
    // Re-labels the generating rows on the page and redraws the header while
    // a batch runs (their clocks move between reports).
    void tick();

    std::optional<runs::PromptStatus> status_of(int idx) const;
    bool batch_active() const { return batch_active_; }
    std::size_t flush_count() const { return flushes_; }
    std::size_t rows_attached() const { return rows_.size(); }

private:
    struct Event {
        // Forget: a report dropped while it waited in the inbox.
        enum Kind { Report, BatchStart, BatchEnd, Forget, Slots } kind = Report;
        runs::PromptStatus status;
        std::size_t total = 0;
        int slot_count = 1;
        std::string who;  // Slots
    };
    struct Row {
        QPointer<QLabel> label;
        QPointer<QPushButton> regen;
        int tone = -1;
    };

    // Any thread: queues `e`, and asks for a flush unless one is due already.
    void push(Event e);
    void apply(const runs::PromptStatus& s);
    void show_on_row(Row& row, const runs::PromptStatus* s, Clock::time_point now);
    void update_button(int idx, Row& row);
    void update_header();
    // The state goes (also from the inbox) and the row's label hides.
    void drop_state(int idx);
    // At a batch's end: every state that is not final becomes Stopped.
    void stop_unfinished();

    Post post_;
    std::function<bool(int)> row_busy_;

    // The inbox, shared with the reporting threads.
    std::mutex inbox_mutex_;
    std::vector<Event> inbox_;
    // Position in inbox_ of each prompt's status since the last start or end,
    // so a newer status replaces an older one in place.
    std::unordered_map<int, std::size_t> inbox_slot_;
    bool flush_asked_ = false;

    // UI thread only.
    QTimer flush_timer_;
    QTimer tick_timer_;
    std::unordered_map<int, runs::PromptStatus> states_;
    std::unordered_map<int, Row> rows_;
    int generating_ = 0;  // prompts whose state is Generating (their labels tick)
    runs::BatchProgress progress_;
    bool batch_active_ = false;
    QPointer<QProgressBar> bar_;
    QPointer<QLabel> line_;
    std::size_t flushes_ = 0;
};

// The colour of a state label on the dark theme.
const char* tone_colour(runs::Tone tone);

}  // namespace clipmill::app
