// The play scene's map: the record read from "front1.map", the refusal of a bad one,
// and the tiled background laid from its grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "support/main_form_fixture.h"
#include "world/map_file.h"
#include "world/scroll_background.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Written as a literal instead of being taken from map_file.h, so a change of the record's size
// there fails these tests instead of passing unnoticed.
constexpr std::size_t kRecordSize = 399796;
// The grid holds 900 one-byte cells, column after column, so cell (x, y) lies at kGrid + x * 30 +
// y.
constexpr std::size_t kGrid = 11696;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LoadMap, ReadsTheMapThatCameWithTheProgram) {
    test::MainFormFixture machine;
    const std::vector<std::uint8_t> file = ReadBytes(fs::path(KV_DATA_DIR) / "front1.map");
    // Guards the copy below, which takes kRecordSize bytes from the front; the file may be longer,
    // and its tail is not compared.
    ASSERT_GE(file.size(), kRecordSize);

    MapData record;
    machine.Form().LoadMap(record);

    EXPECT_TRUE(record.Bytes == std::vector<std::uint8_t>(file.begin(), file.begin() + kRecordSize));
    EXPECT_TRUE(machine.Boxes().History().empty());
    EXPECT_EQ(machine.Form().ExitStatus(), 0);
    EXPECT_FALSE(machine.App().Terminated());
}

// Writes a map one byte short into the fixture's own folder, then checks three results together:
// one error box, exit status 1 with the application terminated, and a record that still holds the
// bytes that were read.
TEST(LoadMap, AShortMapIsReportedWithItsFullPathAndEndsTheProgramPlayingOnWhatWasRead) {
    test::MainFormFixture machine;
    // The program's folder comes before the installed data.
    const fs::path path = machine.Folder() / "front1.map";
    std::vector<std::uint8_t> shortMap(kRecordSize - 1, 0);
    // 31 = 1 * 30 + 1, so this is cell (1, 1). Finding the 4 there later proves that the partial
    // data was kept.
    shortMap[kGrid + 31] = 4;  // column 1, row 1
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(shortMap.data()), static_cast<std::streamsize>(shortMap.size()));
    }

    MapData record;
    // Filled with a value that is neither in the file nor the default, so LoadMap has to reset the
    // record before reading. Otherwise the last byte would still be 0xEE.
    record.Bytes.assign(kRecordSize, 0xEE);
    machine.Form().LoadMap(record);

    // Has to stop the test on failure, because the next line indexes the first box.
    ASSERT_EQ(machine.Boxes().History().size(), 1u);
    const auto& box = machine.Boxes().History()[0];
    EXPECT_EQ(box.kind, MessageKind::Error);
    EXPECT_EQ(box.caption, "Korvastel");
    EXPECT_EQ(box.text, fs::absolute(path).string() +
                            "のファイル形式が違います。このファイルは本バージョンでは読みこめません。"
                            "msrファイルがある場合はmisファイルを再構築してください。詳しくはヘルプをどうぞ。");
    EXPECT_EQ(machine.Form().ExitStatus(), 1);
    EXPECT_TRUE(machine.App().Terminated());
    EXPECT_EQ(record.GridCell(1, 1), 4);
    EXPECT_EQ(record.Bytes[kRecordSize - 1], 0) << "the byte not read keeps its default, not what was there";
}

TEST(BuildMapBackground, LaysTheGridColumnByColumnUnderEverything) {
    test::MainFormFixture machine;
    TMainForm& form = machine.Form();
    MapData record;
    // The remainder fits a byte and repeats after 251 cells, not after a whole column, so swapped
    // axes show: cell (0, 1) holds 1 and cell (1, 0) holds 30.
    for (std::size_t i = 0; i < 900; ++i) record.Bytes[kGrid + i] = static_cast<std::uint8_t>(i % 251);

    form.BuildMapBackground(record);

    ASSERT_EQ(form.SpriteEngine.Count(), 1);
    TScrollBackground* background = form.MapBackground;
    // Compares addresses as the base type: the engine's one sprite must be the same object that
    // the form points to, not a copy.
    ASSERT_EQ(static_cast<TSprite*>(background), &form.SpriteEngine.Item(0));
    ASSERT_EQ(background->MapWidth(), 30);
    ASSERT_EQ(background->MapHeight(), 30);
    for (int x = 0; x < 30; ++x) {
        for (int y = 0; y < 30; ++y) {
            ASSERT_EQ(background->Cell(x, y), (x * 30 + y) % 251) << "cell (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(background->Image, &form.ImageList.Find("MAP"));
    EXPECT_EQ(background->PosX, 0);
    EXPECT_EQ(background->PosY, 0);
    EXPECT_EQ(background->DrawZ(), -50);
    EXPECT_TRUE(background->Tile);
}

TEST(ScrollBackground, IsDrawnOnlyOutsideMapModeAndWhenTheBackgroundWasChosen) {
    struct Case {
        bool mapMode;
        bool backgroundOption;
        bool visible;
    };
    // The four combinations of the two switches; one of them, map mode off with the option on,
    // shows the background.
    const Case cases[] = {{false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
    test::MainFormFixture machine;
    TMainForm& form = machine.Form();
    form.BuildMapBackground(MapData::Defaults());
    for (const Case& c : cases) {
        form.MapModeOn = c.mapMode;
        form.Choices.background = c.backgroundOption;
        // Starts from the opposite of the expected answer, so the check passes only if Move really
        // sets the flag.
        form.MapBackground->IsVisible = !c.visible;
        form.SpriteEngine.Move(20);
        EXPECT_EQ(form.MapBackground->IsVisible, c.visible)
            << "map mode " << c.mapMode << ", background option " << c.backgroundOption;
    }
}

}  // namespace
}  // namespace kv
