#include "tests/app/read_only_folder.h"

namespace kestova::testing {

ReadOnlyFolder::ReadOnlyFolder(const std::string& dir, Mode) : dir_(dir) {}

ReadOnlyFolder::~ReadOnlyFolder() = default;

}  // namespace kestova::testing
