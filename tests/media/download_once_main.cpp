// Downloads one address to one target and exits 0 on success: the process
// whose system calls the download tests watch.
#include <cstdio>

#include "media/download.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: clipmill_download_once URL TARGET\n");
        return 2;
    }
    const auto r = clipmill::media::download_file(argv[1], argv[2]);
    if (!r.ok()) std::fprintf(stderr, "%s\n", r.error.c_str());
    return r.ok() ? 0 : 1;
}
