/*
 * Checks the login's parts without a network: the form body that goes out, the answer that comes
 * back, and the enciphered server address within it. Answers built by hand go through
 * LoginAnswerLines, which yields lines of text, and HandleLoginAnswer, which turns them into a
 * list of actions without carrying them out. For the server data the tests play the sender:
 * EncryptServerData makes it from a block cipher and a hash supplied by Crypto++ or OpenSSL, and
 * DecodeServerData and DecideServerStart must get the address back or refuse it. The tests share
 * only constants and helper functions, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cryptopp/blowfish.h>
#include <cryptopp/sha.h>
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/login.h"
#include "frontend/settings.h"

namespace kv {
namespace {

using Strings = std::vector<std::string>;

TEST(LoginFormTest, EncodesValuesByteByByte) {
    struct Case {
        const char* what;
        std::string cp932;
        std::string encoded;
    };
    // The cases together show the rule: ASCII letters become a percent sign and two hex digits, a
    // space becomes '+', and all other bytes pass as they are. It does not look at character
    // pairs, so in 83 41 the second byte is taken for the letter A and becomes %41.
    const Case cases[] = {
        {"letters, ampersand, space", "A&B c", "%41\x81\x95%42+%63"},
        {"the version", "zolmera_net12", "%7A%6F%6C%6D%65%72%61_%6E%65%7412"},
        {"'=' and '+' pass unchanged", "a=b+c", "%61=%62+%63"},
        {"digits and punctuation", "0-9._~%/!", "0-9._~%/!"},
        {"a CP932 pair", "\x94\xB9", "\x94\xB9"},                         // 隼
        {"a pair whose second byte is a letter", "\x83\x41", "\x83%41"},  // ア: the rule goes by bytes
        {"full-width ampersand stays", "\x81\x95", "\x81\x95"},
        {"half-width kana", "\xB2\xDD", "\xB2\xDD"},
        {"two spaces", "  ", "++"},
        {"empty", "", ""},
    };
    // The order matters: the ampersand is replaced first, and the two bytes 81 95 that take its
    // place then pass the encoding unchanged. A plain '&' would pass too and split the form field.
    for (const Case& c : cases) EXPECT_EQ(EncodeFormValue(ReplaceAmpersand(c.cp932)), c.encoded) << c.what;
    // Each ampersand grows from one byte to two, so neighbouring ones must not swallow each other:
    // 4 bytes go in and 7 come out.
    EXPECT_EQ(ReplaceAmpersand("&&x&"), "\x81\x95\x81\x95x\x81\x95");
}

TEST(LoginFormTest, BuildsTheRequestBody) {
    const std::string version = "&version=%7A%6F%6C%6D%65%72%61_%6E%65%7412";
    EXPECT_EQ(BuildLoginBody("A&B c"), "name=%41\x81\x95%42+%63" + version);
    // An empty name still sends its field, with nothing after the equals sign.
    EXPECT_EQ(BuildLoginBody(""), "name=" + version);
    // The name is held as UTF-8 and goes out as CP932.
    EXPECT_EQ(BuildLoginBody("隼＆x"), "name=\x94\xB9\x81\x95%78" + version);

    LoginSettings login;
    login.url = "http://127.0.0.1:9/login";
    login.agent = "12345678";
    login.key = "not sent";
    // This only puts the request together; nothing is sent, so no server has to listen at the
    // address.
    const HttpRequest request = BuildLoginRequest(login, "A&B c");
    EXPECT_EQ(request.url, login.url);
    EXPECT_EQ(request.agent, "12345678");
    EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, BuildLoginBody("A&B c"));
    // The key is for reading the answer and has no place in what is sent.
    EXPECT_EQ(request.body.find("not sent"), std::string::npos);
}

TEST(LoginAnswerTest, SplitsLinesIntoFields) {
    struct Case {
        std::string line;
        Strings fields;
    };
    // An empty line has no fields, while a lone comma has one empty field, because a comma ends
    // the field before it. Blanks are kept, not trimmed. In "a"b",c the second quote is followed
    // by b and so belongs to the text; the third is followed by a comma and closes the field.
    const Case cases[] = {
        {"", {}},
        {"CMD_MES,hello", {"CMD_MES", "hello"}},
        {"CMD_MES,hello,", {"CMD_MES", "hello"}},       // a final comma opens no field
        {"CMD_MES,hello,,", {"CMD_MES", "hello", ""}},  // but a comma before it does
        {",", {""}},
        {"a,,b", {"a", "", "b"}},
        {"CMD_MES,\"a, b\",c", {"CMD_MES", "a, b", "c"}},
        {"\"x\"", {"x"}},
        {"\"\"", {""}},
        {"\"a\"b\",c", {"a\"b", "c"}},  // no escapes: only a quote before a comma or the end closes
        {"\"a\"\"b\"", {"a\"\"b"}},
        {"\"open, to the end", {"open, to the end"}},
        {"\"", {""}},
        {"a\"b,c", {"a\"b", "c"}},  // a quote inside an unquoted field is plain text
        {" x , y ", {" x ", " y "}},
        {"CMD_INPUT,タイトル,名前は？,隼", {"CMD_INPUT", "タイトル", "名前は？", "隼"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitAnswerFields(c.line), c.fields) << c.line;
}

TEST(LoginAnswerTest, SplitsTheBodyIntoLines) {
    struct Case {
        std::string body;
        Strings lines;
    };
    // CR LF, LF and CR each end a line, and CR LF counts as one break, not two. A break at the
    // very end opens no further line, so "a\r\n" gives one line, while "a\r\n\r\n" gives a second,
    // empty one. That empty line matters later, as it ends the answer.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\n\nb\rc\r\n", {"a", "", "b", "c"}},
        {"CMD_MES,\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", {"CMD_MES,こんにちは"}},  // from CP932
    };
    for (const Case& c : cases) EXPECT_EQ(SplitAnswerLines(c.body), c.lines) << c.body;
}

TEST(LoginAnswerTest, RunsCommandsUpToTheFirstEmptyLine) {
    // The start command behind the empty line is complete and would become a second action if it
    // were read. The arguments of an action leave out the command's own name.
    const LoginAnswerPlan plan = HandleLoginAnswer({"CMD_MES,Welcome", "", "CMD_START,AAAA"});
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].command, LoginCommand::lcMessage);
    EXPECT_EQ(plan.actions[0].args, Strings{"Welcome"});
    EXPECT_FALSE(plan.failure);
    EXPECT_FALSE(plan.showNoValidData);
}

// The flag for "no valid data" is set in exactly those cases that yield no action. Unknown
// commands are skipped rather than treated as failures, even without any fields, and names are
// matched with their case, so "cmd_mes" is unknown.
TEST(LoginAnswerTest, TakesEachCommandsFieldsAndCountsValidData) {
    struct Case {
        const char* what;
        Strings lines;
        std::vector<LoginCommand> commands;
        bool noValidData;
    };
    using enum LoginCommand;
    const Case cases[] = {
        {"every command",
         {"CMD_MES,m", "CMD_ERRMES,e", "CMD_INPUT,c,p,d", "CMD_URLOPEN,q,http://x/", "CMD_START,s"},
         {lcMessage, lcErrorMessage, lcInput, lcUrlOpen, lcStart},
         false},
        // Starting play is an answer understood: no "no valid data" box after it.
        {"start alone", {"CMD_START,AAAA"}, {lcStart}, false},
        {"unknown commands only", {"HELLO,x", "cmd_mes,lower case"}, {}, true},
        {"unknown lines are skipped", {"HELLO", "CMD_ERRMES,e"}, {lcErrorMessage}, false},
        {"nothing at all", {}, {}, true},
        {"an empty first line", {"", "CMD_MES,m"}, {}, true},
    };
    for (const Case& c : cases) {
        const LoginAnswerPlan plan = HandleLoginAnswer(c.lines);
        std::vector<LoginCommand> commands;
        for (const LoginAction& a : plan.actions) commands.push_back(a.command);
        EXPECT_EQ(commands, c.commands) << c.what;
        EXPECT_EQ(plan.showNoValidData, c.noValidData) << c.what;
        EXPECT_FALSE(plan.failure) << c.what;
    }
    // Fields beyond those a command takes are dropped: "extra" would be the fourth argument of an
    // input box, which has three.
    const LoginAnswerPlan plan = HandleLoginAnswer(
        {"CMD_INPUT,cap,prompt,default,extra", "CMD_URLOPEN,Open?,http://a/"});
    ASSERT_EQ(plan.actions.size(), 2u);
    EXPECT_EQ(plan.actions[0].args, (Strings{"cap", "prompt", "default"}));
    EXPECT_EQ(plan.actions[1].args, (Strings{"Open?", "http://a/"}));
}

TEST(LoginAnswerTest, AShortLineStopsTheAnswerWithAnError) {
    // What came before the short line is still carried out; the line itself and everything after
    // it are not. The failure names the command, and the box about missing data stays away, so the
    // user gets one complaint and not two.
    const LoginAnswerPlan plan = HandleLoginAnswer({"CMD_MES,first", "CMD_URLOPEN,only a question", "CMD_MES,never"});
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].args, Strings{"first"});
    ASSERT_TRUE(plan.failure);
    EXPECT_NE(plan.failure->find("CMD_URLOPEN"), std::string::npos) << *plan.failure;
    EXPECT_FALSE(plan.showNoValidData);

    // "CMD_START," is as short as "CMD_START", because a final comma opens no field. An input box
    // needs three arguments, so two are refused instead of being filled up with a default.
    for (const char* line : {"CMD_START", "CMD_MES", "CMD_INPUT,a,b", "CMD_START,"}) {
        const LoginAnswerPlan p = HandleLoginAnswer({line});
        EXPECT_TRUE(p.failure) << line;
        EXPECT_TRUE(p.actions.empty()) << line;
    }
}

TEST(LoginAnswerTest, AFailedRequestBecomesOneErrorLine) {
    struct Case {
        std::string reason;
        std::string shown;
    };
    // The reason travels as a quoted field of an error command, and such fields have no escapes.
    // The text "refused", followed by a comma would close the field early, so double quotes become
    // single ones; commas may stay, as the field is quoted.
    const Case cases[] = {
        {"Not Found", "エラー : Not Found"},
        {"Connection aborted on request", "エラー : Connection aborted on request"},
        // Connection errors carry commas and even quotes; the message stays whole.
        {"Failed to connect to 127.0.0.1 port 9, after 0 ms: \"refused\",",
         "エラー : Failed to connect to 127.0.0.1 "
         "port 9, after 0 ms: 'refused',"},
    };
    for (const Case& c : cases) {
        HttpAnswer failed;
        failed.reasonPhrase = c.reason;
        failed.body = "CMD_START,AAAA";  // never read from a failed request
        // Goes through both steps, so it also proves that the line made from the reason can be
        // split again into a single argument.
        const LoginAnswerPlan plan = HandleLoginAnswer(LoginAnswerLines(failed));
        ASSERT_EQ(plan.actions.size(), 1u) << c.reason;
        EXPECT_EQ(plan.actions[0].command, LoginCommand::lcErrorMessage);
        EXPECT_EQ(plan.actions[0].args, Strings{c.shown});
    }
    // When ok is set the lines come from the body alone and the reason phrase plays no part.
    HttpAnswer answered;
    answered.ok = true;
    answered.body = "CMD_MES,a\r\nCMD_MES,b\r\n";
    EXPECT_EQ(LoginAnswerLines(answered), (Strings{"CMD_MES,a", "CMD_MES,b"}));
}

// Whatever the server sends, no escape of its own reaches a message box, standard error or
// the error log: every line the login handles is made safe first.
TEST(LoginAnswerTest, TheServersTextsComeInSafe) {
    HttpAnswer answered;
    answered.ok = true;
    answered.body = "CMD_MES,\x1b]0;pwned\x07hello\x1b[2J\r\nCMD_ERRMES,\x7f\x81";
    // Control characters, 7F among them, become '?'. The byte 81 begins a CP932 pair but has no
    // second byte here, so it turns into the replacement character U+FFFD. Printable remains such
    // as "[2J" stay, since without the escape before them they are plain text.
    EXPECT_EQ(LoginAnswerLines(answered), (Strings{"CMD_MES,?]0;pwned?hello?[2J", "CMD_ERRMES,?\uFFFD"}));
    HttpAnswer failed;
    // The reason phrase comes from the server just as the body does, so the same treatment is
    // expected on the failure path.
    failed.reasonPhrase = "Bad\x1b[31m\x07\xFF";
    EXPECT_EQ(LoginAnswerLines(failed), Strings{"CMD_ERRMES,\"エラー : Bad?[31m?\uFFFD\""});
}

// The sender's side of the server data, written out from the steps as documented, over a
// Blowfish block function and a SHA-1 given by the test: CFB-8 by hand, Base64 by hand.
struct CipherParts {
    // The 20 bytes of the digest are used as the Blowfish key directly, which is why the block
    // function below takes a key of that size.
    std::function<std::array<std::uint8_t, 20>(const std::string&)> sha1;
    // Encrypts one 8-byte block under a 20-byte key.
    std::function<std::array<std::uint8_t, 8>(const std::array<std::uint8_t, 20>&, const std::array<std::uint8_t, 8>&)>
        blowfish;
};

// Fills a last short group with zero bits and marks it with '='. Two bytes, "ab" (61 62), form the
// group 616200, whose indexes 24, 22 and 8 give "YWI", followed by one '='.
std::string Base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = 0;
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t j = 0; j < 3; ++j) {
            group = group << 8 | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? alphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

// Enciphers one character at a time, so the cipher is as long as the address and an empty address
// gives an empty string. The initial vector comes from the key alone and is not put in front of
// the data.
std::string EncryptServerData(const CipherParts& parts, const std::string& address, const std::string& keyText) {
    const auto key = parts.sha1(keyText);
    std::array<std::uint8_t, 8> shift{};
    shift.fill(0xFF);
    shift = parts.blowfish(key, shift);  // the initial vector
    std::string cipher;
    for (char plain : address) {
        // A whole block is encrypted for one byte of the result. It must happen before the
        // register is shifted, or this byte would be mixed with the wrong block.
        const auto out = parts.blowfish(key, shift);
        const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(plain) ^ out[0]);
        std::copy(shift.begin() + 1, shift.end(), shift.begin());
        shift[7] = c;
        cipher += static_cast<char>(c);
    }
    return Base64(cipher);
}

// The functions returned here hold no state, so they may outlive everything around them, unlike
// those of OpenSslParts.
CipherParts CryptoPPParts() {
    CipherParts parts;
    parts.sha1 = [](const std::string& text) {
        std::array<std::uint8_t, 20> digest{};
        CryptoPP::SHA1().CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                         text.size());
        return digest;
    };
    parts.blowfish = [](const std::array<std::uint8_t, 20>& key, const std::array<std::uint8_t, 8>& block) {
        std::array<std::uint8_t, 8> out{};
        // The key schedule is built again for every block, which costs time but keeps the function
        // a plain mapping from key and block to result.
        CryptoPP::Blowfish::Encryption(key.data(), key.size()).ProcessBlock(block.data(), out.data());
        return out;
    };
    return parts;
}

// OpenSSL's Blowfish, a second implementation, reached at run time so the tests need no
// extra link: libcurl already brings the library onto every machine that builds the game.
class OpenSslParts {
public:
    // Failure shows only as null pointers, whether the library or a single function is missing, so
    // a test asks Available() and skips itself if need be.
    OpenSslParts() {
        library_ = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library_) return;
        setKey_ = reinterpret_cast<SetKey>(dlsym(library_, "BF_set_key"));
        ecb_ = reinterpret_cast<Ecb>(dlsym(library_, "BF_ecb_encrypt"));
        sha1_ = reinterpret_cast<Sha1>(dlsym(library_, "SHA1"));
    }
    ~OpenSslParts() {
        if (library_) dlclose(library_);
    }
    bool Available() const { return setKey_ && ecb_ && sha1_; }

    // The functions returned keep a pointer to this object and call into its library, so the
    // object must outlive them. They do not check the pointers; Available() has to be true before
    // they are called.
    CipherParts Parts() const {
        CipherParts parts;
        parts.sha1 = [this](const std::string& text) {
            std::array<std::uint8_t, 20> digest{};
            sha1_(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
            return digest;
        };
        parts.blowfish = [this](const std::array<std::uint8_t, 20>& key, const std::array<std::uint8_t, 8>& block) {
            // BF_KEY is 18 + 1024 32-bit words; this is comfortably larger.
            alignas(16) std::array<unsigned char, 8192> schedule{};
            setKey_(schedule.data(), static_cast<int>(key.size()), key.data());
            std::array<std::uint8_t, 8> out{};
            // The 1 asks for encryption, the direction CFB needs here.
            ecb_(block.data(), out.data(), schedule.data(), 1);
            return out;
        };
        return parts;
    }

private:
    using SetKey = void (*)(void*, int, const unsigned char*);
    using Ecb = void (*)(const unsigned char*, unsigned char*, const void*, int);
    using Sha1 = unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*);
    void* library_ = nullptr;
    SetKey setKey_ = nullptr;
    Ecb ecb_ = nullptr;
    Sha1 sha1_ = nullptr;
};

const char* const kKeyText = "3141592653";

TEST(ServerDataTest, DecodesWhatTheServerEnciphered) {
    // The first address has 15 characters, more than the 8 bytes of the register, so the last ones
    // are enciphered from a register filled with cipher bytes only. The last two try a single byte
    // and none at all.
    const std::string addresses[] = {"192.168.100.200", "127.0.0.1", "x", ""};
    for (const std::string& address : addresses) {
        const std::string data = EncryptServerData(CryptoPPParts(), address, kKeyText);
        EXPECT_EQ(DecodeServerData(data, kKeyText), address) << data;
    }
}

TEST(ServerDataTest, DecodesWhatASecondBlowfishEnciphered) {
    OpenSslParts openssl;
    if (!openssl.Available()) GTEST_SKIP() << "libcrypto.so.3 not found";
    const std::string data = EncryptServerData(openssl.Parts(), "203.0.113.7", kKeyText);
    // Both calls run the same CFB-8 code, so equal results mean that the two libraries agree on
    // SHA-1 and Blowfish. Only then does the decoding below say something about the game's own
    // cipher.
    EXPECT_EQ(data, EncryptServerData(CryptoPPParts(), "203.0.113.7", kKeyText));
    EXPECT_EQ(DecodeServerData(data, kKeyText), "203.0.113.7");
}

TEST(ServerDataTest, RefusesDataThatIsNotBase64) {
    // The list covers lengths that are no multiple of four, a character outside the alphabet, '='
    // in places where no padding can stand, and blanks or line breaks around good data. The last
    // entry has four bytes, so it is refused for its non-ASCII bytes and not for its length.
    const char* bad[] = {"abc",      "abcde",           "ab$d", "a===", "=abc", "ab=c", " abc", "abc\n", "YWJj\r\n",
                         "YW==YW==", "\xE3\x81\x82\x41"};
    for (const char* data : bad) {
        try {
            // A try block is used because the exact message is checked as well as the type of the
            // exception.
            DecodeServerData(data, kKeyText);
            ADD_FAILURE() << "accepted " << data;
        } catch (const LoginError& e) {
            EXPECT_STREQ(e.what(), "Base64: Incorrect string format");
        }
        EXPECT_THROW(DecideServerStart(data, kKeyText), LoginError) << data;
    }
    // Four characters give three bytes less one for each '=', hence sizes 1 and 2. Only the size
    // is compared, as these bytes were never enciphered and decode to nothing meaningful.
    EXPECT_EQ(DecodeServerData("", kKeyText), "");
    EXPECT_EQ(DecodeServerData("YQ==", kKeyText).size(), 1u);
    EXPECT_EQ(DecodeServerData("YWI=", kKeyText).size(), 2u);
}

TEST(ServerDataTest, OnlyADottedAddressStartsPlayOnPort1944) {
    struct Case {
        std::string address;
        bool starts;
    };
    const Case cases[] = {
        {"192.168.0.1", true},
        {"127.0.0.1", true},
        {"abc.example", true},  // only the 4th character is checked
        {"10.0.0.1", false},
        {"1921.68.0.1", false},
        {"192", false},
        {"", false},
        {"192.168.0.1 ", false},
        {"192.168.0.1\n", false},
        {std::string("192.\0.0.1", 9), false},
    };
    for (const Case& c : cases) {
        // Data that decodes to an unsuitable address gives an empty result, not an exception;
        // exceptions are for data that cannot be decoded.
        const auto start = DecideServerStart(EncryptServerData(CryptoPPParts(), c.address, kKeyText), kKeyText);
        EXPECT_EQ(start.has_value(), c.starts) << c.address;
        if (start) {
            EXPECT_EQ(start->host, c.address);
            EXPECT_EQ(start->port, 1944);
        }
    }
}

TEST(ServerDataTest, AWrongKeyOrGarbageNeverStartsPlay) {
    const std::string data = EncryptServerData(CryptoPPParts(), "192.168.0.1", kKeyText);
    // The data is valid Base64 whatever the key, and this cipher has no check of its own, so a
    // wrong key is not noticed while decoding. It shows only because the text that comes out is no
    // acceptable address.
    EXPECT_FALSE(DecideServerStart(data, "2718281828"));
    EXPECT_THROW(DecideServerStart(data, ""), LoginError);  // no key configured
    // Base64 of every length with bytes of every value: decoding must end cleanly, and what
    // comes out is never an address with blanks or control bytes in it.
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        // As 151 is odd, the first 256 rounds give 256 different values, beginning 7, 158, 53, so
        // every byte value occurs. The string grows by one byte a round, which takes it through
        // all lengths from 1 to 300 and every kind of padding.
        bytes += static_cast<char>((i * 151 + 7) & 0xFF);
        const std::string garbage = Base64(bytes);
        EXPECT_EQ(DecodeServerData(garbage, kKeyText).size(), bytes.size());
        // Garbage may by chance have a dot in the fourth place, so a start is not forbidden here;
        // what must hold is that the host has no blanks or control bytes. The cast matters because
        // char may be signed, and bytes from 80 up would then compare as negative.
        if (const auto start = DecideServerStart(garbage, kKeyText)) {
            EXPECT_EQ(start->host[3], '.');
            for (char ch : start->host) EXPECT_GT(static_cast<unsigned char>(ch), 0x20);
        }
    }
}

}  // namespace
}  // namespace kv
