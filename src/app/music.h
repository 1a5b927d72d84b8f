// The music list played through, over and over, while the game is in play: for players
// who ask for music, since the game is silent but for its effects unless asked.
#pragma once

#include "platform/sound.h"

namespace kv {

class MusicLoop {
public:
    explicit MusicLoop(TDXWaveList& music) : music_(music) {}

    // From the first piece of the list. A list of one piece plays it looped, without a
    // gap; a longer list plays each piece once, in order, and starts over after the last.
    void Start();
    // Once a tick: the next piece when the one playing has ended.
    void Poll();
    void Stop();
    bool Running() const { return running_; }

private:
    void PlayCurrent();

    TDXWaveList& music_;
    bool running_ = false;
    int current_ = 0;
};

}  // namespace kv
