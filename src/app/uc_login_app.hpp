// UCLoginApp: the application object. It owns the main window, the state that
// the user actions and the background threads share, and every user action.
// Only the UI thread touches widgets; other threads reach the window through
// ui() and logger->log().
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <QPointer>

#include "app/app_options.hpp"
#include "app/dialogs.hpp"
#include "app/logger.hpp"
#include "app/picture_thumbs.hpp"
#include "app/row_picture_notes.hpp"
#include "app/row_status_board.hpp"
#include "app/shutdown_event.hpp"
#include "core/quittable.hpp"
#include "core/settings.hpp"
#include "flow/flow_site.hpp"
#include "media/poster_frame.hpp"
#include "prompts/prompt_file.hpp"
#include "prompts/prompt_list.hpp"
#include "runs/holdings.hpp"
#include "runs/run_host.hpp"
#include "runs/run_settings.hpp"

class QComboBox;
class QFileSystemWatcher;
class QImage;
class QLineEdit;
class QLabel;
class QObject;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace clipmill {
struct Storyboard;
}

namespace clipmill::runs {
class BatchRun;
}

namespace clipmill::app {

class AccountList;
class RootWindow;
class WrapLabel;

class UCLoginApp {
public:
    // On the main thread, which becomes the UI thread; a QApplication must exist.
    // Throws when the logs folder or the log file cannot be made.
    explicit UCLoginApp(AppOptions options = {});
    // The box a row's thumbnail (its video's poster, its start frame) fits
    // in, its shape kept: a 16:9 picture fills it, a portrait one is as high
    // and narrower.
    static constexpr int ROW_THUMB_W = 64;
    static constexpr int ROW_THUMB_H = 36;
    ~UCLoginApp();
    UCLoginApp(const UCLoginApp&) = delete;
    UCLoginApp& operator=(const UCLoginApp&) = delete;

    // Runs fn(args...) on the UI thread: at once when called there (its result
    // comes back), else posted without waiting (no result). Dropped once the
    // window is closing; errors are swallowed (a posted one is written to
    // standard error).
    template <class F, class... Args>
    auto ui(F&& fn, Args&&... args);

    void build_ui();
    // The title's running mark and the buttons follow what runs, as the
    // holdings tell: "Bắt đầu tạo" and "Đăng nhập" wait while a batch, a
    // regeneration of its own or a sign-in's start runs, and a row's
    // "Tạo lại prompt này" while its prompt is in flight. UI thread.
    void update_busy();
    // Who holds which profile, prompt and the working folder.
    runs::Holdings& holdings();

    // The prompt list panel.
    int total_pages() const;
    void set_page_info();
    void render_page(bool reset_to_first = false);
    void next_page();
    void prev_page();
    void open_editor_dialog(int idx);
    void delete_file_and_refresh(const std::string& path);
    // Any thread: redraws the current page on the UI thread.
    void refresh_prompt_row_after_save(int idx);
    void update_merge_button_state();
    // True from the start of a render until its last chunk has run.
    bool render_pending() const { return render_pending_; }
    void pick_prompts();
    // The part of pick_prompts after the dialog: shows the path and starts the
    // loader. A .txt file is read line by line; a storyboard (.csv .tsv
    // .jsonl .xlsx) is checked whole against the pages in force, and a file
    // with faults names them all in one box and leaves the list as it was.
    void load_prompts_file(const std::string& path);
    // The plan line above the list for the list and the choices as they are
    // now; hidden while the list comes from no file.
    void update_plan_line();

    // Signs in the account of the current row of the account list.
    void manual_login();
    // The sign-in browser on account profile `name`.
    void login_profile(const std::string& name);
    // "+ Thêm tài khoản": asks for a name, lists it and signs it in.
    void add_account();
    std::optional<std::string> resolve_model_choice() const;
    std::optional<std::string> resolve_aspect_choice() const;
    // The run settings read from the window when a run starts.
    runs::RunSettings capture_run_settings() const;
    void start_generation();
    // "Thử lại các dòng lỗi": a batch of the rows whose last run failed.
    void retry_failed_rows();
    // The rows whose last state is a failure, in list order.
    std::vector<int> failed_rows() const;
    // Takes "Địa chỉ Flow" (empty: the built-in address, or CLIPMILL_FLOW_URL)
    // as the Flow address of the runs started from now on. False, after an
    // error box, when the address is refused.
    bool apply_flow_address();
    // The end of a batch, shown in the list header until the next batch.
    void show_batch_notice(const std::string& text);
    // "Dừng gửi": the first press sends no more prompts and lets what
    // generates finish and download; a second press ("Dừng ngay") ends the
    // batch at once, its paid sends kept on record for the next run.
    void stop_sending();
    // Whether the list may be replaced or edited now: not while a batch or a
    // regeneration runs, since they read their prompts from it by position.
    // When not, logs one line naming `what` and returns false.
    bool list_may_change(const char* what);
    // Asks first when the prompt's video is another text's. Goes into the
    // running batch's queue when a batch runs and takes it; otherwise a
    // regeneration in a browser of its own, with the row's own file name and
    // settings. A prompt in flight is refused with a log line.
    void regenerate_single(int idx, const std::string& text);
    // The batch that runs now, if any. Any thread.
    std::shared_ptr<runs::BatchRun> running_batch() const;
    // Prompts the running batch generates at once (5 per account).
    int batch_slots() const { return batch_slots_.load(); }
    void merge_all_videos();
    void open_file(const std::string& path);
    // "Dừng & Thoát" and the title bar's close button: asks about unsaved
    // edits first ("Hủy" keeps the window), then on_close.
    void request_close();
    // Ends the program: hides the window, quits every browser, stops a merge,
    // then leaves every event loop, nested ones (an open message box)
    // included. Widgets are never deleted here: a box open on the stack of a
    // nested loop must outlive it. The logger stops last, so the lines about
    // the stop reach the log file. A stop signal calls it directly.
    void on_close();
    // Shows the window and runs the event loop until on_close leaves it.
    void run();

    // Prompt texts changed with "Sửa" since the file was loaded or saved.
    bool has_unsaved_edits() const;
    // Writes the list's texts into the loaded file (a storyboard: each into
    // its own cell); shows an error box and returns false when that fails.
    bool save_edited_prompts();
    // Before the list is replaced or the program ends: when edits exist, asks
    // "Lưu các prompt đã sửa vào {file}?". False when the user chose "Hủy" (or
    // the save failed): the caller stops.
    bool settle_unsaved_edits();
    // True while the merge runs on its thread.
    bool merge_running() const { return merge_running_; }

    // Watches a started browser so that the shutdown can quit it; one that
    // arrives once the shutdown has begun is quit at once. Any thread. The
    // window does not own it: a browser whose batch, regeneration or
    // sign-in is over is gone with its connection, not kept for the
    // window's life.
    void add_driver(std::shared_ptr<Quittable> browser);
    // The browsers still alive, in the order they were added.
    std::vector<std::shared_ptr<Quittable>> drivers_copy() const;

    // The Flow site the runs use: the given one with "Địa chỉ Flow" applied.
    // Changed only while nothing runs (the field waits meanwhile).
    const flow::FlowSite& site() const { return site_in_use_; }
    const runs::RunTimings& run_timings() const { return options_.timings; }
    Dialogs& dialogs() { return *dialogs_; }
    // Starts every browser of the window (make_uc_driver unless the options say otherwise).
    const runs::DriverFactory& start_browser() const { return start_browser_; }
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

    // Shared state.
    std::vector<std::weak_ptr<Quittable>> drivers;
    mutable std::mutex drivers_mutex;
    ShutdownEvent shutdown;
    std::atomic<bool> ui_alive{true};
    std::atomic<bool> is_running{false};
    PromptList prompts;
    QPointer<RootWindow> root;

    // Window setting values, bound to the controls of build_ui.
    std::string prompt_var;
    std::string prompts_file_var;
    std::string model_var;
    std::string aspect_var;
    // "Tải về": "720p" or "1080p".
    std::string download_var = "720p";
    // The most credits a batch may spend per account; none: no cap.
    std::optional<int> max_credits_var;
    // "Thời lượng": seconds of each video; a storyboard row may say otherwise.
    static constexpr int DURATION_CHOICES[] = {4, 6, 8};
    int duration_var = 8;
    bool run_hidden_var = true;
    bool use_gpu_var = true;
    std::string proxy_var;
    // "Địa chỉ Flow" under "Nâng cao"; empty: the built-in address.
    std::string flow_url_var;
    int page_size_var = 0;

    // Written on the UI thread and once by the prompt loader before it posts a render.
    std::atomic<int> current_page{1};

    // Widgets that other actions change.
    QPushButton* btn_login = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_stop_sending = nullptr;
    QPushButton* retry_failed_btn = nullptr;
    QLineEdit* flow_url_edit = nullptr;
    QLabel* batch_notice = nullptr;
    // Above the list: what a batch of the list would make and cost.
    QLabel* plan_label = nullptr;
    QLabel* page_info = nullptr;
    QComboBox* page_size_opt = nullptr;
    QPushButton* merge_btn = nullptr;
    QScrollArea* list_frame = nullptr;
    QPlainTextEdit* log_box = nullptr;
    QPushButton* btn_add_account = nullptr;
    // The batch's progress in the list header, shown while a batch runs.
    QProgressBar* batch_bar = nullptr;
    QLabel* batch_line = nullptr;

    std::unique_ptr<UILogger> logger;
    // The state labels of the rows and the header's progress.
    std::unique_ptr<RowStatusBoard> row_status;
    // The "Tài khoản" list.
    std::unique_ptr<AccountList> accounts;

private:
    // Constructor steps from build_ui on.
    void finish_construction();
    // The sign-in's two background threads; `hold` holds its profile until
    // the watcher has quit the browser.
    using SharedHold = std::shared_ptr<runs::Holdings::Hold>;
    void login_starter(const std::string& name, const std::optional<std::string>& proxy, bool use_gpu,
                       SharedHold hold);
    void login_watcher(const std::string& name, const std::shared_ptr<webdriver::Browser>& browser, SharedHold hold);
    void _add_prompt_row(const PromptItem& item);
    // `more_outputs`: the row's videos beyond the first, shown as "(+N)".
    // `mismatch`: its videos whose frames are not the pictures they were sent with.
    void _add_file_chip(QWidget* parent, const std::string& file_path, bool other_prompts = false,
                        int more_outputs = 0, const std::optional<FrameMismatch>& mismatch = std::nullopt);
    void render_chunk(std::uint64_t generation, std::shared_ptr<const std::vector<PromptItem>> snapshot,
                      std::size_t offset);
    void clear_rows();
    int page_size() const;
    void set_prompts_file(const std::string& path);
    void post_to_ui(std::function<void()> call);

    AppOptions options_;
    flow::FlowSite site_in_use_;
    std::shared_ptr<Dialogs> dialogs_;
    runs::DriverFactory start_browser_;
    // What the run engines reach the window through; lives as long as the window object.
    std::unique_ptr<runs::RunHost> run_host_;
    // Starts a run's thread. Throws when the thread cannot be started.
    void start_run_thread(std::function<void()> work);
    // "Bắt đầu tạo" over every prompt, or only over `only`.
    void start_batch(std::set<int> only);
    // Before a batch whose plan's known credits are more than the credit cap
    // allows its accounts: asks, and false when the user says "Không".
    bool plan_fits_cap(const runs::RunSettings& settings);
    // The window's choices kept between starts (none: nothing is remembered).
    void restore_remembered_values();
    void restore_remembered_widgets();
    void remember_choices() const;
    std::thread::id ui_thread_;
    // The running batch, kept so that a row's regeneration can join it.
    mutable std::mutex batch_mutex_;
    std::shared_ptr<runs::BatchRun> running_batch_;
    std::atomic<int> batch_slots_{MAX_INFLIGHT};
    // A redraw of the busy state is posted and has not run yet.
    std::atomic<bool> busy_update_asked_{false};
    // Lives as long as the application object, so posts never target a
    // destroyed window.
    std::unique_ptr<QObject> ui_receiver_;

    QWidget* list_content_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    WrapLabel* prompts_file_label_ = nullptr;
    // The file the list was loaded from, as read (UI thread): a text file or
    // a storyboard, never both. Both null when the list did not come from a
    // file.
    std::shared_ptr<const PromptFileText> loaded_file_;
    std::shared_ptr<const Storyboard> loaded_board_;
    bool list_from_file() const { return loaded_file_ || loaded_board_; }
    // The line said when the loaded file takes no edits from here (a
    // workbook); none when it does.
    std::optional<std::string> edits_refused() const;
    // True when the list is the quick prompt's: the box is read again at the
    // next start.
    bool list_from_quick_prompt_ = false;
    // Each load takes the next number; a load that ends after a later one
    // began is dropped, so the file chosen last wins.
    std::uint64_t load_generation_ = 0;
    // Rebuilds the file part of row idx (chip or "(chưa có video)") in place.
    void refresh_row_file(int idx);
    // Fills a row's file slot with the chip of `target` or "(chưa có video)".
    void fill_file_slot(QWidget* slot, const PromptItem& item);
    // The merge's thread; merge_ended_ is ready once it has ended. A close
    // waits this long for a stopped merge's ffmpeg to end.
    static constexpr std::chrono::seconds MERGE_STOP_WAIT{5};
    bool merge_running_ = false;
    std::shared_future<void> merge_ended_;
    // on_close has begun / run() is inside the event loop.
    bool closing_ = false;
    // "Chờ tải xong" was chosen at a close: the program ends once nothing runs.
    bool close_when_idle_ = false;
    bool in_event_loop_ = false;
    // Each render takes the next number; a chunk of an older render stops, so
    // the list ends up holding only the rows of the latest render.
    std::uint64_t render_generation_ = 0;
    bool render_pending_ = false;
    // Row thumbnails. The poster maker starts with the first chip; its
    // answers come to show_row_poster on the UI thread.
    media::PosterMaker& posters();
    void show_row_poster(const std::filesystem::path& video, const std::filesystem::path& poster,
                         const QImage& picture);
    std::filesystem::path posters_dir_;
    // Cache names of videos that gave no poster (not a video, no ffmpeg):
    // not asked again while the file stays as it is.
    std::set<std::string> posters_failed_;
    // The pictures of storyboard rows. A row drawn shows what was last seen
    // of its pictures at once and asks the reader to look again; the answer
    // comes to show_row_pictures on the UI thread.
    PictureThumbs& picture_thumbs();
    void attach_row_pictures(QWidget* row, const RowPictures& pictures);
    void show_row_pictures(const RowPictures& pictures, const PictureThumbs::Looks& looks);
    void apply_row_pictures(QWidget* row, const RowPictures& pictures, const PictureThumbs::Looks& looks);
    // The page's picture files and their folders are watched: a picture
    // deleted, replaced or put back shows on its row without a redraw.
    void watch_row_pictures(const RowPictures& pictures);
    void unwatch_row_pictures();
    void recheck_row_pictures();
    QFileSystemWatcher* picture_watch_ = nullptr;
    QTimer* picture_recheck_ = nullptr;
    std::unique_ptr<PictureThumbs> picture_thumbs_;
    // Last, so it goes first: its worker has ended before anything its
    // answers reach is destroyed.
    std::unique_ptr<media::PosterMaker> posters_;
};

template <class F, class... Args>
auto UCLoginApp::ui(F&& fn, Args&&... args) {
    using R = std::invoke_result_t<F&, Args&...>;
    auto call = [f = std::forward<F>(fn), ... a = std::forward<Args>(args)]() mutable -> R { return f(a...); };
    if constexpr (std::is_void_v<R>) {
        if (!ui_alive.load()) return;
        if (on_ui_thread()) {
            try {
                call();
            } catch (...) {
            }
            return;
        }
        try {
            post_to_ui(std::move(call));
        } catch (...) {
        }
    } else {
        if (!ui_alive.load()) return std::optional<R>{};
        if (on_ui_thread()) {
            try {
                return std::optional<R>(call());
            } catch (...) {
                return std::optional<R>{};
            }
        }
        try {
            post_to_ui([call]() mutable { call(); });
        } catch (...) {
        }
        return std::optional<R>{};
    }
}

}  // namespace clipmill::app
