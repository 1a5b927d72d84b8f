#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding a stand-in xdg-open that records its arguments, put first on
// PATH for the length of a test.
class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kv_shell_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "bin");
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    }

    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        fs::remove_all(dir_);
    }

    void InstallOpener(int exitStatus) {
        fs::path script = dir_ / "bin" / "xdg-open";
        // Each argument is ended with a NUL, the one byte an argument cannot hold, so blanks,
        // quotes and line breaks inside one cannot pass for a border between two. The stream is
        // closed at the end of the statement, so the script is complete before anything runs it.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << ArgsFile().string() << "'\nexit "
                              << exitStatus << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    fs::path ArgsFile() const { return dir_ / "args"; }

    // The arguments the stand-in was started with.
    std::vector<std::string> ReceivedArgs() const {
        std::ifstream in(ArgsFile(), std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::string current;
        // An argument counts once its NUL has been read; without a file the list is empty.
        for (char c : all) {
            if (c == '\0') {
                args.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        return args;
    }

    fs::path dir_;
    std::string oldPath_;
};

TEST_F(ShellTest, RefusesAddressesThatAreNotWebPages) {
    InstallOpener(0);
    const char* refused[] = {
        "",
        "ftp://example.com/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "example.com",
        "http:/example.com",
        "httpx://example.com",
        " http://example.com",
        "http://",
        "https:///etc/passwd",
        "http://example.com/a b",
        "http://example.com/\n",
    };
    DesktopShell shell;
    for (const char* url : refused) EXPECT_THROW(shell.OpenUrl(url), ShellError) << "[" << url << "]";
    // Waiting comes first: an opener started by mistake might write its file only after the check
    // below.
    EXPECT_TRUE(shell.WaitForAll().empty());
    EXPECT_FALSE(fs::exists(ArgsFile())) << "a refused address reached the opener";
}

TEST_F(ShellTest, HandsAWebAddressOverAsOneArgument) {
    InstallOpener(0);
    DesktopShell shell;
    // Read by a shell, the first address would be cut at & and ; and would run id. The second
    // shows that a scheme in capitals is taken and passed on unchanged.
    for (const char* url : {"https://example.com/a?b=1&c=$(id)`id`;x|y>z", "HTTP://EXAMPLE.COM/"}) {
        shell.OpenUrl(url);
        EXPECT_TRUE(shell.WaitForAll().empty());
        EXPECT_EQ(ReceivedArgs(), std::vector<std::string>{url});
    }
}

TEST_F(ShellTest, HandsAFileOverByItsFullPathWithoutAShell) {
    InstallOpener(0);
    fs::path file = dir_ / "log; touch pwned3 $(touch pwned) `touch pwned2` 'q\" ~.txt";
    std::ofstream(file) << "x";
    fs::path here = fs::current_path();
    // A relative name is given from inside dir_, so the full path expected below has to be worked
    // out by OpenFile. Were a shell to read the name, its touch commands would leave their files
    // in this folder too.
    fs::current_path(dir_);
    DesktopShell shell;
    shell.OpenFile(file.filename());
    EXPECT_TRUE(shell.WaitForAll().empty());
    fs::current_path(here);
    EXPECT_EQ(ReceivedArgs(), std::vector<std::string>{file.string()});
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "pwned2"));
    EXPECT_FALSE(fs::exists(dir_ / "pwned3"));
}

TEST_F(ShellTest, AMissingFileIsNotHandedOver) {
    InstallOpener(0);
    DesktopShell shell;
    try {
        shell.OpenFile(dir_ / "netplay.log");
        FAIL() << "a missing file was opened";
    } catch (const ShellError& e) {
        EXPECT_NE(std::string(e.what()).find("netplay.log"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(ArgsFile()));
}

TEST_F(ShellTest, SaysWhenTheOpenerIsMissingOrFails) {
    setenv("PATH", (dir_ / "bin").string().c_str(), 1);  // no opener anywhere on it
    DesktopShell shell;
    try {
        shell.OpenUrl("https://example.com/");
        FAIL() << "opened without an opener";
    } catch (const ShellError& e) {
        EXPECT_NE(std::string(e.what()).find("xdg-open"), std::string::npos) << e.what();
    }

    InstallOpener(3);  // what xdg-open answers when it finds nothing to open with
    // This call does not throw, because the opener was found and started. Its exit status comes
    // later, through WaitForAll, together with the address it was given.
    shell.OpenUrl("https://example.com/");
    std::vector<ShellOpenFailure> failures = shell.WaitForAll();
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(failures[0].target, "https://example.com/");
    EXPECT_EQ(failures[0].exitStatus, 3);
}

TEST(MessageBoxesTest, HeadlessBoxesPrintRecordAndAnswerNoUnlessTold) {
    std::ostringstream out;
    HeadlessMessageBoxes boxes(out);
    // The answer waits for the next question; the error shown in between does not use it up.
    boxes.QueueAnswer(true);
    boxes.Show(MessageKind::Error, "Korvastel", "エラー : Connection aborted on request");
    EXPECT_TRUE(boxes.Ask("Korvastel", "開きますか？"));
    EXPECT_FALSE(boxes.Ask("Korvastel", "もう一度？")) << "the queue has run out";
    ASSERT_EQ(boxes.History().size(), 3U);
    EXPECT_EQ(boxes.History()[0].kind, MessageKind::Error);
    EXPECT_EQ(boxes.History()[0].text, "エラー : Connection aborted on request");
    EXPECT_EQ(boxes.History()[1].kind, MessageKind::Question);
    EXPECT_TRUE(boxes.History()[1].answer);
    EXPECT_FALSE(boxes.History()[2].answer);
    EXPECT_NE(out.str().find("エラー : Connection aborted on request"), std::string::npos);
    EXPECT_NE(out.str().find("もう一度？"), std::string::npos);
}

}  // namespace
}  // namespace kv
