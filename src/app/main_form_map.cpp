// The map of the play scene: the record read from "front1.map" and the tiled
// background laid from its grid.
#include <filesystem>
#include <string>
#include <system_error>

#include "app/main_form.h"
#include "world/map_file.h"
#include "world/scroll_background.h"

namespace kv {

namespace {

constexpr const char* MapFileName = "front1.map";
constexpr const char* MapFileRefused =
    "のファイル形式が違います。このファイルは本バージョンでは読みこめません。"
    "msrファイルがある場合はmisファイルを再構築してください。詳しくはヘルプをどうぞ。";

}  // namespace

void TMainForm::LoadMap(MapData& record) {
    FillMapDefaults(record);
    const std::filesystem::path path = Files().Data(MapFileName);
    try {
        ReadMapFile(path, record);
    } catch (const MapFileError&) {
        // The player is told where the bad file is, so the whole path goes in front.
        std::error_code ignored;
        std::filesystem::path shown = std::filesystem::absolute(path, ignored);
        if (shown.empty()) shown = path;
        Boxes().Show(MessageKind::Error, "Korvastel", shown.string() + MapFileRefused);
        // Play starts on what was read; the program ends when the termination comes round.
        Terminate(1);
    }
}

void TMainForm::BuildMapBackground(const MapData& record) {
    auto* background = new TScrollBackground(SpriteEngine);
    MapBackground = background;
    background->SetMapSize(MapData::GridColumns, MapData::GridRows);
    for (int x = 0; x < MapData::GridColumns; ++x) {
        for (int y = 0; y < MapData::GridRows; ++y) background->SetCell(x, y, record.GridCell(x, y));
    }
    background->Image = &ImageList.Find("MAP");
    background->PosX = 0;
    background->PosY = 0;
    background->SetDrawZ(-50);
    background->Tile = true;
}

}  // namespace kv
