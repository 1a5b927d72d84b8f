// One machine's main window as the program makes it: headless, created with the data
// files the build made, in a program folder of its own that goes away with it.
#pragma once

#include <filesystem>
#include <memory>
#include <sstream>

#include "app/main_form.h"
#include "platform/application.h"
#include "platform/shell.h"

namespace kv::test {

// A new empty folder under the system's temporary folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct MainFormSetup {
    bool soundEnabled = false;
    // The program's folder; empty for the fixture's scratch folder.
    std::filesystem::path folder;
    // Several machines in one process share one application: the application ends
    // SDL when it goes. Null for one of the fixture's own.
    TApplication* sharedApp = nullptr;
    bool music = false;  // the music list plays in play
    // FormCreate leaves the game to PrepareGame, as behind the start-up dialog.
    bool prepareLater = false;
};

// The window after FormCreate, with a fixed seed and boxes that are only recorded.
class MainFormFixture {
public:
    explicit MainFormFixture(MainFormSetup setup = {});
    ~MainFormFixture();

    TMainForm& Form() { return *form_; }
    TApplication& App() { return *app_; }
    const std::filesystem::path& Folder() const { return folder_; }
    const HeadlessMessageBoxes& Boxes() const { return boxes_; }

private:
    std::unique_ptr<TApplication> ownApp_;
    TApplication* app_;
    ScratchFolder scratch_;
    std::filesystem::path folder_;
    std::ostringstream boxText_;
    HeadlessMessageBoxes boxes_{boxText_};
    std::unique_ptr<TMainForm> form_;
};

}  // namespace kv::test
