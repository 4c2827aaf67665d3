// Child processes on Windows: CreateProcessW with a command line that the
// child's own parser (MSVCRT, CommandLineToArgvW) splits back into exactly the
// argument list, both output pipes drained at once, and a job object around
// each long-running child so that what it starts dies with it.
#include "core/process.hpp"

#include <windows.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace clipmill::proc {

namespace {

// Win32 error numbers described by the system itself (FormatMessageW), so an
// error shown to the user reads like every other message of the platform.
class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int code) const override {
        wchar_t* buf = nullptr;
        const DWORD n = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
        std::string text;
        if (n > 0 && buf) {
            const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
            text.resize(static_cast<std::size_t>(len > 0 ? len : 0));
            if (len > 0) WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
        }
        if (buf) LocalFree(buf);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        if (text.empty()) text = "Windows error " + std::to_string(static_cast<unsigned long>(code));
        return text;
    }

    // Lets callers compare with the portable conditions (a missing program,
    // no permission) the same way on every platform.
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<DWORD>(code)) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_DRIVE:
                return std::errc::no_such_file_or_directory;
            case ERROR_ACCESS_DENIED:
                return std::errc::permission_denied;
            case ERROR_BAD_EXE_FORMAT:
                return std::errc::executable_format_error;
            case ERROR_FILENAME_EXCED_RANGE:
                return std::errc::argument_list_too_long;
            default:
                return {code, *this};
        }
    }
};

const std::error_category& win32_category() {
    static const Win32Category category;
    return category;
}

[[noreturn]] void throw_win32(DWORD code, const std::string& what) {
    throw std::system_error(static_cast<int>(code), win32_category(), what);
}

[[noreturn]] void throw_last_error(const std::string& what) { throw_win32(GetLastError(), what); }

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) throw_last_error("UTF-8 to UTF-16");
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Owns one kernel handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// The program's path goes first, in quotes when it holds blanks. argv[0] is
// split by a simpler rule than the arguments (up to the closing quote, no
// backslash escapes), and a file name cannot hold a quote anyway.
void append_program(std::wstring& cmd, std::wstring program) {
    for (auto& c : program) {
        if (c == L'/') c = L'\\';
    }
    if (program.find(L'"') != std::wstring::npos) throw_win32(ERROR_INVALID_NAME, "program name holds a quote");
    if (program.empty() || program.find_first_of(L" \t") != std::wstring::npos) {
        cmd += L'"';
        cmd += program;
        cmd += L'"';
    } else {
        cmd += program;
    }
}

// One argument by the MSVCRT rules: inside quotes, backslashes are literal
// unless they precede a quote, where they come in pairs; so every run of
// backslashes before a quote (or the closing quote) is doubled, and an
// embedded quote gets one more backslash.
void append_argument(std::wstring& cmd, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            cmd.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            cmd.append(backslashes * 2 + 1, L'\\');
        } else {
            cmd.append(backslashes, L'\\');
        }
        cmd += *it;
    }
    cmd += L'"';
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) throw_win32(ERROR_INVALID_PARAMETER, "empty program name");
    std::wstring cmd;
    append_program(cmd, widen(program));
    for (const auto& a : args) {
        cmd += L' ';
        append_argument(cmd, widen(a));
    }
    return cmd;
}

Handle open_nul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!h) throw_last_error("open NUL");
    return h;
}

// Pipe whose write end the child inherits and whose read end stays ours.
struct Pipe {
    Handle read;
    Handle write;
};

Pipe make_pipe() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) throw_last_error("CreatePipe");
    Pipe p{Handle(r), Handle(w)};
    SetHandleInformation(p.read.get(), HANDLE_FLAG_INHERIT, 0);
    return p;
}

struct Started {
    Handle process;
    Handle thread;
    DWORD pid = 0;
};

// Inheritable handles of one spawn must not leak into a child that another
// thread starts at the same moment (it would hold our pipe open and the drain
// would wait for that stranger): each child gets an explicit handle list, and
// for runtimes that ignore the list, the span from making the inheritable
// handles to closing our copies of them is serialised.
std::mutex& spawn_mutex() {
    static std::mutex m;
    return m;
}

Started create_process(const std::string& program, const std::vector<std::string>& args, HANDLE in, HANDLE out,
                       HANDLE err, DWORD extra_flags) {
    std::wstring cmd = command_line(program, args);

    HANDLE inherit[3];
    DWORD n_inherit = 0;
    for (HANDLE h : {in, out, err}) {
        bool seen = false;
        for (DWORD i = 0; i < n_inherit; ++i) seen = seen || inherit[i] == h;
        if (h && !seen) inherit[n_inherit++] = h;
    }

    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) throw_last_error("InitializeProcThreadAttributeList");
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    const bool with_handles = n_inherit > 0;
    if (with_handles) {
        if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, n_inherit * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            throw_last_error("UpdateProcThreadAttribute");
        }
        si.lpAttributeList = attrs;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = err;
    }

    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | extra_flags |
                        (with_handles ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, with_handles ? TRUE : FALSE, flags,
                                   nullptr, nullptr, &si.StartupInfo, &pi);
    if (!ok) throw_last_error("cannot start " + program);
    return Started{Handle(pi.hProcess), Handle(pi.hThread), pi.dwProcessId};
}

// Reads a pipe to its end; keeps what it read when `keep` is given.
void drain(HANDLE pipe, std::string* keep) {
    char buf[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr)) break;  // broken pipe: the writers are gone
        if (got == 0) continue;
        if (keep) keep->append(buf, got);
    }
}

Captured run(const std::string& program, const std::vector<std::string>& args, bool keep) {
    Pipe out;
    Pipe err;
    Started child;
    {
        std::lock_guard lock(spawn_mutex());
        Handle in = open_nul(GENERIC_READ);
        out = make_pipe();
        err = make_pipe();
        child = create_process(program, args, in.get(), out.write.get(), err.write.get(), 0);
        // Our copies of the write ends must go, or the reads never see the end.
        out.write.reset();
        err.write.reset();
    }

    Captured result;
    std::thread err_reader([&] { drain(err.read.get(), keep ? &result.err : nullptr); });
    drain(out.read.get(), keep ? &result.out : nullptr);
    err_reader.join();

    WaitForSingleObject(child.process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process.get(), &code)) throw_last_error("GetExitCodeProcess");
    result.exit_code = static_cast<int>(code);
    return result;
}

class WinChild final : public Child {
public:
    WinChild(Handle job, Started started)
        : job_(std::move(job)), process_(std::move(started.process)), pid_(started.pid) {}

    ~WinChild() override {
        if (job_) TerminateJobObject(job_.get(), 1);
    }

    long pid() const override { return static_cast<long>(pid_); }

    bool running() override { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

    // A windowless console child has no close request to answer, so the polite
    // end is ending the job: the child and everything it started together.
    void stop(std::chrono::milliseconds grace) override {
        if (job_) TerminateJobObject(job_.get(), 1);
        const auto ms = grace.count() < 0 ? 0 : grace.count();
        if (WaitForSingleObject(process_.get(), static_cast<DWORD>(ms)) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), 5000);
        }
    }

private:
    Handle job_;
    Handle process_;
    DWORD pid_;
};

}  // namespace

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    return run(program, args, false).exit_code;
}

Captured run_capture(const std::string& program, const std::vector<std::string>& args) {
    return run(program, args, true);
}

void start_detached(const std::string& program, const std::vector<std::string>& args) {
    // No handle of ours is passed on: the child must not hold our pipes or
    // files open after we are done with them.
    Started child = create_process(program, args, nullptr, nullptr, nullptr, CREATE_NEW_PROCESS_GROUP);
    (void)child;  // the handles close here; the child runs on
}

std::vector<ProcessInfo> list_processes() { return {}; }

std::optional<ProcessInfo> process_info(long) { return std::nullopt; }

// The job object closes with the last handle to it, ours, so every Child
// ends with this process whatever `end_with_parent` says.
std::unique_ptr<Child> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& log_file, bool /*end_with_parent*/) {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) throw_last_error("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        throw_last_error("SetInformationJobObject");
    }

    std::lock_guard lock(spawn_mutex());
    Handle in = open_nul(GENERIC_READ);
    Handle out;
    if (log_file.empty()) {
        out = open_nul(GENERIC_WRITE);
    } else {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        out = Handle(CreateFileW(log_file.wstring().c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) throw_last_error("cannot open " + std::string(reinterpret_cast<const char*>(log_file.u8string().c_str())));
    }

    // Suspended until it is in the job, so not even its first child escapes.
    Started started = create_process(program, args, in.get(), out.get(), out.get(), CREATE_SUSPENDED);
    if (!AssignProcessToJobObject(job.get(), started.process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(started.process.get(), 1);
        throw_win32(code, "AssignProcessToJobObject");
    }
    ResumeThread(started.thread.get());
    return std::make_unique<WinChild>(std::move(job), std::move(started));
}

}  // namespace clipmill::proc

namespace clipmill::proc {

// The owner tables of the IP helper are not to be relied on everywhere
// (emulations report no owner): the driver start falls back to waiting
// long enough for a driver that lost its port to have exited.
std::optional<bool> listens_on_loopback(long, int) { return std::nullopt; }

long current_pid() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace clipmill::proc
