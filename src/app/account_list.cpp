/*
 * Shows account names as checkable rows and keeps what must outlast a row outside the widget:
 * ticks, names added in this session, balances and spending. A refresh can therefore drop all rows
 * and build them again from that state. Ticks come back through itemChanged into checked_, while
 * rebuilding and relabelling block that signal. Rows are found by the name stored under
 * Qt::UserRole, not by their text.
 */
#include "app/account_list.hpp"

#include <algorithm>

#include <QListWidget>
#include <QSignalBlocker>

#include "core/profiles.hpp"
#include "core/settings.hpp"

namespace clipmill::app {

namespace {

// Rows shown without scrolling; more accounts scroll.
constexpr int VISIBLE_ROWS = 3;

// The profile's name is kept apart from the row's text, which may also show
// the balance and what was spent.
std::string name_of(const QListWidgetItem* item) { return item->data(Qt::UserRole).toString().toStdString(); }

// For a name "A", a balance of 50 and 120 spent give "A — 50 credit · đã dùng 120"; without a
// known balance it is "A — đã dùng 120".
QString row_text(const std::string& name, const std::map<std::string, long long>& balances,
                 const std::map<std::string, long long>& spent) {
    std::string text = name;
    const auto b = balances.find(name);
    if (b != balances.end()) text += " — " + std::to_string(b->second) + " credit";
    const auto s = spent.find(name);
    if (s != spent.end()) text += std::string(b != balances.end() ? " · " : " — ") + "đã dùng " + std::to_string(s->second);
    return QString::fromStdString(text);
}

}  // namespace

AccountList::AccountList(QWidget* parent) : list_(new QListWidget(parent)) {
    list_->setObjectName(QStringLiteral("accountList"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    checked_.insert(PROFILE_NAME);
    // Captures `this`, so the object has to live as long as the widget can emit the signal.
    QObject::connect(list_, &QListWidget::itemChanged, [this](QListWidgetItem* item) {
        if (item->checkState() == Qt::Checked)
            checked_.insert(name_of(item));
        else
            checked_.erase(name_of(item));
    });
    // Fills the list before the height is measured, since sizeHintForRow(0) needs a row. With
    // 20-pixel rows and a 1-pixel frame the height becomes 66.
    refresh();
    const int row_h = std::max(list_->sizeHintForRow(0), list_->fontMetrics().height() + 6);
    list_->setFixedHeight(row_h * VISIBLE_ROWS + 2 * list_->frameWidth() + 4);
}

void AccountList::refresh() {
    std::vector<std::string> names = list_profiles();
    // Guarantees at least one name, which the sort from begin() + 1 below relies on.
    if (std::find(names.begin(), names.end(), PROFILE_NAME) == names.end()) names.insert(names.begin(), PROFILE_NAME);
    for (const auto& a : added_) {
        if (std::find(names.begin(), names.end(), a) == names.end()) names.push_back(a);
    }
    // The default first, the rest by name, as list_profiles orders them.
    std::sort(names.begin() + 1, names.end());
    rebuild(names);
}

void AccountList::rebuild(const std::vector<std::string>& names) {
    // Read before clear(), which drops the current item.
    const std::string current = selected();
    // Without this, setData on a new, still unticked row would reach the handler and erase the
    // name from checked_ before its tick is restored.
    const QSignalBlocker quiet(list_);
    list_->clear();
    int current_row = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* item = new QListWidgetItem(row_text(names[i], balances_, spent_), list_);
        item->setData(Qt::UserRole, QString::fromStdString(names[i]));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(checked_.count(names[i]) ? Qt::Checked : Qt::Unchecked);
        if (names[i] == current) current_row = static_cast<int>(i);
    }
    list_->setCurrentRow(current_row);
}

// The figure is kept even when no row has this name, and shows once a rebuild lists it.
void AccountList::set_balance(const std::string& name, long long credits) {
    balances_[name] = credits;
    update_text(name);
}

void AccountList::set_spent(const std::string& name, long long credits) {
    spent_[name] = credits;
    update_text(name);
}

void AccountList::update_text(const std::string& name) {
    const QSignalBlocker quiet(list_);
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        if (name_of(item) == name) item->setText(row_text(name, balances_, spent_));
    }
}

// The sets are filled first because refresh() builds the rows from them; select() comes last
// because the row does not exist earlier. Adding a name twice changes nothing in the sets.
void AccountList::add(const std::string& name) {
    added_.insert(name);
    checked_.insert(name);
    refresh();
    select(name);
}

bool AccountList::contains(const std::string& name) const {
    const auto all = names();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// Reads the rows rather than checked_, which can still hold names that are no longer listed.
std::vector<std::string> AccountList::checked() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i) {
        const QListWidgetItem* item = list_->item(i);
        if (item->checkState() == Qt::Checked) out.push_back(name_of(item));
    }
    return out;
}

// Signals stay on here so that the handler records the change in checked_; otherwise the next
// rebuild would undo it.
void AccountList::set_checked(const std::string& name, bool on) {
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        if (name_of(item) == name) item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

std::string AccountList::selected() const {
    const QListWidgetItem* item = list_->currentItem();
    return item ? name_of(item) : std::string(PROFILE_NAME);
}

// An unlisted name leaves the current row as it is.
void AccountList::select(const std::string& name) {
    for (int i = 0; i < list_->count(); ++i) {
        if (name_of(list_->item(i)) == name) list_->setCurrentRow(i);
    }
}

std::vector<std::string> AccountList::names() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i) out.push_back(name_of(list_->item(i)));
    return out;
}

}  // namespace clipmill::app
