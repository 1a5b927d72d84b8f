// The two ways of asking a home router for a forward: UPnP IGD through miniupnpc and
// NAT-PMP through libnatpmp (routers that speak PCP answer NAT-PMP as well).
#include <arpa/inet.h>
#include <sys/select.h>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/port_mapping.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// How long a search for a UPnP router, and a NAT-PMP question, may take at most: the
// game meanwhile plays, but the end of a game waits for the last question.
constexpr std::chrono::milliseconds UpnpSearchTime{2000};
constexpr std::chrono::milliseconds NatPmpAnswerTime{2000};
// On a router where the port is taken, the next few ports above it are tried.
constexpr int UpnpPortsTried = 8;
// The UPnP answers that matter here (from the IGD's own error table).
constexpr int UpnpConflictInMappingEntry = 718;
constexpr int UpnpOnlyPermanentLeasesSupported = 725;

std::string Seconds(std::chrono::milliseconds time) {
    const auto tenths = (time.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

class UpnpIgd final : public PortMappingProtocol {
public:
    ~UpnpIgd() override { Forget(); }

    std::string Name() const override { return "UPnP"; }

    PortMappingGrant Add(std::uint16_t port, std::chrono::seconds lease) override {
        if (!found_) Discover();
        // A renewal asks for what it has; a first forward, for the same port outside as
        // inside, or one of the next few when that one is someone else's.
        const int first = publicPort_ ? publicPort_ : port;
        const int last = publicPort_ ? first : std::min(65535, first + UpnpPortsTried - 1);
        int result = 0;
        for (int outside = first; outside <= last; ++outside) {
            result = Ask(outside, port, lease);
            if (result == UpnpOnlyPermanentLeasesSupported && lease.count() > 0) {
                lease = std::chrono::seconds(0);
                result = Ask(outside, port, lease);
            }
            if (result == 0) {
                publicPort_ = static_cast<std::uint16_t>(outside);
                return PortMappingGrant{PublicAddress(), publicPort_, lease};
            }
            if (result != UpnpConflictInMappingEntry) break;
        }
        // The router stopped answering at all: the next attempt looks for it afresh.
        if (result < 0) Forget();
        throw PortMappingRefused(Refusal(result, first, last));
    }

    void Remove() override {
        if (publicPort_ == 0) return;
        // A router that stopped answering is looked for once more: the forward is its.
        if (!found_) Discover();
        const std::string outside = std::to_string(publicPort_);
        const int result = UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, outside.c_str(), "TCP",
                                                  nullptr);
        publicPort_ = 0;
        if (result != 0) throw PortMappingRefused(Explain(result));
    }

private:
    void Discover() {
        // One search, for the gateway device itself: a router of a later version of the
        // standard answers this one too.
        const char* const types[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", nullptr};
        int error = 0;
        const auto began = Clock::now();
        UPNPDev* devices = upnpDiscoverDevices(types, static_cast<int>(UpnpSearchTime.count()), nullptr, nullptr,
                                               UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        if (!devices) {
            // (The search's own errno is gone by now: the library closed its socket since.)
            if (error == UPNPDISCOVER_SOCKET_ERROR)
                throw PortMappingRefused("could not send the search for a UPnP router (no route for it?)");
            throw PortMappingRefused("no UPnP router answered in " + Seconds(std::max(took, UpnpSearchTime)));
        }
        char lan[64] = {};
        const int igd = UPNP_GetValidIGD(devices, &urls_, &data_, lan, sizeof lan);
        freeUPNPDevlist(devices);
        if (igd == 0) throw PortMappingRefused("the UPnP devices that answered offer no Internet gateway");
        found_ = true;
        if (igd == 3) {
            Forget();
            throw PortMappingRefused("the UPnP device that answered is not an Internet gateway");
        }
        lanAddress_ = lan;
    }

    int Ask(int outside, std::uint16_t inside, std::chrono::seconds lease) {
        const std::string outsideText = std::to_string(outside), insideText = std::to_string(inside),
                          leaseText = std::to_string(lease.count());
        return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, outsideText.c_str(), insideText.c_str(),
                                   lanAddress_.c_str(), "Korvastel", "TCP", nullptr, leaseText.c_str());
    }

    std::string PublicAddress() {
        char address[40] = {};
        if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, address) != 0 || !*address)
            return "(the router's public address, which it does not tell)";
        return address;
    }

    std::string Refusal(int result, int first, int last) const {
        if (result == UpnpConflictInMappingEntry)
            return "the router forwards port" + std::string(first == last ? " " : "s ") + std::to_string(first) +
                   (first == last ? "" : "-" + std::to_string(last)) + " to another machine already";
        return "the router refused the forward: " + Explain(result);
    }

    static std::string Explain(int result) {
        const char* text = strupnperror(result);
        return (text ? std::string(text) : "error") + " (" + std::to_string(result) + ")";
    }

    void Forget() {
        if (found_) FreeUPNPUrls(&urls_);
        found_ = false;
        urls_ = {};
        data_ = {};
    }

    bool found_ = false;
    UPNPUrls urls_{};
    IGDdatas data_{};
    std::string lanAddress_;
    std::uint16_t publicPort_ = 0;
};

// One NAT-PMP exchange with the default gateway: the socket is opened for it and closed
// after, so a changed gateway is asked next time.
class NatPmpExchange {
public:
    NatPmpExchange() {
        const int result = initnatpmp(&natpmp_, 0, 0);
        if (result == NATPMP_ERR_CANNOTGETGATEWAY) throw PortMappingRefused("no default gateway to ask");
        if (result < 0) throw PortMappingRefused("could not open a socket (" + std::string(std::strerror(errno)) + ")");
        char text[INET_ADDRSTRLEN] = {};
        in_addr gateway{};
        gateway.s_addr = natpmp_.gateway;
        inet_ntop(AF_INET, &gateway, text, sizeof text);
        gateway_ = text;
    }
    ~NatPmpExchange() { closenatpmp(&natpmp_); }
    NatPmpExchange(const NatPmpExchange&) = delete;
    NatPmpExchange& operator=(const NatPmpExchange&) = delete;

    std::string PublicAddress() {
        Sent(sendpublicaddressrequest(&natpmp_));
        const natpmpresp_t answer = Answer();
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &answer.pnu.publicaddress.addr, text, sizeof text);
        return text;
    }

    natpmpresp_t Map(std::uint16_t inside, std::uint16_t outside, std::chrono::seconds lease) {
        Sent(sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, inside, outside,
                                       static_cast<std::uint32_t>(lease.count())));
        return Answer();
    }

private:
    void Sent(int result) {
        if (result < 0)
            throw PortMappingRefused("could not ask the gateway " + gateway_ + " (" + Explain(result) + ")");
    }

    // The answer, waiting for it a bounded time; libnatpmp sends the question again
    // as the protocol's back-off says.
    natpmpresp_t Answer() {
        const auto deadline = Clock::now() + NatPmpAnswerTime;
        for (;;) {
            timeval wait{};
            if (getnatpmprequesttimeout(&natpmp_, &wait) < 0 || wait.tv_sec < 0 || wait.tv_usec < 0) wait = {};
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            const auto asked = std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec);
            const auto slice = std::max(std::chrono::microseconds(0), std::min(left, asked));
            wait.tv_sec = static_cast<time_t>(slice.count() / 1000000);
            wait.tv_usec = static_cast<suseconds_t>(slice.count() % 1000000);
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(natpmp_.s, &readable);
            select(natpmp_.s + 1, &readable, nullptr, nullptr, &wait);
            natpmpresp_t answer{};
            const int result = readnatpmpresponseorretry(&natpmp_, &answer);
            if (result == 0) return answer;
            if (result != NATPMP_TRYAGAIN) throw PortMappingRefused(Refusal(result));
            if (Clock::now() >= deadline)
                throw PortMappingRefused("no answer from the gateway " + gateway_ + " in " + Seconds(NatPmpAnswerTime));
        }
    }

    std::string Refusal(int result) const {
        if (result == NATPMP_ERR_NOGATEWAYSUPPORT) return "the gateway " + gateway_ + " does not speak NAT-PMP";
        return "the gateway " + gateway_ + " refused: " + Explain(result);
    }

    static std::string Explain(int result) {
        struct Text {
            int result;
            const char* text;
        };
        static constexpr Text texts[] = {
            {NATPMP_ERR_NOTAUTHORIZED, "not allowed for this machine"},
            {NATPMP_ERR_NETWORKFAILURE, "it has no public address now"},
            {NATPMP_ERR_OUTOFRESOURCES, "it has no room for another forward"},
            {NATPMP_ERR_UNSUPPORTEDVERSION, "it speaks another version of the protocol"},
            {NATPMP_ERR_UNSUPPORTEDOPCODE, "it does not know the question"},
            {NATPMP_ERR_WRONGPACKETSOURCE, "an answer came from elsewhere"},
            {NATPMP_ERR_SENDERR, "the question could not be sent"},
        };
        for (const Text& t : texts)
            if (t.result == result) return t.text;
        return "error " + std::to_string(result);
    }

    natpmp_t natpmp_{};
    std::string gateway_;
};

class NatPmp final : public PortMappingProtocol {
public:
    std::string Name() const override { return "NAT-PMP"; }

    PortMappingGrant Add(std::uint16_t port, std::chrono::seconds lease) override {
        NatPmpExchange exchange;
        const std::string address = exchange.PublicAddress();
        const natpmpresp_t answer = exchange.Map(port, publicPort_ ? publicPort_ : port, lease);
        insidePort_ = port;
        publicPort_ = answer.pnu.newportmapping.mappedpublicport;
        return PortMappingGrant{address, publicPort_, std::chrono::seconds(answer.pnu.newportmapping.lifetime)};
    }

    void Remove() override {
        if (insidePort_ == 0) return;
        const std::uint16_t inside = std::exchange(insidePort_, 0);
        publicPort_ = 0;
        NatPmpExchange exchange;
        // A lease of nothing takes the forward back.
        exchange.Map(inside, 0, std::chrono::seconds(0));
    }

private:
    std::uint16_t insidePort_ = 0;
    std::uint16_t publicPort_ = 0;
};

}  // namespace

std::vector<std::unique_ptr<PortMappingProtocol>> RouterProtocols() {
    std::vector<std::unique_ptr<PortMappingProtocol>> protocols;
    protocols.push_back(std::make_unique<UpnpIgd>());
    protocols.push_back(std::make_unique<NatPmp>());
    return protocols;
}

}  // namespace kv
