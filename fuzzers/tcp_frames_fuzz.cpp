// The TCP session's byte stream as a peer could send it: cut into frames by the frame
// reader, arriving in pieces of any size, and every handshake record decoded. What
// decodes must encode back to the same record, and decode again to it; a game record
// in a data frame goes to the record decoder.
//
// The input: one byte choosing how the stream arrives (0 all at once, otherwise in
// pieces of that many bytes), then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "net/messages.h"
#include "platform/tcp_wire.h"
#include "support/fuzz_machine.h"

namespace {

using namespace kv::tcpwire;

[[noreturn]] void Mismatch(const char* what) {
    std::fprintf(stderr, "%s does not survive encoding and decoding again\n", what);
    std::abort();
}

// A whole frame from an encoder, back through the reader and the decoder.
template <class Record, class Decoder>
void RoundTrip(const Record& record, Decoder decode, FrameType type, const char* what) {
    const std::vector<std::uint8_t> frame = Encode(record);
    FrameReader reader;
    reader.Append(frame);
    const FrameReader::Result result = reader.Next();
    if (result.status != FrameReader::Status::Frame || result.type != type || reader.Buffered() != 0) Mismatch(what);
    const auto again = decode(result.payload);
    if (!again || !(*again == record)) Mismatch(what);
}

void Payload(FrameType type, std::span<const std::uint8_t> payload) {
    switch (type) {
    case FrameType::Hello:
        if (auto hello = DecodeHello(payload)) {
            RoundTrip(*hello, DecodeHello, type, "Hello");
            (void)Printable(hello->PlayerName);
        }
        break;
    case FrameType::Welcome:
        if (auto welcome = DecodeWelcome(payload)) RoundTrip(*welcome, DecodeWelcome, type, "Welcome");
        break;
    case FrameType::Announce:
        if (auto announce = DecodeAnnounce(payload)) RoundTrip(*announce, DecodeAnnounce, type, "Announce");
        break;
    case FrameType::Meet:
    case FrameType::Accept:
        if (auto meet = DecodeMeet(payload)) RoundTrip(*meet, DecodeMeet, FrameType::Meet, "Meet");
        break;
    case FrameType::Refuse:
        if (auto reason = DecodeRefuse(payload)) {
            (void)Printable(*reason);
            FrameReader reader;
            reader.Append(EncodeRefuse(*reason));
            const FrameReader::Result result = reader.Next();
            if (result.status != FrameReader::Status::Frame) Mismatch("Refuse");
            const auto again = DecodeRefuse(result.payload);
            if (!again || *again != *reason) Mismatch("Refuse");
        }
        break;
    case FrameType::KeepAlive:
        if (!payload.empty())
            if (auto keepAlive = DecodeKeepAlive(payload)) RoundTrip(*keepAlive, DecodeKeepAlive, type, "KeepAlive");
        break;
    case FrameType::Probe:
        if (auto probe = DecodeProbe(payload)) {
            // The seal is the encoder's to write: compared with the one it writes.
            const std::vector<std::uint8_t> frame = Encode(*probe);
            auto again = DecodeProbe(std::span<const std::uint8_t>(frame).subspan(FrameHeaderSize));
            if (!again) Mismatch("Probe");
            again->Tag = probe->Tag;
            if (!(*again == *probe)) Mismatch("Probe");
        }
        break;
    case FrameType::Data: try { (void)kv::DecodeMessage(payload);
        } catch (const kv::MessageError&) {}
        break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::ByteReader in({data, size});
    const std::size_t piece = in.Byte();
    const auto stream = in.Rest();
    FrameReader reader;
    std::size_t fed = 0;
    bool broken = false;
    while (!broken && fed < stream.size()) {
        const std::size_t n = piece == 0 ? stream.size() - fed : std::min(piece, stream.size() - fed);
        reader.Append(stream.subspan(fed, n));
        fed += n;
        for (;;) {
            const FrameReader::Result result = reader.Next();
            if (result.status == FrameReader::Status::NeedMore) break;
            if (result.status == FrameReader::Status::Broken) {
                broken = true;
                break;
            }
            Payload(result.type, result.payload);
        }
        // Nothing is kept beyond what the stream brought.
        if (reader.Buffered() > fed) std::abort();
    }
    return 0;
}
