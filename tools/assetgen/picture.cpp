/*
 * Carries images between straight-alpha pictures and cairo's premultiplied ARGB32 surfaces, and
 * holds colour arithmetic, the rim pass and a parallel loop. A Surface starts blank or from a
 * picture, is drawn on through its context, and comes back through ToPicture as a new, independent
 * picture. AddRim works on such a picture in place and recognises empty pixels by an alpha of
 * exactly zero. Code that touches a surface's pixel memory flushes cairo first.
 */
#include "picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kv::assetgen {

namespace {
// The range tests come before the cast, so only values strictly between 0 and 255 are rounded:
// 69.5 becomes 70, while 300 becomes 255.
std::uint8_t ClampByte(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v + 0.5); }
}  // namespace

// A t outside 0 to 1 extrapolates and is then clamped per channel. Channels 100 and 200 at t =
// 0.25 give 125.
Rgb Mix(Rgb a, Rgb b, double t) {
    return Rgb{ClampByte(a.r + (b.r - a.r) * t), ClampByte(a.g + (b.g - a.g) * t), ClampByte(a.b + (b.b - a.b) * t)};
}

Rgb Scale(Rgb c, double f) { return Rgb{ClampByte(c.r * f), ClampByte(c.g * f), ClampByte(c.b * f)}; }

// Overwrites the target including its alpha, without blending. The whole source rectangle must fit
// inside this picture, since At does not check coordinates.
void Picture::Blit(const Picture& source, int x, int y) {
    for (int sy = 0; sy < source.height; ++sy) {
        for (int sx = 0; sx < source.width; ++sx) At(x + sx, y + sy) = source.At(sx, sy);
    }
}

Surface::Surface(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {
    // Checking after cairo_create works because cairo turns a failed surface into a context in an
    // error state instead of crashing.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cairo: cannot create surface");
}

Surface::Surface(const Picture& picture) : Surface(picture.width, picture.height) {
    cairo_surface_flush(surface_);
    unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < height_; ++y) {
        // The stride counts bytes, so the row is located on the byte pointer before it is viewed
        // as 32-bit pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width_; ++x) {
            const Rgba& p = picture.At(x, y);
            // Adding 127 rounds to nearest: colour 200 at alpha 128 is stored as 25727 / 255 =
            // 100.
            auto pre = [&](std::uint8_t c) { return static_cast<std::uint32_t>((c * p.a + 127) / 255); };
            row[x] = (static_cast<std::uint32_t>(p.a) << 24) | (pre(p.r) << 16) | (pre(p.g) << 8) | pre(p.b);
        }
    }
    // Cairo must be told that its pixels were changed directly, or it may go on using stale
    // copies.
    cairo_surface_mark_dirty(surface_);
}

Surface::~Surface() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

Picture Surface::ToPicture(bool keyed) const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    Picture out(width_, height_);
    for (int y = 0; y < height_; ++y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width_; ++x) {
            std::uint32_t v = row[x];
            int a = static_cast<int>(v >> 24);
            Rgba& p = out.At(x, y);
            // Skipping zero alpha also keeps the division below defined. Resetting the pixel
            // clears its colour as well as its alpha.
            if (a == 0 || (keyed && a < 128)) {
                p = Rgba{};
                continue;
            }
            // Reverses the premultiplication with rounding; precision lost there stays lost, so
            // the stored 100 at alpha 128 returns as 199, not 200.
            auto un = [a](std::uint32_t c) { return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
            p = Rgba{un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF),
                     keyed ? std::uint8_t{255} : static_cast<std::uint8_t>(a)};
        }
    }
    return out;
}

void SetColor(cairo_t* cr, Rgb c, double alpha) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void AddRim(Picture& picture, int cellWidth, int cellHeight, double darken) {
    // Neighbours are read from this copy; reading the picture being written would let new rim
    // pixels grow further rim.
    Picture source = picture;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (source.At(x, y).a != 0) continue;
            // Top-left corner of the pixel's cell: x = 70 with 32-pixel cells gives 64. Cells must
            // divide the picture evenly, because the cell test below is also the only bounds test.
            int cellX0 = x - x % cellWidth, cellY0 = y - y % cellHeight;
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < cellX0 || ny < cellY0 || nx >= cellX0 + cellWidth || ny >= cellY0 + cellHeight) continue;
                    const Rgba& q = source.At(nx, ny);
                    if (q.a == 0) continue;
                    // Edge neighbours count double so diagonal-only contacts stay faint.
                    int w = (dx == 0 || dy == 0) ? 2 : 1;
                    r += q.r * w;
                    g += q.g * w;
                    b += q.b * w;
                    n += w;
                }
            }
            // A single diagonal contact gives n = 1 and no rim; one edge neighbour or two
            // diagonals reach 2.
            if (n < 2) continue;
            picture.At(x, y) = Rgba{ClampByte(r / n * darken), ClampByte(g / n * darken), ClampByte(b / n * darken),
                                    255};
        }
    }
}

// Threads take indices from a shared counter, so each index runs once, in no fixed order. A
// throwing job does not stop the others: the first exception is kept and rethrown on the calling
// thread after all threads have joined.
void ParallelFor(int count, const std::function<void(int)>& job) {
    // hardware_concurrency may return 0, hence the lower bound of one; the upper bound is 16.
    unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
        for (int i; (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failureLock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is itself a worker.
    for (unsigned t = 1; t < workers; ++t) threads.emplace_back(run);
    run();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kv::assetgen
