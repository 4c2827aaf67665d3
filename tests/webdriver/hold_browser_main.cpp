// A program that starts the program's browser on a profile folder and then
// waits to be killed: the other program of the tests of a killed run.
// The browser is started on a thread that ends right after, as the window's
// sign-in starter does. Prints "driver <pid>" once the browser runs.
#include <unistd.h>

#include <iostream>
#include <thread>

#include "flow/browser_start.hpp"
#include "webdriver/chrome_browser.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: clipmill_hold_browser <profile folder>" << std::endl;
        return 2;
    }
    std::shared_ptr<clipmill::webdriver::Browser> browser;
    std::string error;
    std::thread([&] {
        try {
            browser = clipmill::flow::make_uc_driver(argv[1], std::nullopt, /*headless=*/true, /*use_gpu=*/false);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }).join();
    if (!browser) {
        std::cout << "error " << error << std::endl;
        return 1;
    }
    auto* chrome = dynamic_cast<clipmill::webdriver::ChromeBrowser*>(browser.get());
    std::cout << "driver " << (chrome ? chrome->driver_pid() : 0) << std::endl;
    for (;;) ::pause();
}
