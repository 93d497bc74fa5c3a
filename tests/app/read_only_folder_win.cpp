#include "tests/app/read_only_folder.h"

namespace kestova::testing {

// Under Wine every folder is writable to a process of the Unix user, whatever its
// attributes, and a deny ACL is not kept: the cases that need one are skipped there.
ReadOnlyFolder::ReadOnlyFolder(const std::string& dir, Mode /*mode*/) : dir_(dir) {}

ReadOnlyFolder::~ReadOnlyFolder() = default;

}  // namespace kestova::testing
