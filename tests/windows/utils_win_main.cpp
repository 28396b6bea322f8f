// Runs the cases of the launcher's Windows utilities (walk, tree snapshot,
// credential store, log files) registered by the files linked with it.
#include "check.h"

ZV_TEST_MAIN
