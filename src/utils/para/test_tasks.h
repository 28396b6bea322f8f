// Small task functions that exercise the task machinery from tests and
// benchmarks. They touch nothing outside their own pipe and process.
#pragma once

namespace zv::para {

// Registers every "test_*" task.
void register_test_tasks();

}  // namespace zv::para
