/*
 * Builds the window on an application and in a folder that the setup either supplies or leaves to
 * the fixture, and runs FormCreate before the constructor returns.
 */
#include "support/main_form_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kv::test {

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvastel_test_XXXXXX").string();
    // mkdtemp replaces the six X's in the string's own buffer, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("Cannot make a scratch folder: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// scratch_ is declared before folder_, so its path exists when folder_ is chosen; it is made even
// when the setup names another folder.
MainFormFixture::MainFormFixture(MainFormSetup setup)
    : ownApp_(setup.sharedApp ? nullptr : std::make_unique<TApplication>()),
      app_(setup.sharedApp ? setup.sharedApp : ownApp_.get()),
      folder_(setup.folder.empty() ? scratch_.Path() : setup.folder) {
    MainFormDeps deps{*app_, ProgramFiles{folder_, KV_DATA_DIR}, boxes_, DisplayOptions{true, 1}};
    deps.soundEnabled = setup.soundEnabled;
    deps.music = setup.music;
    deps.seed = 1;
    deps.seeded = true;
    form_ = std::make_unique<TMainForm>(std::move(deps));
    form_->FormCreate(setup.prepareLater);
}

// The window goes before the application it runs in.
MainFormFixture::~MainFormFixture() { form_.reset(); }

}  // namespace kv::test
