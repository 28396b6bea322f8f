/*
 * Echoes a box's title and message, quoted, as one flushed line on standard output, so the text
 * remains even if no box appears.
 */
#include "utils/critical_messagebox.h"

#include <cstdio>

#include "utils/error_format.h"

namespace zv::critical_messagebox {

void print_box(const std::string& message, const std::string& title) {
    std::string line = zv::quoted(title) + " " + zv::quoted(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace zv::critical_messagebox
