#include "map_record.h"

#include <cstring>
#include <stdexcept>

#include "platform/byte_order.h"

namespace kv::assetgen {

namespace {

class RecordWriter {
public:
    explicit RecordWriter(std::size_t size) : bytes_(size, 0) {}
    void Byte(std::size_t offset, std::uint8_t v) { At(offset, 1)[0] = v; }
    void I32(std::size_t offset, std::int32_t v) { PutInt32LE(std::span<std::uint8_t, 4>(At(offset, 4), 4), v); }
    void Text(std::size_t offset, const char* text) {
        std::size_t n = std::strlen(text);
        std::memcpy(At(offset, n), text, n);
    }
    void Fill(std::size_t offset, std::size_t count, std::uint8_t v) { std::memset(At(offset, count), v, count); }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::uint8_t* At(std::size_t offset, std::size_t count) {
        if (offset + count > bytes_.size()) throw std::logic_error("map record field beyond the record");
        return bytes_.data() + offset;
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> EncodeMapRecord(const std::array<std::uint8_t, 900>& grid) {
    RecordWriter w(kMapRecordSize);
    w.Text(0, "forZOLMERAV1.0");  // followed by four zero bytes
    // Three 3000-byte text blocks of spaces; the editor stored the first 1024
    // bytes of each increased by one.
    for (std::size_t block : {18u, 3018u, 6018u}) {
        w.Fill(block, 1024, ' ' + 1);
        w.Fill(block + 1024, 3000 - 1024, ' ');
    }
    for (std::size_t i = 0; i < 10; ++i) {
        std::size_t entry = 9020 + i * 264;  // name[256], then two int32, all zero
        w.Text(entry, "NIL");
    }
    // 11660: nine zero settings.
    for (std::size_t i = 0; i < grid.size(); ++i) w.Byte(kMapGridOffset + i, grid[i]);
    w.I32(12596, 0);
    w.I32(12600, 8850);
    for (std::size_t i = 0; i < 256; ++i) {
        std::size_t entry = 12604 + i * 1512;  // head and records keep their zero first bytes
        w.Byte(entry + 1500, 0);
        w.Fill(entry + 1501, 3, 1);
    }
    w.Byte(399676, 1);
    w.Byte(399720, 0);
    // 399680 and 399724: two zero value tables; 399764: 32 reserved zero bytes.
    return w.Take();
}

}  // namespace kv::assetgen
