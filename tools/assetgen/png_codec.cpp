/*
 * Converts between pictures and PNG bytes held in memory, using libpng. Both encoders prepare
 * tightly packed rows and pass them to WritePng, which drives the write interface while
 * AppendToVector collects the output. Decoding uses libpng's simplified png_image interface, which
 * reports errors by return value instead of a long jump. Either way a libpng failure reaches the
 * caller as a runtime_error.
 */
#include "png_codec.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

static_assert(sizeof(kv::assetgen::Rgba) == 4, "pictures are decoded straight into their pixel vector");

namespace kv::assetgen {

namespace {

// Libpng calls this repeatedly with pieces of the file; the io pointer is the vector registered
// through png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes rows already laid out for the given colour type; libpng reports
// failure by a long jump, which ends here as an exception.
std::vector<std::uint8_t> WritePng(int width, int height, int colorType, int bytesPerPixel, const std::uint8_t* rows,
                                   const Palette* palette, int level) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers a failure of either create call, as png_destroy_write_struct accepts a null png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("libpng: cannot start writing");
    }
    // These vectors are declared before setjmp so that a long jump never crosses the start of
    // their lifetime.
    std::vector<png_color> plte;
    std::vector<png_bytep> rowPointers(static_cast<std::size_t>(height));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng: writing failed");
    }
    png_set_write_fn(png, &out, AppendToVector, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        for (Rgb c : palette->colors) plte.push_back(png_color{c.r, c.g, c.b});
        // At 8 bits per index, PNG allows at most 256 palette entries.
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);  // filters rarely help indexed data
    }
    png_set_compression_level(png, level);
    for (int y = 0; y < height; ++y) {
        // Rows are referenced, not copied, so the caller's buffer must live until png_write_png
        // returns. With width 10 and 3 bytes per pixel, row 2 starts at byte 60. The const_cast
        // only satisfies the signature of png_set_rows.
        rowPointers[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rows + static_cast<std::size_t>(y) * width *
                                                                                    bytesPerPixel);
    }
    png_set_rows(png, info, rowPointers.data());
    // Writes the whole file from header to end, so every setting has to be made before this call.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeIndexedPng(int width, int height, std::span<const std::uint8_t> indices,
                                           const Palette& palette) {
    if (indices.size() != static_cast<std::size_t>(width) * height) throw std::logic_error("index count mismatch");
    return WritePng(width, height, PNG_COLOR_TYPE_PALETTE, 1, indices.data(), &palette, 6);
}

// Alpha is dropped, so a pixel cleared to Rgba{} comes out black.
std::vector<std::uint8_t> EncodeRgbPng(const Picture& picture, int compressionLevel) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (const Rgba& p : picture.pixels) {
        rgb.push_back(p.r);
        rgb.push_back(p.g);
        rgb.push_back(p.b);
    }
    return WritePng(picture.width, picture.height, PNG_COLOR_TYPE_RGB, 3, rgb.data(), nullptr, compressionLevel);
}

Picture DecodePng(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        throw std::runtime_error(std::string("PNG: ") + image.message);
    }
    // Set between the two read calls: the first fills in the size, the second converts whatever
    // the file holds to this format.
    image.format = PNG_FORMAT_RGBA;
    Picture out(static_cast<int>(image.width), static_cast<int>(image.height));
    // A row stride of 0 means tightly packed rows, which is how Picture stores its pixels.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("PNG: " + message);
    }
    return out;
}

}  // namespace kv::assetgen
