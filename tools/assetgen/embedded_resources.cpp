/*
 * Exposes the sound bytes between two externally defined symbols as a span, without copying.
 */
#include "app/embedded_resources.h"

extern "C" const std::uint8_t kv_embedded_sounds_begin[];
extern "C" const std::uint8_t kv_embedded_sounds_end[];

namespace kv {

std::span<const std::uint8_t> EmbeddedWaveList() { return {kv_embedded_sounds_begin, kv_embedded_sounds_end}; }

}  // namespace kv
