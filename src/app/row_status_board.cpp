/*
 * Worker threads queue prompt reports and batch events under a mutex, and the UI thread drains
 * that queue in timed flushes into a map of states, the labels of the attached rows and the
 * header. A count of generating prompts is kept in step with the map and, with the batch flag,
 * decides whether the one-second tick runs. Rows come and go with the page while states stay, so a
 * row attached later still shows what its prompt last reported. Outside the queue nothing is
 * locked, so the other calls belong on the UI thread.
 */
#include "app/row_status_board.hpp"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>

namespace clipmill::app {

// Neutral, and a value outside the enum, end at the grey below the switch. With no default case, a
// compiler can warn when a new tone is not handled here.
const char* tone_colour(runs::Tone tone) {
    switch (tone) {
        case runs::Tone::Busy: return "#60a5fa";
        case runs::Tone::Good: return "#4ade80";
        case runs::Tone::Bad: return "#f87171";
        case runs::Tone::Neutral: break;
    }
    return "#9aa3ad";
}

RowStatusBoard::RowStatusBoard(Post post) : post_(std::move(post)) {
    // Single shot: each arming gives one flush, and the next report after it has to arm the timer
    // again.
    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(FLUSH_MS);
    QObject::connect(&flush_timer_, &QTimer::timeout, [this] { flush(); });
    // Repeats until stopped; flush() starts it when something needs a moving clock, and tick()
    // stops it when nothing does.
    tick_timer_.setInterval(TICK_MS);
    QObject::connect(&tick_timer_, &QTimer::timeout, [this] { tick(); });
}

void RowStatusBoard::post_status(const runs::PromptStatus& status) {
    Event e;
    e.kind = Event::Report;
    e.status = status;
    push(std::move(e));
}

void RowStatusBoard::post_batch_started(std::size_t total, int slot_count) {
    Event e;
    e.kind = Event::BatchStart;
    e.total = total;
    e.slot_count = slot_count;
    push(std::move(e));
}

void RowStatusBoard::post_batch_ended() {
    Event e;
    e.kind = Event::BatchEnd;
    push(std::move(e));
}

void RowStatusBoard::post_slots(const std::string& who, int count) {
    Event e;
    e.kind = Event::Slots;
    e.who = who;
    e.slot_count = count;
    push(std::move(e));
}

// Reports for prompts 3, 5 and 3 again leave two events: the second report for 3 overwrites
// position 0 and 5 stays at position 1. After a batch start, the next report for 3 is appended
// instead.
void RowStatusBoard::push(Event e) {
    bool ask = false;
    {
        std::lock_guard hold(inbox_mutex_);
        if (e.kind == Event::Report) {
            const int idx = e.status.index;
            if (auto it = inbox_slot_.find(idx); it != inbox_slot_.end()) {
                // This also turns an event marked Forget back into a Report, so news that arrives
                // after a forget is shown.
                inbox_[it->second] = std::move(e);
            } else {
                inbox_slot_.emplace(idx, inbox_.size());
                inbox_.push_back(std::move(e));
            }
        } else {
            // A start or an end keeps its place between the statuses around it.
            inbox_slot_.clear();
            // With the positions cleared, a later report lands behind this event and cannot
            // overwrite one ahead of it. Slot changes act as such a barrier too.
            inbox_.push_back(std::move(e));
        }
        // Read and set under the same lock, so of several threads pushing at once just one asks
        // for the flush.
        ask = !flush_asked_;
        flush_asked_ = true;
    }
    if (!ask) return;
    // One posted call per flush, whatever the number of reports meanwhile;
    // the call only arms the timer, so reports of the next FLUSH_MS join it.
    post_([this] {
        // A direct call to flush() resets the flag while the timer may still be armed; the check
        // keeps a new request from restarting the running interval.
        if (!flush_timer_.isActive()) flush_timer_.start();
    });
}

void RowStatusBoard::flush() {
    std::vector<Event> events;
    {
        std::lock_guard hold(inbox_mutex_);
        // Taking the whole queue keeps the lock short: reporting threads can push into the empty
        // one while the widgets are updated.
        events.swap(inbox_);
        // The positions point into the vector just taken, so they must go in the same locked step.
        inbox_slot_.clear();
        flush_asked_ = false;
    }
    if (events.empty()) return;
    ++flushes_;
    bool header_changed = false;
    for (const Event& e : events) {
        switch (e.kind) {
            case Event::BatchStart:
                // The states and their count are reset together; rows stay attached with hidden
                // labels until new reports arrive.
                states_.clear();
                generating_ = 0;
                progress_.start(e.total, e.slot_count);
                batch_active_ = true;
                for (auto& [idx, row] : rows_) show_on_row(row, nullptr, Clock::now());
                header_changed = true;
                break;
            case Event::BatchEnd:
                batch_active_ = false;
                header_changed = true;
                // Events run in queue order, so reports queued before the end are already in the
                // map and a prompt that finished in time keeps its final state.
                stop_unfinished();
                break;
            case Event::Forget:
                // The row forgets it; the batch's counts do not.
                if (batch_active_) {
                    progress_.update(e.status);
                    header_changed = true;
                }
                break;
            case Event::Slots:
                if (batch_active_) {
                    progress_.set_slots(e.who, e.slot_count);
                    header_changed = true;
                }
                break;
            case Event::Report:
                // Applied with or without a batch; the batch's counts take the report only while
                // one is active.
                apply(e.status);
                if (batch_active_) {
                    progress_.update(e.status);
                    header_changed = true;
                }
                break;
        }
    }
    // Once per flush, however many events touched the batch.
    if (header_changed) update_header();
    const bool ticks = generating_ > 0 || batch_active_;
    if (ticks && !tick_timer_.isActive()) tick_timer_.start();
    if (!ticks) tick_timer_.stop();
}

void RowStatusBoard::apply(const runs::PromptStatus& s) {
    auto [it, fresh] = states_.try_emplace(s.index, s);
    if (!fresh) {
        // The old state leaves the count before the new one enters it, so Generating followed by
        // Generating nets zero and Generating followed by a final state nets minus one.
        if (it->second.state == runs::PromptState::Generating) --generating_;
        it->second = s;
    }
    if (s.state == runs::PromptState::Generating) ++generating_;
    // A prompt without a row on the page keeps its state in the map, and attach_row() shows it
    // later.
    if (auto row = rows_.find(s.index); row != rows_.end()) {
        show_on_row(row->second, &it->second, Clock::now());
        update_button(s.index, row->second);
    }
}

void RowStatusBoard::set_row_busy_test(std::function<bool(int)> busy) { row_busy_ = std::move(busy); }

void RowStatusBoard::update_button(int idx, Row& row) {
    QPushButton* regen = row.regen.data();
    // The button is null when none was given or Qt has deleted it; without a busy test its enabled
    // state is left alone.
    if (!regen || !row_busy_) return;
    const bool enabled = !row_busy_(idx);
    if (regen->isEnabled() != enabled) regen->setEnabled(enabled);
}

void RowStatusBoard::refresh_row_buttons() {
    for (auto& [idx, row] : rows_) update_button(idx, row);
}

// A null status hides the label. Text, colour and visibility are compared before they are set, so
// an unchanged row costs no repaint.
void RowStatusBoard::show_on_row(Row& row, const runs::PromptStatus* s, Clock::time_point now) {
    QLabel* label = row.label.data();
    if (!label) return;
    if (!s) {
        if (!label->isHidden()) label->hide();
        return;
    }
    const QString text = QString::fromStdString(runs::status_label(*s, now));
    if (label->text() != text) label->setText(text);
    const int tone = static_cast<int>(runs::status_tone(s->state));
    // The last tone is remembered per row; -1 matches no tone, so a newly attached label gets its
    // colour on first show.
    if (tone != row.tone) {
        row.tone = tone;
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, QColor(tone_colour(static_cast<runs::Tone>(tone))));
        label->setPalette(pal);
    }
    if (label->isHidden()) label->show();
}

void RowStatusBoard::tick() {
    const auto now = Clock::now();
    for (auto& [idx, row] : rows_) {
        auto it = states_.find(idx);
        // Other states are skipped here; their labels change when a report is applied.
        if (it != states_.end() && it->second.state == runs::PromptState::Generating) show_on_row(row, &it->second, now);
    }
    if (batch_active_) update_header();
    // Forgetting the last generating prompt lowers the count without touching the timer, so the
    // tick ends itself here.
    if (generating_ == 0 && !batch_active_) tick_timer_.stop();
}

void RowStatusBoard::set_header(QProgressBar* bar, QLabel* line) {
    bar_ = bar;
    line_ = line;
    update_header();
}

void RowStatusBoard::update_header() {
    if (!batch_active_) {
        if (bar_) bar_->hide();
        if (line_) line_->hide();
        return;
    }
    const auto snap = progress_.snapshot();
    if (bar_) {
        const int total = static_cast<int>(snap.total);
        // A range of 0 to 0 would turn the bar into Qt's endless busy animation, so an empty batch
        // gets 0 to 1.
        if (bar_->maximum() != total) bar_->setRange(0, total > 0 ? total : 1);
        // Failures count as finished: with 10 prompts, 6 done and 1 failed, the bar stands at 7 of
        // 10.
        const int finished = snap.done + snap.failed;
        if (bar_->value() != finished) bar_->setValue(finished);
        if (bar_->isHidden()) bar_->show();
    }
    if (line_) {
        const QString text = QString::fromStdString(runs::BatchProgress::line(snap));
        if (line_->text() != text) line_->setText(text);
        if (line_->isHidden()) line_->show();
    }
}

void RowStatusBoard::attach_row(int idx, QLabel* label, QPushButton* regen) {
    Row& row = rows_[idx];
    row.label = label;
    row.regen = regen;
    // A new label has its own palette, so the tone remembered from an earlier label of this row
    // must not suppress the colouring.
    row.tone = -1;
    auto it = states_.find(idx);
    show_on_row(row, it == states_.end() ? nullptr : &it->second, Clock::now());
    update_button(idx, row);
}

// States are kept, so turning back to a page brings its labels back.
void RowStatusBoard::detach_rows() { rows_.clear(); }

void RowStatusBoard::stop_unfinished() {
    const auto now = Clock::now();
    for (auto& [idx, s] : states_) {
        switch (s.state) {
            case runs::PromptState::Waiting:
            case runs::PromptState::Submitting:
            case runs::PromptState::Generating:
            case runs::PromptState::Downloading: break;
            default: continue;
        }
        // Nothing works on it any more: a label that went on saying
        // "Đang tạo" would tell the user to wait for a video that never comes.
        if (s.state == runs::PromptState::Generating) --generating_;
        // Values change in place and no key is added or removed, which keeps the loop over the map
        // valid.
        s.state = runs::PromptState::Stopped;
        s.reason = runs::FailReason::None;
        if (auto row = rows_.find(idx); row != rows_.end()) show_on_row(row->second, &s, now);
    }
}

void RowStatusBoard::drop_state(int idx) {
    {
        // A report still in the inbox would bring the state back at the next flush.
        std::lock_guard hold(inbox_mutex_);
        if (auto it = inbox_slot_.find(idx); it != inbox_slot_.end()) {
            // Marked rather than erased: erasing would shift the later events and break their
            // noted positions, and an active batch still has to count this report.
            inbox_[it->second].kind = Event::Forget;
        }
    }
    if (auto it = states_.find(idx); it != states_.end()) {
        if (it->second.state == runs::PromptState::Generating) --generating_;
        states_.erase(it);
    }
    if (auto row = rows_.find(idx); row != rows_.end()) show_on_row(row->second, nullptr, Clock::now());
}

void RowStatusBoard::forget(int idx) { drop_state(idx); }

void RowStatusBoard::forget_all() {
    {
        std::lock_guard hold(inbox_mutex_);
        for (auto& [idx, pos] : inbox_slot_) inbox_[pos].kind = Event::Forget;
    }
    states_.clear();
    // The map was emptied without going through the entries one by one, so the count is reset by
    // hand to match it.
    generating_ = 0;
    const auto now = Clock::now();
    for (auto& [idx, row] : rows_) show_on_row(row, nullptr, now);
    tick_timer_.stop();
}

// Reports still in the queue are not seen until a flush. The result is a copy, so it outlives
// later changes to the map.
std::optional<runs::PromptStatus> RowStatusBoard::status_of(int idx) const {
    auto it = states_.find(idx);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

}  // namespace clipmill::app
