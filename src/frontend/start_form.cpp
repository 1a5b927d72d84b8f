#include "frontend/start_form.h"

#include "net/lobby.h"

namespace kv {

void TStartForm::StartPlay() {
    mainForm_.Choices = Choices;
    mainForm_.DXDraw.Finalize();
    mainForm_.DXDraw.SetDisplayMode(640, 480, Choices.bitCount == 8 ? 8 : 16);
    mainForm_.DXDraw.Initialize();
    mainForm_.StartScene(gsPlay);
    visible_ = false;
    lobby_.OpenSession();
}

void TStartForm::Close() {
    visible_ = false;
    mainForm_.App().Terminate();
}

}  // namespace kv
