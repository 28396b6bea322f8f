// Build step: writes the checkout's source revision into build.sha1.
//   save_build_sha1 <checkout directory> <output file>
#include <cstdio>

#include "utils/build_id.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: save_build_sha1 CHECKOUT OUTPUT\n", stderr);
        return 2;
    }
    zv::build_id::save_git_sha1_to_file(argv[1], argv[2]);
    return 0;
}
