// The login exchange's windows against a real HTTP server on loopback: the request the
// login window sends, the wait window and its Abort, and what the answers make the
// start-up dialog do. The game server's address is enciphered here by OpenSSL's Blowfish,
// a second implementation beside the game's own.
#include <gtest/gtest.h>

#include "support/canned_http_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "frontend/login_forms.h"
#include "frontend/start_form.h"
#include "platform/codepage.h"
#include "platform/gui_widgets.h"
#include "support/program_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The login server: a canned answer, a status line and the body as CP932 bytes.
std::string LoginAnswer(const std::string& status, const std::string& bodyUtf8) {
    // The text is converted before it is measured, so Content-Length counts the bytes that really
    // go out: ようこそ is 12 bytes in UTF-8 but 8 in CP932, and the UTF-8 count would promise the
    // client bytes that never come.
    const std::string body = Utf8ToCp932(bodyUtf8);
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

using LoginServer = test::CannedHttpServer;

// The login server's side of the server data, by OpenSSL: SHA-1 of the key text as the
// Blowfish key, the initial vector the encryption of eight 0xFF bytes, CFB-8 by hand, and
// Base64. Reached at run time, as libcurl brings the library with it.
class OpenSslCipher {
public:
    // A failed dlopen leaves the three pointers null, and so does a symbol the library does not
    // have. The constructor reports neither; the caller has to ask Available() first.
    OpenSslCipher() {
        library_ = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library_) return;
        setKey_ = reinterpret_cast<SetKey>(dlsym(library_, "BF_set_key"));
        ecb_ = reinterpret_cast<Ecb>(dlsym(library_, "BF_ecb_encrypt"));
        sha1_ = reinterpret_cast<Sha1>(dlsym(library_, "SHA1"));
    }
    // The function pointers lead into the library, so none of them may be called once this has
    // run.
    ~OpenSslCipher() {
        if (library_) dlclose(library_);
    }
    bool Available() const { return setKey_ && ecb_ && sha1_; }

    std::string Encipher(const std::string& address, const std::string& keyText) const {
        std::array<unsigned char, 20> key{};
        sha1_(reinterpret_cast<const unsigned char*>(keyText.data()), keyText.size(), key.data());
        // Raw storage stands in for the library's key structure because its header is not
        // included. That structure takes 1042 words of 32 bits, 4168 bytes, so it fits, and the
        // alignment suits the words written into it.
        alignas(16) std::array<unsigned char, 8192> schedule{};  // larger than a BF_KEY
        setKey_(schedule.data(), 20, key.data());
        std::array<unsigned char, 8> shift{};
        shift.fill(0xFF);
        std::array<unsigned char, 8> out{};
        // The last argument, 1, asks for encryption. CFB uses the block cipher in this direction
        // on both sides, so decryption is never requested here.
        ecb_(shift.data(), out.data(), schedule.data(), 1);
        shift = out;
        std::string cipher;
        // Each round encrypts the whole register but uses only the first byte of the result. The
        // cipher byte then enters the register from the right, so every later byte depends on it;
        // after eight characters nothing of the initial vector is left in the register.
        for (char plain : address) {
            ecb_(shift.data(), out.data(), schedule.data(), 1);
            const auto c = static_cast<unsigned char>(static_cast<unsigned char>(plain) ^ out[0]);
            // Moves seven bytes one place to the left. Source and destination overlap, which
            // std::copy allows here because the destination begins before the source.
            std::copy(shift.begin() + 1, shift.end(), shift.begin());
            shift[7] = c;
            cipher += static_cast<char>(c);
        }
        return Base64(cipher);
    }

private:
    // Packs three bytes into 24 bits and cuts them into four 6-bit indexes, with zeros for bytes
    // past the end. A group of n bytes yields n + 1 letters and '=' for the rest: the single byte
    // "x" (0x78) gives indexes 30 and 0, hence "eA==".
    static std::string Base64(const std::string& bytes) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
            std::uint32_t group = 0;
            for (std::size_t j = 0; j < 3; ++j)
                group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
            for (std::size_t j = 0; j < 4; ++j) out += j <= n ? alphabet[(group >> (18 - 6 * j)) & 63] : '=';
        }
        return out;
    }

    using SetKey = void (*)(void*, int, const unsigned char*);
    using Ecb = void (*)(const unsigned char*, unsigned char*, const void*, int);
    using Sha1 = unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*);
    void* library_ = nullptr;
    SetKey setKey_ = nullptr;
    Ecb ecb_ = nullptr;
    Sha1 sha1_ = nullptr;
};

// Both the settings the dialog reads and the encryption of the test answers use this text, so the
// two sides agree on the key. The tests also search requests, output and logs for it, so it has to
// be a string that would not turn up there by chance.
constexpr const char* kKeyText = "2718281828";
// Must differ from the key text: the agent does travel in the request's User-Agent header, where
// the key is searched for.
constexpr const char* kAgent = "19441944";

// The start-up dialog and the login window wired as the program wires them, with the
// program's side written down.
class LoginFormsTest : public ::testing::Test {
protected:
    // The folder's name holds the process id and the test's name, so tests running side by side do
    // not share files. Settings and program files are built from folder_, which works because
    // folder_ is declared, and so initialised, before them.
    LoginFormsTest()
        : folder_(fs::temp_directory_path() / ("kv_login_forms_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          settings_(folder_),
          files_{folder_, folder_},
          boxes_(std::make_unique<HeadlessMessageBoxes>(out_)) {
        // Only the settings files of these tests count, not a login set up in the shell.
        for (const char* v : {"KORVASTEL_LOGIN_URL", "KORVASTEL_LOGIN_AGENT", "KORVASTEL_LOGIN_KEY"}) unsetenv(v);
        // A process id can come round again, so whatever an earlier run left under the same name
        // is cleared before the folder is made.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The script takes the place of the desktop's opener. It appends its first argument as one
        // line to opened.txt, so a test can read which addresses would have been opened without a
        // browser starting.
        opener_ = folder_ / "opener.sh";
        std::ofstream(opener_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (folder_ / "opened.txt").string()
                               << "\"\n";
        // The script is run as a program, so it needs the execute bit, which a file made through
        // ofstream does not get.
        chmod(opener_.c_str(), 0755);
        shell_ = std::make_unique<DesktopShell>(opener_.string());
    }
    // Openers still running would write into the folder while it is being deleted, so they are
    // waited for first. The error_code overload keeps a failed deletion from throwing out of the
    // destructor.
    ~LoginFormsTest() override {
        shell_->WaitForAll();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Makes the dialog and the login window for a login server at this address.
    void Open(const std::string& url) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the dialog is created. The player name holds an ampersand, a space and
        // letters, the characters the form encoding changes.
        std::ofstream(folder_ / "Korvastel.ini", std::ios::binary)
            << "[SYSTEM]\r\nPLAYERNAME=A&B c\r\n[LOGIN]\r\nURL=" << url << "\r\nAGENT=" << kAgent
            << "\r\nKEY=" << kKeyText << "\r\n";
        // Every hook writes down a line instead of acting, so a test can compare both which calls
        // were made and their order. Nothing here opens a session or ends the process.
        StartFormHooks hooks;
        hooks.PreparePlay = [this](const StartChoices&) { calls_.push_back("PreparePlay"); };
        hooks.OpenSession = [this] { calls_.push_back("OpenSession"); };
        hooks.SetServerAddress = [this](const GameServerAddress& a) {
            calls_.push_back("Join " + a.host + ":" + std::to_string(a.port));
        };
        hooks.Terminate = [this](int status) { calls_.push_back("Terminate " + std::to_string(status)); };
        hooks.HandleError = [this](const std::exception& e) { errors_.push_back(e.what()); };
        // submit_ is looked up when the button is clicked, not when the hook is made. It has to be
        // so, because the login window is only created further down.
        hooks.SubmitLogin = [this](const std::string& name) { submit_->SubmitBtnClick(name); };
        start_ = std::make_unique<TStartForm>(StartFormContext{settings_, files_, *boxes_, *shell_, "Korvastel"},
                                              hooks);
        // Only the environment's empty: the settings file above is what counts.
        start_->FormCreate();
        // The login window gets the message boxes and the shell that exist at this moment. A test
        // that wants a fresh boxes_ must therefore replace it before calling Open, not after.
        SubmitFormContext context{start_->Login, http_, *boxes_, *shell_, wait_, "Korvastel", {}, {}, {}, {}};
        context.StartWithServerAddress = [this](const std::string& data) { start_->StartWithServerAddress(data); };
        context.HandleError = [this](const std::exception& e) { errors_.push_back(e.what()); };
        // The input box is written down as caption, prompt and default answer joined by '|', so no
        // window opens and the test does not wait for typing.
        context.InputBox = [this](const std::string& caption, const std::string& prompt, const std::string& answer) {
            calls_.push_back("Input " + caption + "|" + prompt + "|" + answer);
        };
        submit_ = std::make_unique<TSubmitForm>(std::move(context));
        wait_.FormCreate();
    }

    // The main loop's polling, bounded.
    bool PollUntilAnswered(const std::function<void()>& eachRound = {}) {
        for (int round = 0; round < 20000; ++round) {
            if (submit_->Poll()) return true;
            if (eachRound) eachRound();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Gives the texts in the order they were shown and drops the kind of box; a test that cares
    // about the kind reads History() itself.
    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->History()) texts.push_back(box.text);
        return texts;
    }

    // The order of these members matters. Those built from others come after them, and destruction
    // runs backwards, so the two windows go before the wait window, the HTTP client, the shell and
    // the boxes they were given.
    fs::path folder_;
    Settings settings_;
    ProgramFiles files_;
    // Declared before boxes_, which writes to it, so that it outlives them. It collects the output
    // of all boxes of one test, even when boxes_ is replaced halfway.
    std::ostringstream out_;
    std::unique_ptr<HeadlessMessageBoxes> boxes_;
    fs::path opener_;
    std::unique_ptr<DesktopShell> shell_;
    HttpClient http_;
    TWaitForm wait_;
    std::unique_ptr<TStartForm> start_;
    std::unique_ptr<TSubmitForm> submit_;
    std::vector<std::string> calls_;
    // Both windows report here, so an entry does not tell which of the two handed the error on.
    std::vector<std::string> errors_;
};

// The wait window is checked before the first Poll, which shows that the click itself puts it up
// and disables the login window, and again after the answer, when both must be undone.
TEST_F(LoginFormsTest, TheRequestCarriesTheNameTheVersionAndTheAgentWhileTheWaitWindowShows) {
    LoginServer server(LoginAnswer("200 OK", "CMD_MES,ようこそ\r\n"));
    Open(server.Url("/login.cgi"));
    start_->StartBtnClick(true);
    EXPECT_TRUE(wait_.Visible());
    EXPECT_FALSE(submit_->Enabled);
    EXPECT_EQ(wait_.Caption, "サーバーデーター送信");
    ASSERT_TRUE(PollUntilAnswered());
    EXPECT_FALSE(wait_.Visible());
    EXPECT_TRUE(submit_->Enabled);
    const std::string request = server.Request();
    EXPECT_TRUE(request.starts_with("POST /login.cgi HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: 19441944\r\n"), request.npos) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), request.npos) << request;
    // Matching from the blank line to the end pins the whole body. In the name "A&B c" the letters
    // become %41, %42 and %63, the ampersand becomes the full-width one (81 95 in CP932) and the
    // space becomes '+'. In the version the digits stay as they are.
    EXPECT_TRUE(request.ends_with("\r\n\r\nname=%41\x81\x95%42+%63&version=%7A%6F%6C%6D%65%72%61_%6E%65%7412"))
        << request;
    EXPECT_EQ(Shown(), (std::vector<std::string>{"ようこそ"}));
    EXPECT_EQ(submit_->ModalResult, mrOk);
    // A message alone must neither join a server nor start play.
    EXPECT_TRUE(calls_.empty());
}

TEST_F(LoginFormsTest, AbortEndsTheRequestWithItsReason) {
    LoginServer server("");  // never answers
    Open(server.Url("/login.cgi"));
    start_->StartBtnClick(true);
    ASSERT_TRUE(wait_.Visible());
    int rounds = 0;
    // The click comes from inside the polling, after the 20th poll without an answer, and the
    // equality makes it happen only once. The request then ends through a later Poll, like any
    // other, which is why the loop still returns true.
    ASSERT_TRUE(PollUntilAnswered([&] {
        if (++rounds == 20) wait_.WaitAbortClick();
    }));
    EXPECT_FALSE(wait_.Visible());
    ASSERT_EQ(boxes_->History().size(), 1u);
    EXPECT_EQ(boxes_->History()[0].kind, MessageKind::Error);
    EXPECT_EQ(boxes_->History()[0].text, "エラー : Connection aborted on request");
    EXPECT_TRUE(calls_.empty());
}

TEST_F(LoginFormsTest, TheWaitWindowsAbortButtonWorksWhileThePollingGoesOn) {
    LoginServer server("");
    Open(server.Url("/login.cgi"));
    start_->StartBtnClick(true);
    WaitDialog dialog(wait_, false);
    GuiScript script;
    // The rectangle is handed over as a function, so it can be read after the button has been laid
    // out rather than here, before the first frame.
    script.Click([&dialog] { return dialog.AbortRect(); });
    // The program's loop: the window's events, the request's polling, a frame.
    bool answered = false;
    std::size_t step = 0;
    for (int round = 0; round < 2000 && !answered; ++round) {
        // Two rounds pass first, so the window has drawn two frames before any input reaches it.
        // After that one step of the script runs per round, with events, a poll and a frame
        // between one step and the next.
        if (round >= 2 && step < script.Steps()) script.RunStep(step++, dialog.Window());
        gui::DispatchDialogEvents({&dialog.Window()}, 0);
        answered = submit_->Poll();
        // No further frame is drawn once the request has ended.
        if (!answered) dialog.Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"エラー : Connection aborted on request"}));
}

// The body holds a well-formed start command with valid Base64, so reading it in spite of the 404
// would leave a trace in the calls or add a second box.
TEST_F(LoginFormsTest, AFailedAnswerShowsItsReasonPhrase) {
    LoginServer server(LoginAnswer("404 Not Found", "CMD_START,AAAA\r\n"));
    Open(server.Url("/login.cgi"));
    start_->StartBtnClick(true);
    ASSERT_TRUE(PollUntilAnswered());
    EXPECT_EQ(Shown(), (std::vector<std::string>{"エラー : Not Found"}));
    EXPECT_TRUE(calls_.empty()) << "the body of a failed answer is never read";
}

TEST_F(LoginFormsTest, AStartCommandJoinsTheGameServerItNames) {
    OpenSslCipher openssl;
    if (!openssl.Available()) GTEST_SKIP() << "libcrypto.so.3 not found";
    const std::string data = openssl.Encipher("127.0.0.1", kKeyText);
    // The message is quoted because it contains a comma; without the quotes it would be split into
    // two fields and only the first part shown.
    LoginServer server(LoginAnswer("200 OK", "CMD_MES,\"接続します, どうぞ\"\r\nCMD_START," + data + "\r\n"));
    Open(server.Url("/login.cgi"));
    start_->StartBtnClick(true);
    ASSERT_TRUE(PollUntilAnswered());
    EXPECT_EQ(Shown(), (std::vector<std::string>{"接続します, どうぞ"}))
        << "a start counts as valid data: no complaint after it";
    // The order is part of what is tested: the address has to be known before the session opens.
    EXPECT_EQ(calls_, (std::vector<std::string>{"Join 127.0.0.1:1944", "PreparePlay", "OpenSession"}));
    EXPECT_FALSE(start_->Visible());
    EXPECT_TRUE(errors_.empty());
}

// Runs each answer through the whole path of request, parsing, boxes and hooks, and compares every
// trace it leaves. The answers member holds the replies to yes/no questions in the order they are
// asked, and errors is only a count, so the wording of an error is left open.
TEST_F(LoginFormsTest, WhatTheAnswerAsksForIsCarriedOutInOrder) {
    OpenSslCipher openssl;
    if (!openssl.Available()) GTEST_SKIP() << "libcrypto.so.3 not found";
    struct Case {
        const char* what;
        std::string body;
        std::vector<bool> answers;
        std::vector<std::string> shown;
        std::vector<std::string> calls;
        std::vector<std::string> opened;
        std::size_t errors;
    };
    // In the first case this command stands behind the empty line. It would join a server if it
    // were read, so the empty list of calls proves that it is not.
    const std::string start = "CMD_START," + openssl.Encipher("192.168.10.20", kKeyText);
    const Case cases[] = {
        {"an empty line ends the answer", "CMD_MES,a\r\n\r\n" + start + "\r\n", {}, {"a"}, {}, {}, 0},
        {"nothing valid", "HELLO,there\r\n", {}, {"有効なデーターが含まれていません。"}, {}, {}, 0},
        {"an error message", "CMD_ERRMES,満員です\r\n", {}, {"満員です"}, {}, {}, 0},
        {"an input box", "CMD_INPUT,題,名前は？,名無し\r\n", {}, {}, {"Input 題|名前は？|名無し"}, {}, 0},
        // The question asks as the server put it; the address a yes opens stands under it.
        {"a page opened on yes",
         "CMD_URLOPEN,見ますか？,http://example.org/news\r\n",
         {true},
         {"見ますか？\nhttp://example.org/news"},
         {},
         {"http://example.org/news"},
         0},
        {"a page not opened on no",
         "CMD_URLOPEN,見ますか？,http://example.org/news\r\n",
         {false},
         {"見ますか？\nhttp://example.org/news"},
         {},
         {},
         0},
        {"only web pages are opened",
         "CMD_URLOPEN,見ますか？,file:///etc/passwd\r\n",
         {true},
         {"見ますか？\nfile:///etc/passwd"},
         {},
         {},
         1},
        {"an address that would steer the terminal shows its controls as marks",
         "CMD_URLOPEN,\"見ますか？\",\"http://example.org/\x1b[2J\x07news\"\r\n",
         {false},
         {"見ますか？\nhttp://example.org/?[2J?news"},
         {},
         {},
         0},
        {"a short line stops the answer", "CMD_MES,a\r\nCMD_INPUT,題\r\nCMD_MES,b\r\n", {}, {"a"}, {}, {}, 1},
        {"server data that is not Base64", "CMD_START,abc\r\n", {}, {}, {}, {}, 1},
        {"an address that cannot be one",
         "CMD_START," + openssl.Encipher("10.0.0.1", kKeyText) + "\r\n",
         {},
         {"受信データが正しくありません。"},
         {"Terminate 1"},
         {},
         0},
        {"a start alone", start + "\r\n", {}, {}, {"Join 192.168.10.20:1944", "PreparePlay", "OpenSession"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginServer server(LoginAnswer("200 OK", c.body));
        calls_.clear();
        errors_.clear();
        // The opener appends, so the lines of the case before would otherwise be counted again.
        fs::remove(folder_ / "opened.txt");
        // The boxes of this case only.
        boxes_ = std::make_unique<HeadlessMessageBoxes>(out_);
        // The replies must be queued before the click, as the question is asked during the polling
        // and nobody is there to answer it.
        for (bool a : c.answers) boxes_->QueueAnswer(a);
        Open(server.Url("/login.cgi"));
        start_->StartBtnClick(true);
        ASSERT_TRUE(PollUntilAnswered());
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(errors_.size(), c.errors);
        // The opener is a process of its own; its line is certain to be in the file only after it
        // has ended.
        shell_->WaitForAll();
        std::vector<std::string> opened;
        // When nothing was opened the file does not exist. The stream then fails at once and the
        // list stays empty, which is what those cases expect.
        std::ifstream in(folder_ / "opened.txt");
        for (std::string line; std::getline(in, line);) opened.push_back(line);
        EXPECT_EQ(opened, c.opened);
    }
}

// Sends answers that succeed and answers that fail, since an error message is a likely place for a
// key to slip into. The boxes are not replaced between rounds, so the checks after the loop cover
// the output of all four.
TEST_F(LoginFormsTest, TheKeyIsNeverShownOrLogged) {
    OpenSslCipher openssl;
    if (!openssl.Available()) GTEST_SKIP() << "libcrypto.so.3 not found";
    const std::string answers[] = {
        "CMD_START," + openssl.Encipher("127.0.0.1", kKeyText) + "\r\n",
        "CMD_START,!!!!\r\n",
        "CMD_START," + openssl.Encipher("1.2.3.4", kKeyText) + "\r\n",
        "CMD_START\r\n",
    };
    for (const std::string& answer : answers) {
        LoginServer server(LoginAnswer("200 OK", answer));
        Open(server.Url("/login.cgi"));
        start_->StartBtnClick(true);
        ASSERT_TRUE(PollUntilAnswered());
        EXPECT_EQ(server.Request().find(kKeyText), std::string::npos);
    }
    EXPECT_EQ(out_.str().find(kKeyText), std::string::npos) << out_.str();
    for (const auto& e : errors_) EXPECT_EQ(e.find(kKeyText), std::string::npos) << e;
    for (const auto& box : boxes_->History()) EXPECT_EQ(box.text.find(kKeyText), std::string::npos) << box.text;
    // Without this the loop over errors_ could pass simply because there was nothing in it.
    EXPECT_FALSE(errors_.empty()) << "the bad answers did reach the error handler";
}

TEST(WaitDialogTest, APictureOfTheWaitWindow) {
    TWaitForm form;
    form.FormCreate();
    WaitDialog dialog(form, false);
    // Capturing has to be on before the frames are drawn, as the picture is taken from them.
    dialog.Window().SetCapture(true);
    for (int i = 0; i < 3; ++i) dialog.Frame();
    dialog.Window().SaveCapturedPng(fs::path(KV_DATA_DIR) / "wait_dialog.png");
    const GuiPixels& pixels = dialog.Window().CapturedFrame();
    // These are assertions, not expectations, because the loops below read fixed positions up to x
    // 119 and y 25 and must not run on a smaller picture.
    ASSERT_EQ(pixels.Width, 311);
    ASSERT_EQ(pixels.Height, 75);
    // "通信中....." in navy on the top line; the Abort button below the note.
    int navy = 0;
    for (int y = 8; y < 26; ++y)
        for (int x = 10; x < 120; ++x) {
            // The glyphs' edges are blended into the face: navy is blue well above red and green.
            const std::uint32_t p = pixels.At(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // Blue has to lead both other channels by more than 40. A pure navy of 0, 0, 128
            // counts; a grey, with its three channels equal, does not, whatever its brightness.
            navy += b > r + 40 && b > g + 40;
        }
    EXPECT_GT(navy, 40);
    const GuiRect abort = dialog.AbortRect();
    // The counted text ends at y 25, so a button starting below 40 cannot overlap it, and its
    // lower edge must still lie within the height of 75.
    EXPECT_GT(abort.Y, 40.0f);
    EXPECT_LE(abort.Y + abort.Height, 75.0f);
}

TEST_F(LoginFormsTest, TheInputBoxTakesTypedText) {
    GuiScript script;
    script.Type("こんにちは").Wait(1).Press(GuiKey::Enter);
    // The default answer comes selected, so typing replaces it.
    const InputBoxResult typed = RunInputBox("題", "名前は？", "名無し", &script);
    EXPECT_TRUE(typed.accepted);
    EXPECT_EQ(typed.text, "こんにちは");
    GuiScript enter;
    enter.Press(GuiKey::Enter);
    const InputBoxResult kept = RunInputBox("題", "名前は？", "名無し", &enter);
    EXPECT_TRUE(kept.accepted);
    EXPECT_EQ(kept.text, "名無し");
    GuiScript cancel;
    cancel.Press(GuiKey::Escape);
    // After Escape only the flag is checked; what the text holds then is left open.
    EXPECT_FALSE(RunInputBox("題", "名前は？", "", &cancel).accepted);
}


// ---- the program ----

std::uint16_t FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// A file that cannot be opened gives an empty string, not an error.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the log afresh every 20 ms until a line ends in the given text or the time is up. Only the
// end is compared, so whatever stands before it does not matter, and lines written before the call
// count too. The steady clock keeps the limit right if the system time is changed.
bool AwaitLogLine(const test::ProgramFolder& folder, const std::string& tail, int timeoutMs = test::kPatienceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : folder.LogLines())
            if (test::EndsWith(line, tail)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The login's settings for the runs started while it lives, through the environment.
class LoginEnvironment {
public:
    // A child process copies the environment when it starts, so an object of this class needs to
    // live only until Start returns. Variables that are already set are overwritten.
    explicit LoginEnvironment(const std::string& url) {
        setenv("KORVASTEL_LOGIN_URL", url.c_str(), 1);
        setenv("KORVASTEL_LOGIN_AGENT", kAgent, 1);
        setenv("KORVASTEL_LOGIN_KEY", kKeyText, 1);
    }
    // Removes the variables and does not bring back values they had before.
    ~LoginEnvironment() {
        for (const char* v : {"KORVASTEL_LOGIN_URL", "KORVASTEL_LOGIN_AGENT", "KORVASTEL_LOGIN_KEY"}) unsetenv(v);
    }
};

TEST(LoginProgramTest, AHeadlessLoginJoinsTheHostTheServerNames) {
    OpenSslCipher openssl;
    if (!openssl.Available()) GTEST_SKIP() << "libcrypto.so.3 not found";
    const std::string port = std::to_string(FreePort());
    test::ProgramFolder host("host"), joiner("joiner");
    // At 5 ms a tick the host's 100000 ticks last over eight minutes and the joiner's 200 about
    // one second, so the host is still there when the joiner ends. The test stops it by signal.
    const pid_t hostPid = host.Start({"--host", "--port", port, "--unit", "3", "--tick-ms", "5", "--ticks", "100000"},
                                     "Hana");
    // The joiner may only start once the host's session exists, and the host's own login line
    // shows that it does.
    ASSERT_TRUE(AwaitLogLine(host, "  Hana さんがログインしました。")) << host.Output();

    LoginServer server(LoginAnswer("200 OK", "CMD_START," + openssl.Encipher("127.0.0.1", kKeyText) + "\r\n"));
    pid_t joinerPid = 0;
    {
        LoginEnvironment login(server.Url("/login.cgi"));
        // The game server's port is 1944; --port puts the test's host in its place.
        joinerPid = joiner.Start({"--login", "--port", port, "--unit", "3", "--tick-ms", "5", "--ticks", "200"},
                                 "Ichiro");
    }
    // The result is kept and checked later, so a joiner that never arrives does not end the test
    // before both processes have been stopped and waited for.
    const bool joined = AwaitLogLine(host, "  Ichiro さんがログインしました。");
    EXPECT_EQ(test::Wait(joinerPid), 0) << joiner.Output();
    kill(hostPid, SIGTERM);
    test::Wait(hostPid);
    EXPECT_TRUE(joined) << joiner.Output();
    // The name is "Ichiro" with each letter as its byte in hex. The field after it is part of the
    // search so that nothing can follow the name unnoticed.
    EXPECT_TRUE(server.Request().find("name=%49%63%68%69%72%6F&version=") != std::string::npos) << server.Request();
    // The joiner saw the host in the session it was sent to.
    bool sawHost = false;
    for (const std::string& line : joiner.LogLines())
        sawHost = sawHost || test::EndsWith(line, "  Ichiro さんがログインしました。");
    EXPECT_TRUE(sawHost);
    for (const std::string& text : {joiner.Output(), FileText(joiner.File("ERRORS.LOG")),
                                    FileText(joiner.File("netplay.log")), FileText(joiner.File("Korvastel.ini"))})
        EXPECT_EQ(text.find(kKeyText), std::string::npos) << text;
}

// With nobody to press a button, the refusal has to show in three ways: exit status 1, the reason
// phrase in the output, and a log without a single line. The tick limit is there so that a run
// which did start would also end.
TEST(LoginProgramTest, AHeadlessLoginThatIsRefusedEndsTheRun) {
    LoginServer server(LoginAnswer("403 Forbidden", ""));
    test::ProgramFolder folder;
    pid_t pid = 0;
    {
        LoginEnvironment login(server.Url("/login.cgi"));
        pid = folder.Start({"--login", "--ticks", "50"});
    }
    EXPECT_EQ(test::Wait(pid), 1) << folder.Output();
    EXPECT_NE(folder.Output().find("エラー : Forbidden"), std::string::npos) << folder.Output();
    EXPECT_TRUE(folder.LogLines().empty()) << "play never started";
}

}  // namespace
}  // namespace kv
