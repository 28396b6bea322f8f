// Prints the launcher's options as the launcher takes them, each as hex
// UTF-8 on a line of its own after "option ", and the C runtime's argv
// after "argv ", for the command-line test.
#include <cstdio>
#include <string>

#include "utils/command_line.h"

namespace {

void print_hex(const char* label, const std::string& text) {
    std::printf("%s", label);
    for (unsigned char c : text) std::printf("%02x", c);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& option : zv::command_line::launcher_options(zv::command_line::program_arguments(argc, argv))) {
        print_hex("option ", option);
    }
    for (int i = 1; i < argc; ++i) print_hex("argv ", argv[i]);
    return 0;
}
