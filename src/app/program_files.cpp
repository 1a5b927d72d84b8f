/*
 * Looks a data file up on disk at each call, so a copy in the program's folder hides the installed
 * one.
 */
#include "app/program_files.h"

namespace kv {

std::filesystem::path ProgramFiles::Data(std::string_view name) const {
    const auto own = folder / name;
    std::error_code ec;
    if (std::filesystem::exists(own, ec) || dataFolder.empty()) return own;
    // Not checked for existence, so a name found in neither folder still gives a path.
    return dataFolder / name;
}

bool ProgramFiles::HasData(std::string_view name) const {
    std::error_code ec;
    return std::filesystem::exists(Data(name), ec);
}

}  // namespace kv
