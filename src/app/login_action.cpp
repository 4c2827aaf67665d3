// The sign-in action of the "Đăng nhập" button.
#include <filesystem>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

namespace clipmill::app {

void UCLoginApp::manual_login() {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(profile_dir(), ec))) {
        dialogs_->info(root, "Thông báo",
                       std::string("Profile ") + PROFILE_NAME + " đã tồn tại, không cần đăng nhập lại.");
        return;
    }
    if (logger) logger->log("Chức năng này chưa sẵn sàng.");
}

}  // namespace clipmill::app
