// build_ui: every control of the main window, bound to the window setting
// values and connected to the actions.
#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/account_list.hpp"
#include "app/theme.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/choices.hpp"
#include "core/paths.hpp"

namespace clipmill::app {

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Adds `w` to a top-to-bottom stack with its own margins: `side` left and
// right, `above` and `below`. Margins of neighbours add up, they do not merge.
void stack(QVBoxLayout* column, QWidget* w, int side, int above, int below, bool full_width) {
    if (above > 0) column->addSpacing(above);
    auto* line = new QHBoxLayout();
    line->setContentsMargins(side, 0, side, 0);
    line->setSpacing(0);
    if (full_width) {
        line->addWidget(w);
    } else {
        line->addWidget(w, 0, Qt::AlignLeft);
        line->addStretch(1);
    }
    column->addLayout(line);
    if (below > 0) column->addSpacing(below);
}

// Adds `w` to a left-to-right row with margins `left` and `right`.
void row_add(QHBoxLayout* row, QWidget* w, int left, int right, Qt::Alignment align = {}) {
    if (left > 0) row->addSpacing(left);
    row->addWidget(w, 0, align);
    if (right > 0) row->addSpacing(right);
}

QFrame* frame(const char* name, QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setObjectName(q(name));
    return f;
}

QPushButton* button(const char* text, QWidget* parent) { return new QPushButton(q(text), parent); }

}  // namespace

void UCLoginApp::build_ui() {
    auto* central = new QWidget(root);
    root->setCentralWidget(central);
    auto* grid = new QGridLayout(central);
    // Each panel keeps 10 px on every side, so two neighbouring panels stand 20 px apart.
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 0);

    // Control panel, in a column that scrolls when the screen is too short
    // for every control (a 600 px laptop screen).
    auto* panel = frame("controlPanel", central);
    // Exactly as wide as its controls ask: when the window is too narrow for
    // both panels, the right pane gives way, never the control panel.
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* panel_col = new QVBoxLayout(panel);
    panel_col->setContentsMargins(0, 0, 0, 0);
    auto* control_scroll = new QScrollArea(panel);
    control_scroll->setObjectName(q("controlScroll"));
    control_scroll->setFrameShape(QFrame::NoFrame);
    control_scroll->setWidgetResizable(true);
    control_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* controls = new QWidget(control_scroll);
    controls->setObjectName(q("controlScrollContent"));
    control_scroll->setWidget(controls);
    control_scroll->viewport()->setAutoFillBackground(false);
    panel_col->addWidget(control_scroll);
    auto* col = new QVBoxLayout(controls);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* title = new QLabel(q("Điều khiển"), panel);
    title->setFont(inter_font(16, true));
    stack(col, title, 0, 10, 8, false);

    btn_login = button("Đăng nhập", panel);
    btn_login->setFixedHeight(40);
    stack(col, btn_login, 8, 4, 8, true);

    // The accounts a batch spreads over; "Đăng nhập" signs in the current row.
    stack(col, new QLabel(q("Tài khoản"), panel), 8, 0, 0, false);
    accounts = std::make_unique<AccountList>(panel);
    accounts->widget()->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    stack(col, accounts->widget(), 8, 2, 4, true);
    btn_add_account = button("+ Thêm tài khoản", panel);
    btn_add_account->setFixedHeight(30);
    stack(col, btn_add_account, 8, 0, 4, true);
    // What one batch may spend per account on a page that shows prices.
    stack(col, new QLabel(q("Tối đa credit mỗi tài khoản"), panel), 8, 0, 0, false);
    // 0 stands for no cap: a cap of nothing would send nothing at all.
    auto* max_credits = new QSpinBox(panel);
    max_credits->setObjectName(q("maxCredits"));
    max_credits->setRange(0, 1000000000);
    max_credits->setSingleStep(100);
    max_credits->setSpecialValueText(q("Không giới hạn"));
    max_credits->setValue(max_credits_var.value_or(0));
    stack(col, max_credits, 8, 2, 8, true);

    auto* quick = new QLineEdit(panel);
    quick->setPlaceholderText(q("Nhập 1 prompt nhanh…"));
    quick->setText(QString::fromStdString(prompt_var));
    stack(col, quick, 8, 0, 4, true);

    auto* pick = button("Chọn file prompts", panel);
    pick->setFixedHeight(36);
    stack(col, pick, 8, 0, 0, true);

    prompts_file_label_ = new WrapLabel(260, panel);
    prompts_file_label_->setObjectName(q("promptsFileLabel"));
    prompts_file_label_->set_wrapped_text(QString::fromStdString(prompts_file_var));
    stack(col, prompts_file_label_, 8, 6, 6, true);

    stack(col, new QLabel(q("Model"), panel), 8, 0, 0, false);
    auto* model = new QComboBox(panel);
    for (const auto& m : flow::model_entries(site().pages())) model->addItem(QString::fromStdString(m));
    model->setCurrentText(QString::fromStdString(model_var));
    stack(col, model, 8, 0, 8, true);

    stack(col, new QLabel(q("Tỷ lệ khung hình"), panel), 8, 0, 0, false);
    auto* aspect = new QComboBox(panel);
    for (const char* a : ASPECT_ENTRIES) aspect->addItem(q(a));
    aspect->setCurrentText(QString::fromStdString(aspect_var));
    stack(col, aspect, 8, 0, 8, true);

    // "Thời lượng" and "Tải về" share a line: both short, and the column
    // keeps its height at the window's designed size.
    auto* short_choices = new QWidget(panel);
    auto* short_grid = new QGridLayout(short_choices);
    short_grid->setContentsMargins(0, 0, 0, 0);
    short_grid->setHorizontalSpacing(8);
    short_grid->setVerticalSpacing(0);
    short_grid->addWidget(new QLabel(q("Thời lượng"), short_choices), 0, 0);
    auto* duration = new QComboBox(short_choices);
    duration->setObjectName(q("duration"));
    for (const int seconds : DURATION_CHOICES) duration->addItem(QString::fromUtf8("%1 giây").arg(seconds), seconds);
    duration->setCurrentIndex(std::max(0, duration->findData(duration_var)));
    short_grid->addWidget(duration, 1, 0);
    short_grid->addWidget(new QLabel(q("Tải về"), short_choices), 0, 1);
    auto* download = new QComboBox(short_choices);
    download->setObjectName(q("downloadQuality"));
    download->addItem(q("720p"));
    download->addItem(q("1080p"));
    download->setCurrentText(QString::fromStdString(download_var));
    short_grid->addWidget(download, 1, 1);
    short_grid->setColumnStretch(0, 1);
    short_grid->setColumnStretch(1, 1);
    stack(col, short_choices, 8, 0, 8, true);

    auto* hidden = new QCheckBox(q("Chạy ẩn (Headless)"), panel);
    hidden->setChecked(run_hidden_var);
    stack(col, hidden, 8, 0, 4, false);

    auto* gpu = new QCheckBox(q("Dùng GPU nếu có"), panel);
    gpu->setChecked(use_gpu_var);
    stack(col, gpu, 8, 0, 4, false);

    // Rarely needed: folded away until asked for.
    auto* advanced = new QToolButton(panel);
    advanced->setObjectName(q("advancedToggle"));
    advanced->setText(q("Nâng cao"));
    advanced->setCheckable(true);
    advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advanced->setArrowType(Qt::RightArrow);
    advanced->setAutoRaise(true);
    stack(col, advanced, 4, 0, 2, false);
    auto* advanced_box = new QWidget(panel);
    advanced_box->setObjectName(q("advancedBox"));
    auto* advanced_col = new QVBoxLayout(advanced_box);
    advanced_col->setContentsMargins(0, 0, 0, 0);
    advanced_col->setSpacing(2);
    advanced_col->addWidget(new QLabel(q("Địa chỉ Flow"), advanced_box));
    flow_url_edit = new QLineEdit(advanced_box);
    flow_url_edit->setObjectName(q("flowUrl"));
    flow_url_edit->setPlaceholderText(q("Để trống: địa chỉ mặc định"));
    flow_url_edit->setText(QString::fromStdString(flow_url_var));
    flow_url_edit->setToolTip(q("Địa chỉ gốc của Flow (ví dụ https://labs.google) cho lô, tạo lại, đăng nhập. "
                                "Để trống: địa chỉ có sẵn (hoặc biến môi trường CLIPMILL_FLOW_URL)."));
    advanced_col->addWidget(flow_url_edit);
    advanced_box->setVisible(!flow_url_var.empty());
    advanced->setChecked(!flow_url_var.empty());
    advanced->setArrowType(flow_url_var.empty() ? Qt::RightArrow : Qt::DownArrow);
    stack(col, advanced_box, 8, 0, 8, true);

    btn_start = button("Bắt đầu tạo", panel);
    btn_start->setFixedHeight(40);
    stack(col, btn_start, 8, 6, 6, true);

    // The two stops side by side: at the window's designed size the column
    // shows "Dừng & Thoát" without scrolling.
    auto* stops = new QWidget(panel);
    auto* stops_row = new QHBoxLayout(stops);
    stops_row->setContentsMargins(0, 0, 0, 0);
    stops_row->setSpacing(6);
    btn_stop_sending = button("Dừng gửi", stops);
    btn_stop_sending->setObjectName(q("stopSending"));
    btn_stop_sending->setFixedHeight(40);
    btn_stop_sending->setEnabled(false);
    btn_stop_sending->setToolTip(q("Không gửi thêm prompt; các video đang tạo vẫn được tải về. "
                                   "Bấm lần nữa để dừng ngay (video đã trả credit sẽ được lấy ở lần chạy sau)."));
    // "&&" shows one ampersand; a single one would mark a keyboard mnemonic.
    btn_stop = button("Dừng && Thoát", stops);
    btn_stop->setFixedHeight(40);
    make_danger_button(btn_stop);
    stops_row->addWidget(btn_stop_sending, 1);
    stops_row->addWidget(btn_stop, 1);
    stack(col, stops, 8, 0, 10, true);
    col->addStretch(1);
    // As wide as the controls plus a scroll bar, so none is ever cut.
    control_scroll->setFixedWidth(controls->sizeHint().width() +
                                  control_scroll->verticalScrollBar()->sizeHint().width());

    // Column 0 takes no extra width, so the panel is exactly as wide as it asks.
    grid->addWidget(panel, 0, 0);

    // Right pane: header, list, logs.
    auto* pane = frame("rightPane", central);
    auto* pane_col = new QVBoxLayout(pane);
    pane_col->setContentsMargins(0, 0, 0, 0);
    pane_col->setSpacing(0);

    auto* header = frame("listHeader", pane);
    auto* header_col = new QVBoxLayout(header);
    header_col->setContentsMargins(0, 0, 0, 0);
    header_col->setSpacing(4);
    auto* head = new QHBoxLayout();
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(0);
    header_col->addLayout(head);
    // The title gives way first when the header is short of width.
    auto* list_title = new ElideLabel(q("Danh sách prompt (nhẹ & phân trang)"), header);
    list_title->setFont(inter_font(16, true));
    row_add(head, list_title, 4, 4);
    page_info = new QLabel(q("Trang 1/1"), header);
    row_add(head, page_info, 8, 8);
    row_add(head, new QLabel(q("Kích thước trang"), header), 12, 4);
    page_size_opt = new QComboBox(header);
    for (const char* s : {"20", "30", "40", "60"}) page_size_opt->addItem(q(s));
    page_size_opt->setCurrentText(QString::number(page_size_var));
    head->addWidget(page_size_opt, 0, Qt::AlignLeft);
    head->addStretch(1);
    auto* nav = new QFrame(header);
    auto* nav_row = new QHBoxLayout(nav);
    nav_row->setContentsMargins(0, 0, 0, 0);
    nav_row->setSpacing(0);
    auto* prev = button("⟵ Trước", nav);
    auto* next = button("Sau ⟶", nav);
    prev->setFixedWidth(80);
    next->setFixedWidth(80);
    row_add(nav_row, prev, 4, 4);
    row_add(nav_row, next, 4, 4);
    row_add(head, nav, 4, 4);
    merge_btn = button("Ghép video && xem", header);
    merge_btn->setEnabled(false);
    row_add(head, merge_btn, 10, 0);
    // A second line, shown only while a batch runs: its progress and pace.
    auto* progress_row = new QHBoxLayout();
    progress_row->setContentsMargins(8, 0, 8, 4);
    progress_row->setSpacing(10);
    batch_bar = new QProgressBar(header);
    batch_bar->setObjectName(q("batchBar"));
    batch_bar->setFixedWidth(220);
    batch_bar->setFixedHeight(14);
    batch_bar->setTextVisible(false);
    batch_bar->hide();
    batch_line = new QLabel(header);
    batch_line->setObjectName(q("batchLine"));
    batch_line->setTextFormat(Qt::PlainText);
    batch_line->hide();
    progress_row->addWidget(batch_bar);
    progress_row->addWidget(batch_line);
    // The last batch's end notice stays readable here until the next batch.
    batch_notice = new ElideLabel(header);
    batch_notice->setObjectName(q("batchNotice"));
    batch_notice->setTextFormat(Qt::PlainText);
    batch_notice->hide();
    progress_row->addWidget(batch_notice, 1);
    progress_row->addStretch(0);
    retry_failed_btn = button("Thử lại các dòng lỗi", header);
    retry_failed_btn->setObjectName(q("retryFailed"));
    retry_failed_btn->setEnabled(false);
    retry_failed_btn->setToolTip(q("Tạo lại mọi dòng có trạng thái lỗi trong lô vừa chạy."));
    progress_row->addWidget(retry_failed_btn);
    auto* open_folder = button("Mở thư mục", header);
    open_folder->setObjectName(q("openDownloads"));
    open_folder->setToolTip(q("Mở thư mục Downloads, nơi lưu các video."));
    progress_row->addWidget(open_folder);
    header_col->addLayout(progress_row);
    row_status->set_header(batch_bar, batch_line);
    // What a batch of the loaded list would make and cost, before anything is sent.
    plan_label = new ElideLabel(header);
    plan_label->setObjectName(q("planLine"));
    plan_label->setTextFormat(Qt::PlainText);
    plan_label->setContentsMargins(12, 0, 8, 2);
    plan_label->hide();
    header_col->addWidget(plan_label);
    stack(pane_col, header, 8, 8, 4, true);

    auto* list = new SizedScrollArea(420, pane);
    // On a short screen the log gives way before the list: two rows stay in view.
    list->setMinimumHeight(240);
    list->setObjectName(q("listFrame"));
    list->setWidgetResizable(true);
    list->setFrameShape(QFrame::NoFrame);
    list_content_ = new QWidget();
    list_content_->setObjectName(q("listContent"));
    list_layout_ = new QVBoxLayout(list_content_);
    list_layout_->setContentsMargins(8, 6, 8, 6);
    list_layout_->setSpacing(12);
    list_layout_->setAlignment(Qt::AlignTop);
    list->setWidget(list_content_);
    list->viewport()->setAutoFillBackground(false);
    list_frame = list;
    // Only the list takes extra height.
    {
        auto* line = new QHBoxLayout();
        line->setContentsMargins(8, 0, 8, 0);
        line->addWidget(list);
        pane_col->addLayout(line, 1);
        pane_col->addSpacing(8);
    }

    auto* log_frame = frame("logFrame", pane);
    auto* log_col = new QVBoxLayout(log_frame);
    log_col->setContentsMargins(0, 0, 0, 0);
    log_col->setSpacing(0);
    auto* logs_title = new QLabel(q("Logs"), log_frame);
    logs_title->setFont(inter_font(14, true));
    stack(log_col, logs_title, 8, 8, 0, false);
    log_box = new LogView(220, log_frame);
    // Where the window has room the log keeps its height; a short screen takes from it first.
    log_box->setMinimumHeight(90);
    log_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    log_box->setReadOnly(true);
    log_box->setUndoRedoEnabled(false);
    log_box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    stack(log_col, log_box, 8, 8, 8, true);
    stack(pane_col, log_frame, 8, 0, 8, true);

    grid->addWidget(pane, 0, 1);

    auto* hint = new QLabel(q("- Bản vá headless: tự chụp màn hình khi treo \n- Nếu máy yếu, giảm kích thước trang xuống 20."),
                            central);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(hint, 1, 0, 1, 2, Qt::AlignLeft);

    // Every control says what it does when the pointer rests on it.
    btn_login->setToolTip(q("Mở trình duyệt để đăng nhập tài khoản Google của dòng đang chọn trong 'Tài khoản'."));
    accounts->widget()->setToolTip(q("Đánh dấu các tài khoản cùng chạy lô; dòng đang chọn là tài khoản để đăng nhập."));
    btn_add_account->setToolTip(q("Thêm một tài khoản (một hồ sơ trình duyệt riêng) rồi đăng nhập nó."));
    max_credits->setToolTip(q("Số credit tối đa một lô được dùng ở mỗi tài khoản. 0 = không giới hạn."));
    quick->setToolTip(q("Một prompt để tạo ngay khi chưa chọn file prompt."));
    pick->setToolTip(q("Chọn file prompt: .txt mỗi dòng một prompt, hoặc bảng phân cảnh .csv, .tsv, .jsonl, .xlsx "
                       "(mỗi hàng một cảnh, có thể kèm tên file, model, tỷ lệ, số video, thời lượng). "
                       "Cũng có thể kéo thả file vào cửa sổ."));
    model->setToolTip(q("Mô hình Veo dùng để tạo video."));
    aspect->setToolTip(q("Khung ngang 16:9 hoặc khung dọc 9:16."));
    duration->setToolTip(q("Độ dài mỗi video, ở trang Flow có chọn thời lượng. "
                           "Hàng của bảng phân cảnh có cột thời lượng riêng thì theo hàng đó."));
    download->setToolTip(q("Kích thước video tải về; 1080p chỉ có ở trang Flow có bản tải lớn."));
    hidden->setToolTip(q("Chạy trình duyệt không hiện cửa sổ."));
    gpu->setToolTip(q("Cho trình duyệt dùng card đồ họa nếu máy có."));
    advanced->setToolTip(q("Tùy chọn ít dùng: địa chỉ Flow."));
    btn_start->setToolTip(q("Tạo video cho mọi prompt chưa có video, với các tài khoản đã đánh dấu."));
    btn_stop->setToolTip(q("Dừng mọi việc, đóng trình duyệt và thoát chương trình."));
    page_size_opt->setToolTip(q("Số prompt hiện trên một trang của danh sách."));
    prev->setToolTip(q("Trang trước"));
    next->setToolTip(q("Trang sau"));
    merge_btn->setToolTip(q("Ghép các video của danh sách thành một file bằng ffmpeg rồi mở nó."));
    log_box->setToolTip(q("Nhật ký: mọi việc chương trình làm, cũng được ghi vào thư mục logs."));

    // Bindings: each control writes the user's choice into its value.
    QObject::connect(quick, &QLineEdit::textChanged, [this](const QString& t) { prompt_var = t.toStdString(); });
    // The plan line follows every choice that changes what a batch makes or costs.
    QObject::connect(model, &QComboBox::currentTextChanged, [this](const QString& t) {
        model_var = t.toStdString();
        update_plan_line();
    });
    QObject::connect(aspect, &QComboBox::currentTextChanged, [this](const QString& t) {
        aspect_var = t.toStdString();
        update_plan_line();
    });
    QObject::connect(duration, &QComboBox::currentIndexChanged, [this, duration](int i) {
        if (i < 0) return;
        duration_var = duration->itemData(i).toInt();
        update_plan_line();
    });
    QObject::connect(download, &QComboBox::currentTextChanged,
                     [this](const QString& t) { download_var = t.toStdString(); });
    QObject::connect(max_credits, &QSpinBox::valueChanged, [this](int v) {
        max_credits_var = v > 0 ? std::optional<int>(v) : std::nullopt;
        update_plan_line();
    });
    // The cap is per account: ticking one more raises what the batch may spend.
    QObject::connect(accounts->widget(), &QListWidget::itemChanged, [this] { update_plan_line(); });
    QObject::connect(hidden, &QCheckBox::toggled, [this](bool on) { run_hidden_var = on; });
    QObject::connect(gpu, &QCheckBox::toggled, [this](bool on) { use_gpu_var = on; });
    QObject::connect(page_size_opt, &QComboBox::activated, [this](int i) {
        page_size_var = page_size_opt->itemText(i).toInt();
        render_page(true);
    });

    // Actions.
    QObject::connect(btn_login, &QPushButton::clicked, [this] { manual_login(); });
    QObject::connect(btn_add_account, &QPushButton::clicked, [this] { add_account(); });
    QObject::connect(pick, &QPushButton::clicked, [this] { pick_prompts(); });
    QObject::connect(btn_start, &QPushButton::clicked, [this] { start_generation(); });
    QObject::connect(btn_stop, &QPushButton::clicked, [this] { request_close(); });
    QObject::connect(btn_stop_sending, &QPushButton::clicked, [this] { stop_sending(); });
    QObject::connect(retry_failed_btn, &QPushButton::clicked, [this] { retry_failed_rows(); });
    QObject::connect(open_folder, &QPushButton::clicked, [this] { open_file(u8string(DOWNLOADS_DIR())); });
    QObject::connect(advanced, &QToolButton::toggled, [advanced, advanced_box](bool on) {
        advanced_box->setVisible(on);
        advanced->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    });
    QObject::connect(flow_url_edit, &QLineEdit::textChanged, [this](const QString& t) { flow_url_var = t.toStdString(); });
    QObject::connect(flow_url_edit, &QLineEdit::editingFinished, [this] { apply_flow_address(); });
    QObject::connect(prev, &QPushButton::clicked, [this] { prev_page(); });
    QObject::connect(next, &QPushButton::clicked, [this] { next_page(); });
    QObject::connect(merge_btn, &QPushButton::clicked, [this] { merge_all_videos(); });
}

}  // namespace clipmill::app
