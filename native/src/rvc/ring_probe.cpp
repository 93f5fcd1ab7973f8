/*
 * Builds one text block from a live reading of two rings. A ring that cannot be opened yields a
 * line with its error and the loop goes on, so a missing vocal ring does not hide the
 * accompaniment.
 */
#include "rvc/ring_probe.hpp"

#include <utility>

#include <fmt/format.h>

#include "moravel_vocal_ipc/shared_memory.hpp"

namespace moravel {

std::string ring_probe_block() {
  std::string block = "==== 机架 SHM 探针（客户端即时读取） ====";
  const std::pair<RingKind, const char*> rings[] = {{RingKind::vocal, "Moravel人声"},
                                                    {RingKind::accompaniment, "Moravel伴奏"}};
  for (const auto& [kind, label] : rings) {
    auto ring = AudioRing::open(kind);
    if (!ring) {
      block += fmt::format("\n[{}] 无法打开 SHM：{}（未起播或共享内存未创建）", label, ring.error());
      continue;
    }
    // Generation and underruns are read apart from this status, so one line can mix values from
    // slightly different moments.
    const RingStatus s = ring->status();
    block += fmt::format(
        "\n[{}] connected={} producer_alive={} playing={} sr={} ch={} generation={} underrun_mirrored={}", label,
        s.connected, s.producer_alive, s.playing, s.sample_rate, s.channels, ring->generation(),
        ring->underrun_frames());
  }  // each handle is closed as it goes out of scope; an opened ring is never claimed
  block += "\n说明：underrun_mirrored 为插件镜像到 ring header 的累计欠载帧（低 24 位饱和）；持续升高通常对应听感一顿一顿。";
  return block;
}

}  // namespace moravel
