/*
 * Encodes, decodes and exchanges the UDP datagrams by which hosted games are found on the local
 * network. A finder sends a query with a random nonce to a set of target addresses; a responder
 * decodes it, checks its rate limit, asks its callback for the game and answers the sender with
 * the same nonce. The finder drops answers whose nonce is not among its recent ones, merges the
 * rest into one entry per game and forgets games gone silent. Both sides use non-blocking sockets
 * and take datagrams in only inside Poll, so their owner has to keep calling it.
 */
#include "platform/lan_discovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <asio.hpp>
#include <map>
#include <random>
#include <string_view>

#include "platform/utf8.h"

namespace kv {

namespace lanwire {

namespace {

// Builds a datagram field by field, numbers low byte first. The order of calls is the wire format,
// so it has to match the order in which Reader takes the fields out.
class Writer {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    // Low half first, and U16 does the same with its bytes: 0x11223344 goes out as 44 33 22 11.
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    // u8 length, then the bytes; cut between characters to the limit.
    void Text(std::string_view text, std::size_t limit) {
        // The size byte is taken from the cut text, not from the text passed in, so length and
        // bytes agree. A limit has to stay within 255 for the size to fit its one byte.
        const std::string safe = SafeText(text, TextLimit{.Bytes = limit});
        U8(static_cast<std::uint8_t>(safe.size()));
        bytes_.insert(bytes_.end(), safe.begin(), safe.end());
    }
    void Head(std::uint8_t kind) {
        bytes_.insert(bytes_.end(), std::begin(Magic), std::end(Magic));
        U8(FormatVersion);
        U8(kind);
    }
    // Moves the bytes out, so a writer is good for one datagram.
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Takes a datagram apart without copying it, so the bytes must outlive the reader. A failed read
// clears ok_ for good and later reads then give 0 or an empty text; callers can therefore read all
// the fields in a row and ask Done once before using any of them.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t U8() { return static_cast<std::uint8_t>(Little(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
    // A text must be well formed and free of control characters as it stands: a host
    // that sends anything else is not one of ours.
    std::string Text(std::size_t limit) {
        const std::size_t size = U8();
        // pos_ never passes the end, so the subtraction cannot wrap. Comparing the size with what
        // is left keeps a false length byte from reading beyond the datagram.
        if (!ok_ || size > limit || bytes_.size() - pos_ < size) {
            ok_ = false;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
        pos_ += size;
        if (SafeText(text) != text) ok_ = false;
        return text;
    }
    bool Head(std::uint8_t kind) {
        // Six bytes are the four of Magic, the version and the kind. Checking the size first is
        // what allows the comparison with Magic and the jump to position 4 below.
        if (bytes_.size() > MaxDatagram || bytes_.size() < 6) return false;
        if (!std::equal(std::begin(Magic), std::end(Magic), bytes_.begin())) return false;
        pos_ = 4;
        return U8() == FormatVersion && U8() == kind;
    }
    // True only if no read failed and nothing is left over, so a datagram with extra bytes at its
    // end is refused as well.
    bool Done() const { return ok_ && pos_ == bytes_.size(); }

private:
    std::uint64_t Little(std::size_t count) {
        if (!ok_ || bytes_.size() - pos_ < count) {
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        // Low byte first: 0x98 then 0x07 gives 0x98 | 0x07 << 8 = 0x0798, which is 1944. Each byte
        // is widened to 64 bits before the shift so that no bits are lost.
        for (std::size_t i = 0; i < count; ++i) v |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += count;
        return v;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::vector<std::uint8_t> Encode(const Query& query) {
    Writer w;
    w.Head(KindQuery);
    w.U32(query.Nonce);
    return w.Take();
}

// With every text at its limit an answer takes 6 bytes of head, 10 of numbers, twice 65 for the
// names and 33 for the version: 179 in all, well under MaxDatagram. A new field has to be added
// here and in DecodeAnswer at the same place, with a new FormatVersion, since Done refuses any
// other length.
std::vector<std::uint8_t> Encode(const Answer& answer) {
    const LanGame& g = answer.Game;
    Writer w;
    w.Head(KindAnswer);
    w.U32(answer.Nonce);
    w.U16(g.Protocol);
    w.U16(g.Port);
    w.U8(g.Players);
    w.U8(g.Limit);
    w.Text(g.SessionName, MaxNameBytes);
    w.Text(g.HostName, MaxNameBytes);
    w.Text(g.Version, MaxVersionBytes);
    return w.Take();
}

std::optional<Query> DecodeQuery(std::span<const std::uint8_t> datagram) {
    Reader r(datagram);
    if (!r.Head(KindQuery)) return std::nullopt;
    // A query cut short reads as nonce 0 here; Done below is what turns it away.
    Query q{r.U32()};
    if (!r.Done()) return std::nullopt;
    return q;
}

std::optional<Answer> DecodeAnswer(std::span<const std::uint8_t> datagram) {
    Reader r(datagram);
    if (!r.Head(KindAnswer)) return std::nullopt;
    Answer a;
    a.Nonce = r.U32();
    LanGame& g = a.Game;
    g.Protocol = r.U16();
    g.Port = r.U16();
    g.Players = r.U8();
    g.Limit = r.U8();
    g.SessionName = r.Text(MaxNameBytes);
    g.HostName = r.Text(MaxNameBytes);
    g.Version = r.Text(MaxVersionBytes);
    // Done comes first: after a failed read the numbers are mere zeros and say nothing about the
    // game.
    if (!r.Done() || g.Port == 0 || g.Limit > 16 || g.Players > g.Limit) return std::nullopt;
    return a;
}

}  // namespace lanwire

namespace {

using Clock = std::chrono::steady_clock;
using udp = asio::ip::udp;

// Datagrams taken per Poll at most: a flood cannot hold up the game's loop.
constexpr int kMaxDatagramsPerPoll = 64;

// Nothing of ours goes past the first router: hop limit 1 for unicast and multicast.
void KeepLocal(udp::socket& socket, bool v6) {
    asio::error_code ignored;
    socket.set_option(asio::ip::unicast::hops(1), ignored);
    socket.set_option(asio::ip::multicast::hops(1), ignored);
    // The system refuses to send to a broadcast address unless the socket has this option. IPv6
    // has no broadcast and uses the all-nodes group instead.
    if (!v6) socket.set_option(asio::socket_base::broadcast(true), ignored);
}

// Gives a bound socket for one address family, or nothing if it cannot be opened or bound, so a
// machine without IPv6 can still work over IPv4. Port 0 lets the system choose a free port.
std::optional<udp::socket> OpenSocket(asio::io_context& io, bool v6, std::uint16_t port, bool shared) {
    asio::error_code error;
    udp::socket socket(io);
    socket.open(v6 ? udp::v6() : udp::v4(), error);
    if (error) return std::nullopt;
    // Keeps the IPv6 socket off IPv4 traffic, so that it and the IPv4 socket can both be bound to
    // the same port.
    if (v6) socket.set_option(asio::ip::v6_only(true), error);
    // Several games on one machine may all answer: each takes its copy of a broadcast.
    if (shared) socket.set_option(asio::socket_base::reuse_address(true), error);
    socket.bind(udp::endpoint(v6 ? asio::ip::address(asio::ip::address_v6::any())
                                 : asio::ip::address(asio::ip::address_v4::any()),
                              port),
                error);
    if (error) return std::nullopt;
    // ReceiveEach reads until a socket reports that it would block; a blocking socket would halt
    // the caller there instead.
    socket.non_blocking(true, error);
    KeepLocal(socket, v6);
    return socket;
}

// Takes in what has come on each socket, at most kMaxDatagramsPerPoll a socket a poll, and
// hands every datagram to `take` with the socket it came on and its sender.
template <class Take>
void ReceiveEach(std::vector<udp::socket>& sockets, Take take) {
    // One byte more than the largest valid datagram: a longer one is cut to 401 bytes and
    // Reader::Head refuses it by its size, where a buffer of 400 would make it look whole. The
    // buffer is reused, so `take` must not keep the span it is given.
    std::uint8_t buffer[lanwire::MaxDatagram + 1];
    for (auto& socket : sockets) {
        for (int n = 0; n < kMaxDatagramsPerPoll; ++n) {
            udp::endpoint from;
            asio::error_code error;
            const std::size_t size = socket.receive_from(asio::buffer(buffer), from, 0, error);
            if (error == asio::error::would_block || error == asio::error::try_again) break;
            // Any other error uses up one of the turns, so an error that persists still ends the
            // loop.
            if (error) continue;
            take(socket, from, std::span<const std::uint8_t>(buffer, size));
        }
    }
}

// An IPv4 address wrapped in IPv6 is written in its plain IPv4 form, so one sender has one text
// for the rate limit and the game list.
std::string AddressText(const udp::endpoint& from) {
    asio::ip::address a = from.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a.to_string();
}

// Where a query goes: the limited broadcast and each interface's own broadcast
// address, the all-nodes group on each interface that takes multicast, and, when
// asked, this machine itself.
std::vector<udp::endpoint> QueryTargets(std::uint16_t port, bool loopback, bool loopbackOnly) {
    std::vector<udp::endpoint> targets;
    if (!loopbackOnly) targets.emplace_back(asio::ip::address_v4::broadcast(), port);
    ifaddrs* list = nullptr;
    if (!loopbackOnly && getifaddrs(&list) == 0) {
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
            if (i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_BROADCAST) && i->ifa_netmask) {
                // An address set without its broadcast address has none listed: it is
                // the address with every host bit set.
                const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
                const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
                // The host bits are those the mask leaves clear. A 24-bit mask gives 0x000000FF,
                // so the target is the interface's address with its last octet at 255. A full
                // 32-bit mask leaves no host bits and so no broadcast address. asio takes the
                // number in host byte order, hence ntohl.
                const std::uint32_t host = ~ntohl(mask->sin_addr.s_addr);
                if (host == 0) continue;
                const udp::endpoint e(asio::ip::address_v4(ntohl(address->sin_addr.s_addr) | host), port);
                if (std::find(targets.begin(), targets.end(), e) == targets.end()) targets.push_back(e);
            } else if (i->ifa_addr->sa_family == AF_INET6 && (i->ifa_flags & IFF_MULTICAST) &&
                       !(i->ifa_flags & IFF_LOOPBACK)) {
                const unsigned index = if_nametoindex(i->ifa_name);
                if (index == 0) continue;
                asio::ip::address_v6 all = asio::ip::make_address_v6("ff02::1");
                // The group exists on every link, so the scope says which interface to send
                // through. It also counts in the comparison below: each interface gets its own
                // target, and one with several IPv6 addresses still gets only one.
                all.scope_id(index);
                const udp::endpoint e(all, port);
                if (std::find(targets.begin(), targets.end(), e) == targets.end()) targets.push_back(e);
            }
        }
        freeifaddrs(list);
    }
    if (loopback || loopbackOnly) {
        targets.emplace_back(asio::ip::address_v4::loopback(), port);
        targets.emplace_back(asio::ip::address_v6::loopback(), port);
    }
    return targets;
}

// How many answers went out this second, to each address and in all.
class AnswerRate {
public:
    AnswerRate(int perAddress, int total) : perAddress_(perAddress), total_(total) {}
    bool Take(const std::string& address, Clock::time_point now) {
        // A new window opens with the first request at least a second after the last one opened,
        // and all counts start afresh. With limits of 4 and 32, eight addresses asking four times
        // each use up the total, and a ninth waits for the next window.
        if (now - second_ >= std::chrono::seconds(1)) {
            second_ = now;
            counts_.clear();
            sum_ = 0;
        }
        if (sum_ >= total_) return false;
        // The table is bounded by the total: no more addresses than answers.
        int& count = counts_[address];
        if (count >= perAddress_) return false;
        ++count;
        ++sum_;
        return true;
    }

private:
    int perAddress_, total_;
    Clock::time_point second_{};
    std::map<std::string, int> counts_;
    int sum_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- responder

struct LanResponder::Impl {
    std::function<LanGame()> describe;
    LanDiscoveryOptions options;
    // Declared before the sockets, which refer to it, so that it is destroyed after them. The same
    // holds in the finder.
    asio::io_context io;
    std::vector<udp::socket> sockets;
    AnswerRate rate;
    std::uint64_t answered = 0, ignored = 0;

    Impl(std::function<LanGame()> d, LanDiscoveryOptions o)
        : describe(std::move(d)), options(o), rate(o.AnswersPerSecondPerAddress, o.AnswersPerSecond) {
        // A family whose socket fails is left out; Listening is false only when both did.
        for (const bool v6 : {false, true}) {
            auto socket = OpenSocket(io, v6, options.Port, true);
            if (!socket) continue;
            if (v6) {
                // The kernel is in the all-nodes group already; asking again only makes
                // sure this socket is counted in on the default interface.
                asio::error_code ignoredError;
                socket->set_option(asio::ip::multicast::join_group(asio::ip::make_address_v6("ff02::1")), ignoredError);
            }
            sockets.push_back(std::move(*socket));
        }
    }

    void Poll() {
        ReceiveEach(sockets,
                    [&](udp::socket& socket, const udp::endpoint& from, std::span<const std::uint8_t> datagram) {
                        const auto query = lanwire::DecodeQuery(datagram);
                        // The rate is asked last, so malformed datagrams do not use up the answers
                        // allowed to an address. A sender port of 0 cannot be answered.
                        if (!query || from.port() == 0 || !rate.Take(AddressText(from), Clock::now())) {
                            ++ignored;
                            return;
                        }
                        LanGame game = describe();
                        game.Address.clear();
                        const auto answer = lanwire::Encode(lanwire::Answer{query->Nonce, std::move(game)});
                        asio::error_code error;
                        socket.send_to(asio::buffer(answer), from, 0, error);
                        // A send that fails counts as neither answered nor ignored, though it has
                        // used up its place in the rate.
                        if (!error) ++answered;
                    });
    }
};

LanResponder::LanResponder(std::function<LanGame()> describe, LanDiscoveryOptions options)
    : impl_(std::make_unique<Impl>(std::move(describe), options)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it.
LanResponder::~LanResponder() = default;
void LanResponder::Poll() { impl_->Poll(); }
bool LanResponder::Listening() const { return !impl_->sockets.empty(); }
std::uint64_t LanResponder::Answered() const { return impl_->answered; }
std::uint64_t LanResponder::Ignored() const { return impl_->ignored; }

// ---------------------------------------------------------------- finder

struct LanFinder::Impl {
    LanDiscoveryOptions options;
    asio::io_context io;
    std::vector<udp::socket> sockets;  // on any free port: answers come back to it
    std::vector<std::uint16_t> ports;  // asked
    std::mt19937 random{std::random_device{}()};
    std::vector<std::uint32_t> nonces;  // of the last few queries
    struct Heard {
        LanGame game;
        Clock::time_point at;
    };
    std::vector<Heard> games;
    std::uint64_t heard = 0;

    explicit Impl(LanDiscoveryOptions o) : options(o), ports{o.Port} {
        for (const bool v6 : {false, true})
            if (auto socket = OpenSocket(io, v6, 0, false)) sockets.push_back(std::move(*socket));
    }

    void Query() {
        const std::uint32_t nonce = random();
        nonces.push_back(nonce);
        // Answers to the last four queries are accepted. Asked every half second, as FindLanGames
        // does, that leaves an answer about two seconds to arrive.
        if (nonces.size() > 4) nonces.erase(nonces.begin());
        const auto datagram = lanwire::Encode(lanwire::Query{nonce});
        // Targets are worked out anew for each query, so interfaces that come up later are asked
        // too. All copies carry the same nonce, and a host reached in several ways may answer each
        // of them.
        for (const std::uint16_t port : ports)
            for (const auto& target : QueryTargets(port, options.AskLoopback, options.LoopbackOnly))
                for (auto& socket : sockets) {
                    // A socket can send only to addresses of its own family.
                    if (socket.local_endpoint().protocol() != target.protocol()) continue;
                    asio::error_code ignored;
                    socket.send_to(asio::buffer(datagram), target, 0, ignored);
                }
    }

    void Poll(std::chrono::milliseconds forgetAfter) {
        const auto now = Clock::now();
        ReceiveEach(sockets, [&](udp::socket&, const udp::endpoint& from, std::span<const std::uint8_t> datagram) {
            auto answer = lanwire::DecodeAnswer(datagram);
            if (!answer || std::find(nonces.begin(), nonces.end(), answer->Nonce) == nonces.end()) return;
            // The address is the one the datagram came from, as the datagram itself carries none.
            answer->Game.Address = AddressText(from);
            ++heard;
            Take(std::move(answer->Game), now);
        });
        // Done after the answers are taken in, so a game heard in this very poll has age zero and
        // stays, however long it was silent before.
        std::erase_if(games, [&](const Heard& h) { return now - h.at > forgetAfter; });
    }

    // One game answers each way it was asked (broadcast, the group, loopback): it is
    // listed once, under the address best to join it at. Answers naming the same host
    // machine, session and port are taken for one game.
    static int Rank(const std::string& address) {
        asio::error_code error;
        const auto a = asio::ip::make_address(address, error);
        if (error) return 9;
        if (a.is_loopback()) return 2;
        if (a.is_v4()) return 0;
        return a.to_v6().is_link_local() ? 3 : 1;
    }
    void Take(LanGame game, Clock::time_point now) {
        for (auto& h : games) {
            const LanGame& old = h.game;
            if (old.HostName != game.HostName || old.SessionName != game.SessionName || old.Port != game.Port) continue;
            // The same address brings fresh details such as the player count; a better one takes
            // the entry over. After a link-local answer (3) an IPv4 one (0) replaces it, while a
            // loopback answer (2) after that only renews the time below.
            if (old.Address == game.Address || Rank(game.Address) < Rank(old.Address)) h.game = std::move(game);
            h.at = now;
            return;
        }
        // Checked after the search, so a full list turns away new games but still renews those it
        // holds.
        if (games.size() >= 64) return;
        games.push_back({std::move(game), now});
    }
};

LanFinder::LanFinder(LanDiscoveryOptions options) : impl_(std::make_unique<Impl>(options)) {}
LanFinder::~LanFinder() = default;
void LanFinder::Query() { impl_->Query(); }
void LanFinder::Poll() { impl_->Poll(ForgetAfter); }
// Keeps the first of each port in the order given and drops zeros. With an empty list the next
// queries go nowhere.
void LanFinder::AskAt(std::vector<std::uint16_t> ports) {
    std::vector<std::uint16_t> unique;
    for (const std::uint16_t port : ports)
        if (port != 0 && std::find(unique.begin(), unique.end(), port) == unique.end()) unique.push_back(port);
    impl_->ports = std::move(unique);
}
const std::vector<std::uint16_t>& LanFinder::Ports() const { return impl_->ports; }
std::uint64_t LanFinder::Heard() const { return impl_->heard; }

std::vector<LanGame> LanFinder::Games() const {
    std::vector<LanGame> out;
    for (const auto& h : impl_->games) out.push_back(h.game);
    return out;
}

std::vector<LanGame> FindLanGames(std::chrono::milliseconds wait, LanDiscoveryOptions options) {
    LanFinder finder(options);
    const auto start = Clock::now();
    // A query may be lost like any datagram: asked again every half second.
    auto nextQuery = start;
    while (Clock::now() - start < wait) {
        if (Clock::now() >= nextQuery) {
            finder.Query();
            // Counted from the planned time, not from now, so delays do not add up: a wait of 1200
            // ms asks at about 0, 500 and 1000 ms.
            nextQuery += std::chrono::milliseconds(500);
        }
        finder.Poll();
        ::usleep(10000);
    }
    // Takes in what arrived during the last sleep.
    finder.Poll();
    return finder.Games();
}

std::string DescribeLanGame(const LanGame& game) {
    const bool v6 = game.Address.find(':') != std::string::npos;
    // An IPv6 address holds colons itself, so brackets set it apart from the port that follows.
    const std::string where = v6 ? "[" + game.Address + "]" : game.Address;
    return game.SessionName + " — " + game.HostName + " — " + std::to_string(game.Players) + "/" +
           std::to_string(game.Limit) + " — " + game.Version + " — " + where + ":" + std::to_string(game.Port);
}

bool LanLoopbackOnlyByEnvironment() {
    const char* only = std::getenv("KORVASTEL_LAN_LOOPBACK_ONLY");
    // Only emptiness is looked at, so a value of "0" turns it on too.
    return only && *only;
}

}  // namespace kv
