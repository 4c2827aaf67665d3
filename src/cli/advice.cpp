/*
 * Turns a raw English error into a line of Vietnamese advice by searching the message for known
 * fragments in a fixed table. with_advice hands the message to advice_for, which lowers it and
 * takes the first table entry whose sign occurs in it, then tag_of supplies the prefix that the
 * appended line repeats. A message without a known sign passes through unchanged.
 */
#include "cli/advice.hpp"

#include <array>
#include <string_view>

#include "core/text.hpp"

namespace clipmill::cli {

namespace {

// Only the message is lowered before the search, so a sign holding a capital letter would never
// match. Both members point at string literals, which live as long as the program.
struct Remedy {
    std::string_view sign;  // lowercase; found anywhere in the message
    const char* advice;
};

constexpr const char* CHECK_NETWORK = "Kiểm tra kết nối mạng.";
constexpr const char* CHECK_NETWORK_OR_URL = "Kiểm tra kết nối mạng hoặc địa chỉ --flow-url.";
constexpr const char* CHECK_PATH = "Kiểm tra lại đường dẫn file.";
constexpr const char* CHECK_RIGHTS = "Kiểm tra quyền đọc/ghi của file hoặc thư mục này.";
constexpr const char* DISK_FULL = "Ổ đĩa đã đầy: giải phóng dung lượng rồi chạy lại.";
constexpr const char* BROWSER_LOST =
    "Trình duyệt hoặc chromedriver đã tắt giữa chừng: chạy lại lệnh; nếu lặp lại, chạy 'clipmill-cli doctor'.";

// First match wins, so the narrower signs come before the wider ones: a lost
// driver is reached over loopback and says "Connection refused" too, which
// is no network problem of the user's.
constexpr std::array REMEDIES = {
    Remedy{"the browser has been closed", BROWSER_LOST},
    Remedy{"cannot reach the browser driver", BROWSER_LOST},
    Remedy{"chrome not reachable", BROWSER_LOST},
    Remedy{"not connected to devtools", BROWSER_LOST},
    Remedy{"session deleted", BROWSER_LOST},
    Remedy{"invalid session id", BROWSER_LOST},
    Remedy{"session not created", "Chrome không khởi động được: chạy 'clipmill-cli doctor' để kiểm tra Chrome và "
                                  "chromedriver."},
    Remedy{"net::err_internet_disconnected", "Máy đang mất mạng: kiểm tra kết nối mạng rồi chạy lại."},
    Remedy{"net::err_unsafe_port", "Chrome không mở cổng này: dùng một cổng khác trong --flow-url."},
    Remedy{"net::err_", CHECK_NETWORK_OR_URL},
    Remedy{"could not resolve host", CHECK_NETWORK},
    Remedy{"couldn't resolve host", CHECK_NETWORK},
    Remedy{"couldn't connect to server", CHECK_NETWORK},
    Remedy{"failed to connect to", CHECK_NETWORK},
    Remedy{"connection refused", CHECK_NETWORK},
    Remedy{"connection reset", CHECK_NETWORK},
    Remedy{"connection timed out", CHECK_NETWORK},
    Remedy{"operation timed out", CHECK_NETWORK},
    Remedy{"timeout was reached", CHECK_NETWORK},
    Remedy{"no such file or directory", CHECK_PATH},
    Remedy{"cannot find the file specified", CHECK_PATH},
    Remedy{"cannot find the path specified", CHECK_PATH},
    Remedy{"not a directory", CHECK_PATH},
    Remedy{"is a directory", "Đường dẫn này là một thư mục: hãy chỉ tới một file."},
    Remedy{"permission denied", CHECK_RIGHTS},
    Remedy{"operation not permitted", CHECK_RIGHTS},
    Remedy{"access is denied", CHECK_RIGHTS},
    Remedy{"being used by another process", "Đóng chương trình đang mở file này (trình phát video, ffmpeg) rồi chạy lại."},
    Remedy{"read-only file system", "Ổ đĩa chỉ cho đọc: chạy trong một thư mục ghi được."},
    Remedy{"no space left on device", DISK_FULL},
    Remedy{"not enough space on the disk", DISK_FULL},
    Remedy{"disk quota exceeded", DISK_FULL},
};

// The "[Varrow] " an engine line starts with, or nothing.
std::string_view tag_of(std::string_view message) {
    // The closing bracket must come on the first line. In "[A] x\ny" the newline at 5 lies after
    // the bracket at 2, so "[A] " is the tag; in "[a\nb] c" the newline at 2 comes before the
    // bracket at 4, so there is none.
    if (message.empty() || message.front() != '[') return {};
    const auto close = message.find("] ");
    if (close == std::string_view::npos || message.find('\n') < close) return {};
    // The view points into the caller's text and must not outlive it.
    return message.substr(0, close + 2);
}

}  // namespace

std::optional<std::string> advice_for(const std::string& error) {
    // "net::ERR_UNSAFE_PORT" is caught by its own entry ahead of "net::err_".
    // "net::ERR_CONNECTION_REFUSED" has underscores, so it misses "connection refused" and gets
    // the advice that also mentions --flow-url.
    const std::string hay = text::ascii_lower(error);
    for (const Remedy& r : REMEDIES) {
        if (hay.find(r.sign) != std::string::npos) return std::string(r.advice);
    }
    return std::nullopt;
}

// "[acc] Connection refused" comes back as that line followed by "[acc] Kiểm tra kết nối mạng.".
std::string with_advice(const std::string& message) {
    const auto advice = advice_for(message);
    if (!advice) return message;
    return message + "\n" + std::string(tag_of(message)) + *advice;
}

}  // namespace clipmill::cli
