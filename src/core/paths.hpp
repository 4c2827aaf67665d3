// Paths: UTF-8 text <-> filesystem paths, the program's folders, the
// resource folder and ensure_dir.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace clipmill {

namespace fs = std::filesystem;

// UTF-8 text to a path and back; on Windows this goes through UTF-16, so
// Vietnamese names reach the file system intact.
fs::path u8path(std::string_view utf8);
std::string u8string(const fs::path& p);

// Makes the folder with every missing parent; an existing folder is no error.
// Anything else (a file in the way, no permission) throws fs::filesystem_error.
void ensure_dir(const fs::path& p);

// Computes DOWNLOADS_DIR and ARTIFACTS_DIR from the current working directory.
// Called once at program start (and by tests that change the working folder).
void init_program_folders();
const fs::path& DOWNLOADS_DIR();
const fs::path& ARTIFACTS_DIR();

// uc_profiles/<PROFILE_NAME> made absolute from the working directory now.
fs::path profile_dir();

// The folder holding the program's own file (or one set explicitly).
fs::path resource_dir();
void set_resource_dir(const fs::path& dir);
// resource_dir() joined with relative; does not test that the file exists.
fs::path resource_path(std::string_view relative);

// The folder of the running executable, or empty when it cannot be told.
fs::path executable_dir();

// ".<process id>.part": the end of a partial file's name, so that two
// programs never write into one partial file.
std::string partial_suffix();

}  // namespace clipmill
