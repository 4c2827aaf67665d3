// A tiny child program for the process tests. What it does depends on its
// first argument:
//   args                  print the arguments after "args", as both parsers see them
//   args-to <file>        the same, into <file> (written aside, then renamed)
//   flood <bytes> <code>  write <bytes> to standard output and as many to
//                         standard error, interleaved, then exit with <code>
//   exit <code>           exit with <code>
//   sleep <ms>            sleep, then exit 0
//   grandchild <file>     start "sleep" as a child of its own, write that
//                         child's process id into <file>, then sleep for ever
//   -y ...                stand in for ffmpeg: append the report of all its
//                         arguments and a 0x02 byte to the file named by
//                         CLIPMILL_FAKE_FFMPEG_LOG, then copy the file after
//                         "-i" to the last argument and exit 0; with
//                         CLIPMILL_FAKE_FFMPEG_FAIL_COPY set, a stream copy
//                         ("-c copy") exits 1 and writes nothing
// The arguments are reported in UTF-8: those of wmain (the C runtime's parser),
// each ended by a NUL byte, then one 0x01 byte, then those of
// CommandLineToArgvW in the same form.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// Both views of the arguments from position `first` on.
std::string report(int argc, wchar_t** argv, int first) {
    std::string out;
    for (int i = first; i < argc; ++i) {
        out += narrow(argv[i]);
        out += '\0';
    }
    out += '\x01';
    int n = 0;
    wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = first; parsed && i < n; ++i) {
        out += narrow(parsed[i]);
        out += '\0';
    }
    if (parsed) LocalFree(parsed);
    return out;
}

bool write_all(HANDLE h, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote, nullptr)) return false;
        done += wrote;
    }
    return true;
}

// Written aside and renamed, so a reader polling for the file never sees half of it.
bool write_file(const wchar_t* path, const std::string& data) {
    const std::wstring tmp = std::wstring(path) + L".tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = write_all(h, data);
    CloseHandle(h);
    return ok && MoveFileExW(tmp.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int fake_ffmpeg(int argc, wchar_t** argv) {
    if (const wchar_t* log = _wgetenv(L"CLIPMILL_FAKE_FFMPEG_LOG")) {
        HANDLE h = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) return 110;
        const bool ok = write_all(h, report(argc, argv, 1) + '\x02');
        CloseHandle(h);
        if (!ok) return 111;
    }
    const wchar_t* list = nullptr;
    bool copy = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"-i") list = argv[i + 1];
        if (std::wstring(argv[i]) == L"-c" && std::wstring(argv[i + 1]) == L"copy") copy = true;
    }
    if (copy && _wgetenv(L"CLIPMILL_FAKE_FFMPEG_FAIL_COPY")) return 1;
    if (!list) return 112;
    HANDLE in = CreateFileW(list, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return 113;
    std::string content;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) content.append(buf, got);
    CloseHandle(in);
    return write_file(argv[argc - 1], content) ? 0 : 114;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"-y") return fake_ffmpeg(argc, argv);
    if (mode == L"args") {
        return write_all(GetStdHandle(STD_OUTPUT_HANDLE), report(argc, argv, 2)) ? 0 : 101;
    }
    if (mode == L"args-to" && argc >= 3) {
        return write_file(argv[2], report(argc, argv, 3)) ? 0 : 102;
    }
    if (mode == L"flood" && argc >= 4) {
        const long long total = _wtoi64(argv[2]);
        const std::string chunk(4096, 'x');
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        for (long long done = 0; done < total;) {
            const auto n = static_cast<std::size_t>(std::min<long long>(chunk.size(), total - done));
            if (!write_all(out, chunk.substr(0, n)) || !write_all(err, chunk.substr(0, n))) return 103;
            done += static_cast<long long>(n);
        }
        return _wtoi(argv[3]);
    }
    if (mode == L"exit" && argc >= 3) return _wtoi(argv[2]);
    if (mode == L"sleep" && argc >= 3) {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        return 0;
    }
    if (mode == L"grandchild" && argc >= 3) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring cmd = L"\"" + std::wstring(self) + L"\" sleep 600000";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi)) {
            return 104;
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        if (!write_file(argv[2], std::to_string(pi.dwProcessId))) return 105;
        Sleep(INFINITE);
    }
    return 106;
}
