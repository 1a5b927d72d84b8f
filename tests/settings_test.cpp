/*
 * Checks how the settings are parsed, read and written, on real files in a scratch folder. The
 * integer parser is tried alone from a table; the other tests share a fixture that makes a new
 * folder for each of them. settings_ starts without a folder, so a test binds it to a path before
 * the first read or write. Files are written and read back as raw bytes, which lets the tests
 * compare line ends and key order exactly.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "frontend/settings.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The whole text must be a number, or the result is nullopt, which is not the same as 0. Decimal
// numbers are held to the signed 32-bit range, hexadecimal ones to the unsigned: 0xFFFFFFFF gives
// 4294967295 and not -1, while the decimal 2147483648 is already refused. A minus sign goes with
// decimal digits only, so -0x1 is no number.
TEST(SettingIntegerTest, ReadsNumbersTheOldWay) {
    struct Case {
        const char* text;
        std::optional<long long> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"-1", -1},
        {"+7", 7},
        {"0x0", 0},
        {"0X1f", 31},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"2147483647", 2147483647LL},
        {"-2147483648", -2147483648LL},
        {"007", 7},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"1a", std::nullopt},
        {"1 2", std::nullopt},
        {"-", std::nullopt},
        {"0x1g", std::nullopt},
        {"2147483648", std::nullopt},
        {"0x100000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-0x1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSettingInteger(c.text), c.value) << '"' << c.text << '"';
}

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kv_settings_XXXXXX").string();
        // mkdtemp writes the folder's real name over the six X in place, so it needs a writable
        // string, and dir_ can be set only afterwards. A failure here is fatal, and the test body
        // is then not run.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path File() const { return dir_ / "Korvastel.ini"; }
    void WriteFile(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
    std::string ReadFile() const {
        std::ifstream in(File(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Bool(const char* key, bool defaultValue) const {
        return settings_.ReadSettingBool(SettingsFileName, SystemSection, key, defaultValue);
    }

    fs::path dir_;
    Settings settings_{""};  // bound to dir_ in each test
};

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
    settings_ = Settings(dir_);
    const StartupSettings s = ReadStartupSettings(settings_);
    EXPECT_EQ(s.playerName, "");
    EXPECT_TRUE(s.firstRun);
    EXPECT_TRUE(s.useEightBit);
    EXPECT_TRUE(s.useFullScreen);
    EXPECT_TRUE(s.showBackground);
    EXPECT_FALSE(fs::exists(File()));  // reading never creates the file
}

TEST_F(SettingsTest, BooleansReadAsIntegersWithTheDefaultForNonNumbers) {
    settings_ = Settings(dir_);
    struct Case {
        const char* value;
        bool defaultValue;
        bool expected;
    };
    // Any integer but 0 counts as true, so -1 and 0x10 are true. Blanks and single quotes around
    // the number are dropped first: " 0 " and "'0'" are false even where the default is true. Text
    // that is no integer, such as 1.5 or nothing at all, yields the default.
    const Case cases[] = {
        {"0x0", true, false}, {"abc", true, true}, {"abc", false, false}, {"0", true, false},
        {"1", false, true},   {"-1", false, true}, {"0x10", false, true}, {" 0 ", true, false},
        {"", true, true},     {"", false, false},  {"'0'", true, false},  {"1.5", false, false},
    };
    for (const Case& c : cases) {
        WriteFile(std::string("[SYSTEM]\r\nEIGHTBIT=") + c.value + "\r\n");
        EXPECT_EQ(Bool("EIGHTBIT", c.defaultValue), c.expected) << '"' << c.value << '"';
    }
}

TEST_F(SettingsTest, StringsAreCutAt1023Characters) {
    settings_ = Settings(dir_);
    std::string longName;
    for (int i = 0; i < 1100; ++i) longName += "隼";  // three bytes each: the cut counts characters
    settings_.WriteSettingString(SettingsFileName, SystemSection, "PLAYERNAME", longName);
    const std::string read = settings_.ReadSettingString(SettingsFileName, SystemSection, "PLAYERNAME", "");
    // The text written has 1100 characters, or 3300 bytes; 1023 of them come back, or 3069 bytes.
    // A cut at 1023 bytes would leave only 341 characters.
    EXPECT_EQ(read.size(), 1023u * 3);
    EXPECT_EQ(read, longName.substr(0, 1023 * 3));
    EXPECT_EQ(settings_.ReadSettingString(SettingsFileName, SystemSection, "MISSING", "dflt"), "dflt");
}

TEST_F(SettingsTest, ExitWritesTheFiveKeysAndKeepsTheRest) {
    settings_ = Settings(dir_);
    WriteFile("; my notes\r\n[LOGIN]\r\nURL=http://127.0.0.1/login\r\n[SYSTEM]\r\nEIGHTBIT=1\r\n");
    StartupSettings s = ReadStartupSettings(settings_);
    s.playerName = "A&B c";
    s.useEightBit = false;
    s.showBackground = false;
    WriteStartupSettings(settings_, s);
    // EIGHTBIT was there and changes in place, while the four keys that were not are added at the
    // end of their section. FIRST becomes 0 although s.firstRun still holds true: writing the
    // settings marks the first run as over.
    EXPECT_EQ(ReadFile(),
              "; my notes\r\n[LOGIN]\r\nURL=http://127.0.0.1/login\r\n"
              "[SYSTEM]\r\nEIGHTBIT=0\r\nPLAYERNAME=A&B c\r\nFIRST=0\r\nFULLSCR=1\r\nBGD=0\r\n");
    const StartupSettings again = ReadStartupSettings(settings_);
    EXPECT_FALSE(again.firstRun);
    EXPECT_FALSE(again.useEightBit);
    EXPECT_EQ(again.playerName, "A&B c");
}

TEST_F(SettingsTest, FileNamesWithAFolderAreUsedAsGiven) {
    // This folder is never created: PathOf only builds a name, and the failing write below depends
    // on the folder's absence.
    settings_ = Settings(dir_ / "program");
    EXPECT_EQ(settings_.PathOf("Korvastel.ini"), dir_ / "program" / "Korvastel.ini");
    const fs::path elsewhere = dir_ / "other.ini";
    EXPECT_EQ(settings_.PathOf(elsewhere.string()), elsewhere);
    settings_.WriteSettingBool(elsewhere.string(), "SYSTEM", "BGD", true);
    EXPECT_TRUE(fs::exists(elsewhere));
    // The program's folder does not exist: the write must fail loudly, naming the file.
    try {
        settings_.WriteSettingBool(SettingsFileName, SystemSection, "FIRST", false);
        FAIL() << "writing into a missing folder succeeded";
    } catch (const ProfileFileError& e) {
        EXPECT_NE(std::string(e.what()).find("Korvastel.ini"), std::string::npos) << e.what();
    }
}

TEST_F(SettingsTest, LoginSettingsComeFromTheFileOrTheEnvironment) {
    settings_ = Settings(dir_);
    WriteFile(
        "[LOGIN]\r\nURL=http://file.invalid/login\r\nAGENT=12345678\r\nKEY=1234567890\r\n"
        "[WEB]\r\nHOME=http://home.invalid/\r\nNEWS=http://news.invalid/\r\n");
    std::map<std::string, std::string> env;
    // Stands in for the process environment. It holds env by reference, so the later changes to
    // env show through the same lambda.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    LoginSettings login = ReadLoginSettings(settings_, lookup);
    EXPECT_EQ(login.url, "http://file.invalid/login");
    EXPECT_EQ(login.agent, "12345678");
    EXPECT_EQ(login.key, "1234567890");
    EXPECT_TRUE(login.Configured());

    env = {{"KORVASTEL_LOGIN_URL", "http://env.invalid/"},
           {"KORVASTEL_LOGIN_KEY", "42"},
           {"KORVASTEL_LOGIN_AGENT", ""}};  // empty: the file's value stays
    login = ReadLoginSettings(settings_, lookup);
    EXPECT_EQ(login.url, "http://env.invalid/");
    EXPECT_EQ(login.agent, "12345678");
    EXPECT_EQ(login.key, "42");

    const WebSettings web = ReadWebSettings(settings_);
    EXPECT_EQ(web.home, "http://home.invalid/");
    EXPECT_EQ(web.news, "http://news.invalid/");

    env.clear();
    fs::remove(File());
    EXPECT_FALSE(ReadLoginSettings(settings_, lookup).Configured());  // nothing is built in
    EXPECT_EQ(ReadWebSettings(settings_).home, "");
}

// The file must stay one that other tools read: Python's configparser stands in for them.
TEST_F(SettingsTest, AnotherIniReaderReadsTheWrittenFile) {
    const char* python = "/usr/bin/python3";
    if (!fs::exists(python)) GTEST_SKIP() << "no " << python;
    settings_ = Settings(dir_);
    StartupSettings s;
    s.playerName = "隼 pilot";
    s.useFullScreen = false;
    WriteStartupSettings(settings_, s);

    // configparser ignores the case of key names, so the odd spellings must find the same keys.
    // The file's path stands in single quotes for the shell that popen starts, so it must hold
    // none itself.
    const std::string command = std::string(python) +
                                " -c 'import configparser,sys; c=configparser.ConfigParser(); "
                                "c.read(sys.argv[1], encoding=\"utf-8\"); s=c[\"SYSTEM\"]; "
                                "print(s[\"playername\"], s[\"FIRST\"], s[\"EightBit\"], s[\"FULLSCR\"], s[\"BGD\"], "
                                "sep=\"|\")' '" +
                                File().string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 256> buffer{};
    std::string output;
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    ASSERT_EQ(pclose(pipe), 0) << output;
    // FIRST is written as 0, full screen was switched off above, and the other two keep the
    // defaults of StartupSettings.
    EXPECT_EQ(output, "隼 pilot|0|1|0|1\n");
}

}  // namespace
}  // namespace kv
