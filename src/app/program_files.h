// The folders the program keeps its files in.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv {

struct ProgramFiles {
    // "The program's folder": where the logs, the settings and everything written go.
    std::filesystem::path folder;
    // Where the data files came with the program; read when the program's folder lacks one.
    std::filesystem::path dataFolder;

    // A file the program writes (and reads back): always in the program's folder.
    std::filesystem::path Writable(std::string_view name) const { return folder / name; }
    // A data file: the program's folder first, then the installed data.
    std::filesystem::path Data(std::string_view name) const;
    bool HasData(std::string_view name) const;
};

}  // namespace kv
