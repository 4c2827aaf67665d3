// The "Tài khoản" list of the control panel: one row per account profile with
// a check box (the checked ones share the next batch) and a current row (the
// one "Đăng nhập" signs in). The default profile is always listed, also
// before its folder exists, and starts checked.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

class QListWidget;
class QWidget;

namespace clipmill::app {

class AccountList {
public:
    // Makes the list widget under `parent`; UI thread.
    explicit AccountList(QWidget* parent);

    QListWidget* widget() const { return list_; }

    // Reads the profile folders again; checks and the current row stay.
    void refresh();
    // Lists `name` (its folder may not exist yet), checks it and makes it current.
    void add(const std::string& name);
    bool contains(const std::string& name) const;

    // The checked profiles in list order.
    std::vector<std::string> checked() const;
    void set_checked(const std::string& name, bool on);
    // The current row's profile; the default profile when none is current.
    std::string selected() const;
    void select(const std::string& name);
    // The listed names in list order.
    std::vector<std::string> names() const;
    // Shows `credits` as the account's last known balance beside its name.
    void set_balance(const std::string& name, long long credits);
    // Shows `credits` as what this window's batches spent on the account
    // ("· đã dùng 120" after the balance).
    void set_spent(const std::string& name, long long credits);

private:
    void rebuild(const std::vector<std::string>& names);
    void update_text(const std::string& name);

    QListWidget* list_;
    std::set<std::string> checked_;
    // Added in this session; listed until their folder exists and beyond.
    std::set<std::string> added_;
    std::map<std::string, long long> balances_;
    std::map<std::string, long long> spent_;
};

}  // namespace clipmill::app
