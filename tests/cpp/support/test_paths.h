#pragma once

// Where the tests find the source tree, their temp root and the interpreter the
// build was configured with. The values live in one small generated object per
// test program, not in -D flags: an absolute path on every compile line made each
// checkout's test objects differ, so a new worktree or clone recompiled them all.
namespace gorvex_test_paths {
const char* source_dir();
const char* tmp_root();
const char* python();
}  // namespace gorvex_test_paths

#define GORVEX_SOURCE_DIR (::gorvex_test_paths::source_dir())
#define GORVEX_TEST_TMP_ROOT (::gorvex_test_paths::tmp_root())
#define GORVEX_TEST_PYTHON (::gorvex_test_paths::python())
