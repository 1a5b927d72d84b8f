#include "net/lobby.h"

namespace kv {

void TDXPlayForm::OpenSession() {
    // A machine alone has nothing to connect to: the game shows at once.
    if (OnSessionOpened) OnSessionOpened();
    RequestNewUnit();
}

void TDXPlayForm::CloseSession() {
    sessionOpen_ = false;
    host_ = false;
    playerCount_ = 0;
}

void TDXPlayForm::SendOccupation(int, int) { ++sent_.occupation; }
void TDXPlayForm::SendItem(int, int, int, int, int) { ++sent_.items; }
void TDXPlayForm::RequestNewUnit() { ++sent_.unitRequests; }

}  // namespace kv
