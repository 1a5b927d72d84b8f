// The login exchange with the game's web server, without its windows: the request body, the
// reading of the answer, and the decoding of the game server's address the answer carries.
//
// The program posts the player's name and its version string to the login address; the server
// answers with lines of comma-separated fields, each line one command: show a message, ask for
// input, offer a web page, or start play against a game server. That server's address comes
// Base64-encoded and enciphered with Blowfish under a key made from a key text both sides share.
// The windows run what these functions decide.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace kv {

struct LoginSettings;

// Sent with every login, so the server can tell which game is asking.
inline constexpr std::string_view LoginVersion = "zolmera_net12";
inline constexpr std::uint16_t GameServerPort = 1944;

// The game's own texts.
inline constexpr std::string_view LoginErrorPrefix = "エラー : ";
inline constexpr std::string_view LoginNoValidData = "有効なデーターが含まれていません。";
inline constexpr std::string_view LoginBadServerData = "受信データが正しくありません。";
inline constexpr std::string_view LoginNeedPlayerName = "プレイヤー名を入力して下さい。";
inline constexpr std::string_view LoginAskConnected =
    "インターネットに接続していますか？（していない場合は「いいえ」を選択し、接続してから再試行して下さい。）";

// Raised for an answer the login cannot act on: server data that is not Base64, a command line
// with too few fields, a missing key. Its text never contains the key.
class LoginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A form value as the server reads it, over CP932 bytes: a space becomes "+", each ASCII
// letter "%" and its two upper-case hexadecimal digits, every other byte stays as it is.
std::string EncodeFormValue(std::string_view cp932);
// Every "&" byte becomes the full-width "＆" (81 95), so a name cannot end its own field.
std::string ReplaceAmpersand(std::string_view cp932);
// The login request's body: "name=" + the encoded name + "&version=" + the encoded version.
std::string BuildLoginBody(std::string_view playerNameUtf8);
// The whole POST: the login address, the agent name and that body.
HttpRequest BuildLoginRequest(const LoginSettings& login, std::string_view playerNameUtf8);

// The answer's body as text lines (CR LF, LF or CR end a line; a line end at the very end
// opens no further line), converted from CP932.
std::vector<std::string> SplitAnswerLines(std::string_view cp932Body);
// The lines the answer is handled as: the body's lines, or for a failed request the single
// error line that shows "エラー : " and the reason; each made safe (SafeText), as all
// that the login shows, prints or logs comes from here.
std::vector<std::string> LoginAnswerLines(const HttpAnswer& answer);
// One line's fields. A field starting with a double quote ends at the next double quote that
// is followed by a comma or ends the line, and loses its quotes; any other field ends at the
// next comma. There is no escape, and a comma ending the line opens no empty last field, so an
// empty line has no fields at all.
std::vector<std::string> SplitAnswerFields(std::string_view line);

// One command of the answer, with exactly the fields it uses.
enum class LoginCommand {
    lcMessage,       // "CMD_MES": args[0] text; an information box, then the login window's result is OK
    lcErrorMessage,  // "CMD_ERRMES": args[0] text; an error box
    lcInput,         // "CMD_INPUT": args[0] caption, [1] prompt, [2] default; the answer is discarded
    lcUrlOpen,       // "CMD_URLOPEN": args[0] question, [1] address; open it on Yes
    lcStart,         // "CMD_START": args[0] server data; StartWithServerAddress
};

struct LoginAction {
    LoginCommand command;
    std::vector<std::string> args;
};

// What the answer asks for, in the order the window code must carry it out. Lines are read
// until the first empty one; a line with an unknown command does nothing.
struct LoginAnswerPlan {
    std::vector<LoginAction> actions;
    // A line with fewer fields than its command reads: the actions before it are carried
    // out, then this error goes to the program's error handler, and nothing else happens.
    std::optional<std::string> failure;
    // When neither a failure nor any command was found: the error box LoginNoValidData.
    bool showNoValidData = false;
};
LoginAnswerPlan HandleLoginAnswer(const std::vector<std::string>& lines);

// The address text enciphered in the server data: the key is the SHA-1 digest of the key
// text (a 160-bit Blowfish key), the initial vector the Blowfish encryption of eight 0xFF
// bytes under it, and the Base64-decoded data is deciphered in 8-bit cipher feedback.
// Throws LoginError "Base64: Incorrect string format" for data that is not Base64.
std::string DecodeServerData(std::string_view serverData, std::string_view keyText);

// Where StartWithServerAddress goes: the decoded address and the game server's port, or, for
// an address that is no dotted address (its 4th character is not "."), nothing: the start-up
// dialog then says LoginBadServerData and ends the program. Throws LoginError for data that is
// not Base64 and for an empty key text (the error handler logs it; play does not start).
struct GameServerAddress {
    std::string host;
    std::uint16_t port = GameServerPort;
};
std::optional<GameServerAddress> DecideServerStart(std::string_view serverData, std::string_view keyText);

}  // namespace kv
