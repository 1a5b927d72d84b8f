/*
 * Plays a sound list by polling: Start begins at piece 0, and Poll has to be called regularly,
 * since nothing else notices that a piece has ended.
 */
#include "app/music.h"

namespace kv {

void MusicLoop::Start() {
    Stop();
    if (music_.Count() == 0) return;
    running_ = true;
    current_ = 0;
    PlayCurrent();
}

void MusicLoop::Poll() {
    if (!running_ || music_.Count() < 2 || music_.Playing(music_.Name(current_))) return;
    // With three pieces, 2 wraps to 0.
    current_ = (current_ + 1) % music_.Count();
    PlayCurrent();
}

void MusicLoop::Stop() {
    if (!running_) return;
    running_ = false;
    for (int i = 0; i < music_.Count(); ++i) music_.Stop(music_.Name(i));
}

void MusicLoop::PlayCurrent() {
    const auto& name = music_.Name(current_);
    if (music_.Count() == 1)
        music_.Play(name);  // looped, as every piece of the list is marked
    else
        music_.PlayOnce(name);
}

}  // namespace kv
