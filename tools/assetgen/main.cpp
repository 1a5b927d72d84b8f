// assetgen: draws, synthesises and packs the game's data files.
//   assetgen --out DIR                      build img.dat, DefMusic.dxw, sounds.dxw, front1.map, contact_sheet.png,
//                                           korvastel.png (the icon)
//   assetgen --list FILE                    describe an image list, wave list or map record
//   assetgen --contact-sheet IMG.dat OUT.png [--map front1.map]
#include <CLI/CLI.hpp>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "battlefield.h"
#include "icon.h"
#include "image_set.h"
#include "inspect.h"
#include "map_record.h"
#include "sounds.h"

namespace {

using namespace kv;
using namespace kv::assetgen;

// Seconds since start. The steady clock is used because it does not jump when the system time is
// changed.
double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes all the data files into dir, creating it if needed. The contact sheet and the icon are
// drawn from the image records still in memory, not from the img.dat just written. A failure part
// way throws and leaves the files already written in place. The printed times all count from the
// start of the build, so they add up rather than measure single steps.
void BuildAll(const std::filesystem::path& dir) {
    auto start = std::chrono::steady_clock::now();
    std::filesystem::create_directories(dir);
    // The tile patterns and the grid must come from the same design: the numbers in front1.map are
    // cell positions in the "MAP" sheet of img.dat.
    Battlefield field = DesignBattlefield();
    BuiltImageList images = BuildImageList(field);
    std::vector<std::uint8_t> imageList = EncodeImageList(images.images);
    WriteWholeFile(dir / "img.dat", imageList);
    std::vector<std::uint8_t> map = EncodeMapRecord(field.grid);
    WriteWholeFile(dir / "front1.map", map);
    std::printf("assetgen: img.dat %zu images, %zu tiles, %d colours, %zu bytes (%.2f s)\n", images.images.size(),
                field.patterns.size(), images.paletteSize, imageList.size(), Since(start));

    WriteWholeFile(dir / "sounds.dxw", EncodeWaveList(SynthesizeSoundEffects()));
    WriteWholeFile(dir / "DefMusic.dxw", EncodeWaveList({SynthesizeMarch()}));
    std::printf("assetgen: sounds.dxw and DefMusic.dxw (%.2f s)\n", Since(start));

    WriteWholeFile(dir / "contact_sheet.png", RenderContactSheet(images.images, map));
    std::printf("assetgen: contact_sheet.png (%.2f s)\n", Since(start));

    WriteWholeFile(dir / "korvastel.png", RenderIcon(images.images));
    std::printf("assetgen: korvastel.png (%.2f s)\n", Since(start));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Builds the data files of Korvastel"};
    std::string out, list, mapFile;
    std::vector<std::string> sheet;
    auto* outOption = app.add_option("--out", out, "Folder to write every data file into");
    auto* listOption = app.add_option("--list", list, "Describe an image list, wave list or map record");
    auto* sheetOption = app.add_option("--contact-sheet", sheet, "Draw IMG.dat into OUT.png")->expected(2);
    app.add_option("--map", mapFile, "Map record for the contact sheet's battlefield view")->needs(sheetOption);
    // The three modes shut each other out at parsing, so the order of the tests below does not
    // decide between them.
    outOption->excludes(listOption)->excludes(sheetOption);
    listOption->excludes(sheetOption);
    // On a parse error or a request for help this macro returns from main at once, before anything
    // is drawn.
    CLI11_PARSE(app, argc, argv);

    int status = 0;
    try {
        // A mode is recognised by its value not being empty. With none given, the help text goes
        // to the error stream and the status is 2; an exception gives 1.
        if (!out.empty()) {
            BuildAll(out);
        } else if (!list.empty()) {
            PrintListing(list, std::cout);
        } else if (sheet.size() == 2) {
            std::vector<ImageRecord> images = DecodeImageList(ReadWholeFile(sheet[0]));
            // Without --map, the record is looked for beside the image list: data/img.dat leads to
            // data/front1.map.
            std::filesystem::path mapPath = mapFile.empty()
                                                ? std::filesystem::path(sheet[0]).parent_path() / "front1.map"
                                                : std::filesystem::path(mapFile);
            std::vector<std::uint8_t> map;
            // A map named by the user is read without checking that it exists, so a wrong path is
            // not quietly passed over. The default one is optional, and if absent the sheet is
            // drawn with an empty record.
            if (!mapFile.empty() || std::filesystem::exists(mapPath)) map = ReadWholeFile(mapPath);
            WriteWholeFile(sheet[1], RenderContactSheet(images, map));
        } else {
            std::cerr << app.help();
            status = 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "assetgen: " << e.what() << '\n';
        status = 1;
    }
    // Hand back the font caches the contact sheet's labels filled, so leak
    // checkers see a clean exit.
    cairo_debug_reset_static_data();
    // Fontconfig is shut down after cairo has dropped its caches, since those can still hold
    // Fontconfig objects. Both calls also run after a caught exception.
    FcFini();
    return status;
}
